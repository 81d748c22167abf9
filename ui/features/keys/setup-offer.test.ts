import { describe, expect, it } from "vitest";
import { afterUsernamePath, isEntryRoute, offersKeySetup, syncedFoldersLine } from "./setup-offer";
import type { KeyStatus } from "./key-status";

describe("offering the key setup", () => {
  it.each<[KeyStatus | null, boolean, boolean]>([
    ["none", true, true],
    ["none", false, false],
    ["ready", true, false],
    ["needsRestore", true, false],
    ["unknown", true, false],
    [null, true, false],
  ])("key status %s, desktop program %s: offered %s", (status, native, offered) => {
    expect(offersKeySetup(status, native)).toBe(offered);
    expect(afterUsernamePath(status, native)).toBe(offered ? "/encryption" : "/tracks");
  });

  it.each([
    ["/", true],
    ["/dashboard", true],
    ["/sign-in", true],
    ["/sign-in/mfa", true],
    ["/sign-up/check-email", true],
    ["/home", false],
    ["/tracks", false],
    ["/tracks/upload", false],
    ["/settings", false],
  ])("%s is an entry route: %s", (path, entry) => {
    expect(isEntryRoute(path)).toBe(entry);
  });
});

describe("the synced-folders card's line", () => {
  it("claims encryption only where the key is here, and says imports are plain without one", () => {
    expect(syncedFoldersLine("ready")).toContain("uploaded and encrypted automatically");
    for (const status of ["none", "unknown", "needsRestore", null] as const) {
      expect(syncedFoldersLine(status)).not.toContain("encrypted automatically");
    }
    expect(syncedFoldersLine("none")).toContain("Encryption isn't set up on this computer, so it's stored unencrypted.");
    expect(syncedFoldersLine(null)).not.toContain("unencrypted");
  });
});
