// What a failed request tells the user. A backend's own sentence (a refused
// row, a file too large) is kept; a transport's word for a lost connection,
// a server's bare status phrase or an empty object means nothing to the
// user, who gets `sentence` instead: what did not happen and what to do.

export type Failure = { message?: unknown; status?: unknown; name?: unknown } | null | undefined;

const RAW =
  /^(typeerror: )?(failed to fetch|load failed|fetch failed|network ?error.*|network request failed)$|^(internal server error|bad gateway|service unavailable|gateway time-?out|http \d+ error|error \d+|\d{3}|\{\}|\[object object\])$/i;

export function isRawFailure(failure: Failure): boolean {
  if (!failure) return true;
  const status = typeof failure.status === "number" ? failure.status : undefined;
  if (status !== undefined && (status === 0 || status >= 500)) return true;
  if (failure.name === "StorageUnknownError" || failure.name === "AbortError") return true;
  const text = typeof failure.message === "string" ? failure.message.trim() : "";
  return text === "" || RAW.test(text);
}

export function plainFailure(failure: Failure, sentence: string): string {
  return isRawFailure(failure) ? sentence : String((failure as { message: unknown }).message).trim();
}

// The same for an answer of the web site's API, or a request that could not
// be sent at all. The site's `error` is a sentence for the user whatever
// the status (a 503's "Try again later."), unless it is a bare phrase.
export function answerFailure(r: { unreachable: true } | { unreachable: false; status: number; data: { error?: unknown } }, sentence: string): string {
  return r.unreachable ? sentence : plainFailure({ message: r.data.error }, sentence);
}
