// The account link's label: "@" and the username, or the e-mail address
// when no username turns up after four retries (a new account's profile
// may lag behind its sign-in). Kept for the whole page with the user it
// belongs to.

export const RETRY_STEP_MS = 1_500;
export const RETRIES = 4;

let cached: { userId: string; label: string } | null = null;

export const cachedLabel = (userId: string) => (cached?.userId === userId ? cached.label : null);
export const forgetLabel = () => {
  cached = null;
};

export type LabelEffects = {
  // The username, or null when there is none (or it could not be read).
  username(userId: string): Promise<string | null>;
  sleep(ms: number): Promise<void>;
  // True once the caller no longer wants the answer.
  cancelled(): boolean;
};

// The label, or null when cancelled (nothing is cached then).
export async function resolveLabel(userId: string, email: string | null, fx: LabelEffects): Promise<string | null> {
  const known = cachedLabel(userId);
  if (known !== null) return known;
  for (let attempt = 0; ; attempt++) {
    const name = await fx.username(userId);
    if (fx.cancelled()) return null;
    if (name) {
      cached = { userId, label: `@${name}` };
      return cached.label;
    }
    if (attempt === RETRIES) {
      cached = { userId, label: email ?? "" };
      return cached.label;
    }
    await fx.sleep(RETRY_STEP_MS * (attempt + 1));
    if (fx.cancelled()) return null;
  }
}
