import { describe, expect, it } from "vitest";
import { decideKeyStatus } from "./key-status";

const row = { key_id: "k1", recovery_salt: "s", recovery_wrapped_account_key: "w" };

describe("key status", () => {
  it.each([
    ["k1", row, false, "ready"],
    ["k2", row, false, "needsRestore"],
    [null, row, false, "needsRestore"],
    [null, null, false, "none"],
    ["k1", null, false, "none"],
    ["k1", null, true, "ready"],
    [null, null, true, "unknown"],
  ] as const)("local %s, row %s, row failed %s: %s", (local, r, failed, want) => {
    expect(decideKeyStatus(local, r, failed)).toBe(want);
  });
});
