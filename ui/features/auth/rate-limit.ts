// The backend's answer to too many tries (429, "over_request_rate_limit"):
// the page says so rather than calling the code or password wrong, which
// it was not looked at.

export const TOO_MANY_TRIES = "Too many attempts. Wait a few minutes, then try again.";

export function isRateLimited(failure: unknown): boolean {
  if (typeof failure !== "object" || failure === null) return false;
  const f = failure as { status?: unknown; code?: unknown };
  return f.status === 429 || f.code === "over_request_rate_limit";
}
