// The order in which a ready user's background work starts, and a failing
// folder-sync start written to the debug log.
import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: string[] = [];
vi.mock("@/features/keys/key-status", () => ({ syncPublicKey: vi.fn(async (id: string) => calls.push(`public key ${id}`)) }));
vi.mock("@/features/grants", () => ({ startGrantSync: vi.fn(() => calls.push("grant sync")) }));
vi.mock("@/features/folder-sync", () => ({
  startFolderSync: vi.fn(async (id: string) => {
    calls.push(`folder sync ${id}`);
    throw new Error("Invalid user");
  }),
  stopFolderSync: vi.fn(async () => calls.push("folder sync stop")),
}));
vi.mock("@/features/debug/log", () => ({ logDebug: vi.fn((line: string) => calls.push(`log ${line}`)) }));

import { startUserBackgroundWork, stopUserBackgroundWork } from "./background";
import { getReadyUser, setReadyUser } from "./guard";

describe("background work", () => {
  beforeEach(() => {
    calls.length = 0;
    setReadyUser(null);
  });

  it("marks the user ready, then starts the key sync, the grant sync and the folder sync", async () => {
    startUserBackgroundWork("u1");
    expect(getReadyUser()).toBe("u1");
    expect(calls).toEqual(["public key u1", "grant sync", "folder sync u1"]);
    await vi.waitFor(() => expect(calls).toContain("log folder sync Invalid user"));
  });

  it("a sign-out stops the folder sync", () => {
    stopUserBackgroundWork();
    expect(calls).toEqual(["folder sync stop"]);
  });
});
