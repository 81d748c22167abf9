// The username that the session guard's check read for a user, handed once
// to the top bar so that it does not ask the backend for it again. Handed
// once: a later ask (after "sonvex:refresh", say) goes to the backend.

let known: { userId: string; username: string } | null = null;

export function rememberUsername(userId: string, username: string): void {
  known = { userId, username };
}

export function takeUsername(userId: string): string | null {
  if (known?.userId !== userId) return null;
  const { username } = known;
  known = null;
  return username;
}
