import { beforeEach, describe, expect, it, vi } from "vitest";
import { checkRoute, forgetLatestRead, getReadyUser, setReadyUser, showableAtOnce, signInNeedsRecheck, type GuardEffects } from "./guard";

type World = {
  user: string | null;
  aal: { currentLevel: string; nextLevel: string } | null;
  username: string | null | undefined;
  key: "ready" | "needsRestore" | "none" | "unknown";
  // The desktop program (its key commands), not an ordinary browser.
  native?: boolean;
};

function effects(w: World) {
  const fx = {
    sessionUser: vi.fn(async () => w.user),
    assurance: vi.fn(async () => w.aal),
    username: vi.fn(async () => w.username),
    keyStatus: vi.fn(async () => w.key),
    keySetupHere: vi.fn(() => w.native ?? false),
    log: vi.fn(),
    startBackgroundWork: vi.fn((id: string) => setReadyUser(id)),
    signedOut: vi.fn(),
  } satisfies GuardEffects;
  return fx;
}

const base: World = { user: "u1", aal: { currentLevel: "aal1", nextLevel: "aal1" }, username: "alice", key: "ready" };

beforeEach(() => setReadyUser(null));

describe("the session guard's check", () => {
  it.each<[string, string, Partial<World>, string | null]>([
    ["no session on a page", "/home", { user: null }, "/sign-in"],
    ["no session on sign-up's check-email", "/sign-up/check-email", { user: null }, null],
    ["second factor pending", "/tracks", { aal: { currentLevel: "aal1", nextLevel: "aal2" } }, "/sign-in/mfa"],
    ["second factor pending, on its page", "/sign-in/mfa", { aal: { currentLevel: "aal1", nextLevel: "aal2" } }, null],
    ["second factor passed", "/tracks", { aal: { currentLevel: "aal2", nextLevel: "aal2" } }, null],
    ["no username", "/tracks", { username: null }, "/setup-username"],
    ["empty username", "/tracks", { username: "" }, "/setup-username"],
    ["the username page itself", "/setup-username", { username: null }, null],
    ["the encryption page itself", "/encryption", { key: "needsRestore" }, null],
    ["profile unreadable: the check goes on", "/tracks", { username: undefined }, null],
    ["key of another account here", "/tracks", { key: "needsRestore" }, "/encryption?mode=restore"],
    ["key status unknown lets through", "/tracks", { key: "unknown" }, null],
    ["no key at all lets through", "/tracks", { key: "none" }, null],
    ["passing on /", "/", {}, "/home"],
    ["passing on /sign-in", "/sign-in", {}, "/home"],
    ["passing on a deep page", "/playlists/p1", {}, null],
    ["no key, in the desktop program, at its start", "/", { key: "none", native: true }, "/encryption"],
    ["no key, in the desktop program, after signing in", "/dashboard", { key: "none", native: true }, "/encryption"],
    ["no key, in the desktop program, on the sign-in page", "/sign-in", { key: "none", native: true }, "/encryption"],
    ["no key, in the desktop program, on a page opened directly", "/tracks", { key: "none", native: true }, null],
    ["no key, in a browser, at its start", "/", { key: "none" }, "/home"],
    ["no key, in a browser, after signing in", "/dashboard", { key: "none" }, null],
    ["key here, in the desktop program", "/", { native: true }, "/home"],
    ["key status unknown, in the desktop program", "/", { key: "unknown", native: true }, "/home"],
  ])("%s (%s)", async (_name, path, change, redirect) => {
    const fx = effects({ ...base, ...change });
    const out = await checkRoute(path, fx);
    expect(out.show ? null : out.replace).toBe(redirect);
  });

  it("starts the background work only when every check passed, and logs the key status", async () => {
    const restore = effects({ ...base, key: "needsRestore" });
    await checkRoute("/tracks", restore);
    expect(restore.startBackgroundWork).not.toHaveBeenCalled();
    expect(restore.log).toHaveBeenCalledWith("key status needsRestore");
    expect(getReadyUser()).toBeNull();

    const ok = effects(base);
    await checkRoute("/tracks", ok);
    expect(ok.startBackgroundWork).toHaveBeenCalledWith("u1");
    expect(getReadyUser()).toBe("u1");

    // The ready user is not checked again: no second start.
    const again = effects(base);
    expect(await checkRoute("/settings", again)).toEqual({ show: true });
    expect(again.assurance).not.toHaveBeenCalled();
    expect(again.startBackgroundWork).not.toHaveBeenCalled();
    expect(await checkRoute("/sign-in", again)).toEqual({ show: false, replace: "/home" });
    expect(await checkRoute("/sign-in/mfa", again)).toEqual({ show: true });
  });

  it("an account without a key led to the setup has no background work yet; a ready one is not led again", async () => {
    const led = effects({ ...base, key: "none", native: true });
    expect(await checkRoute("/", led)).toEqual({ show: false, replace: "/encryption" });
    expect(led.startBackgroundWork).not.toHaveBeenCalled();
    expect(getReadyUser()).toBeNull();
    // Once the setup view is left (set up or put off), the user is ready.
    setReadyUser("u1");
    expect(await checkRoute("/", led)).toEqual({ show: false, replace: "/home" });
    expect(led.keyStatus).toHaveBeenCalledTimes(1);
  });

  it("a ready user sees ordinary pages at once; losing the session signs out once", async () => {
    setReadyUser("u1");
    expect(showableAtOnce("/tracks")).toBe(true);
    expect(showableAtOnce("/")).toBe(false);
    expect(showableAtOnce("/sign-in")).toBe(false);
    const gone = effects({ ...base, user: null });
    await checkRoute("/tracks", gone);
    expect(gone.signedOut).toHaveBeenCalledTimes(1);
    expect(getReadyUser()).toBeNull();
    await checkRoute("/sign-in", gone);
    expect(gone.signedOut).toHaveBeenCalledTimes(1);
    expect(showableAtOnce("/tracks")).toBe(false);
  });
});

describe("a SIGNED_IN event while the page is open", () => {
  // The user the latest check read (or is reading), the user signed in, and
  // whether the checks must run again for that user.
  it.each<[string, string | null | "none", string, boolean]>([
    ["no check has read the session yet", "none", "u1", true],
    ["the latest check read no session", null, "u1", true],
    ["the latest check read the same user (the stored session announced at load)", "u1", "u1", false],
    ["the latest check read another user", "u1", "u2", true],
  ])("%s", async (_what, read, signedIn, again) => {
    forgetLatestRead();
    if (read !== "none") await checkRoute("/tracks", effects({ ...base, user: read }));
    expect(await signInNeedsRecheck(signedIn)).toBe(again);
  });

  it("waits for a check still reading the session", async () => {
    forgetLatestRead();
    let release!: (u: string) => void;
    const fx = { ...effects(base), sessionUser: () => new Promise<string | null>((r) => (release = r)) };
    const check = checkRoute("/tracks", fx);
    const answer = signInNeedsRecheck("u1");
    release("u1");
    expect(await answer).toBe(false);
    await check;
  });
});
