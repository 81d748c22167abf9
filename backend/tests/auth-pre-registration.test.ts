// An address signed up for by someone who never confirmed it: when its
// holder signs up later and types the mailed code, the account is the
// holder's, with the holder's password; the first sign-up's password and
// details are gone.
import { describe, expect, it } from "vitest";
import { client, useBackend } from "./harness.js";

const ctx = useBackend();

describe("a sign-up that was never confirmed", () => {
  it("does not survive a later sign-up of the address: the confirmed password is the one of the sign-up confirmed", async () => {
    const email = "victim@example.com";
    const attacker = client(ctx.b);
    expect((await attacker.auth.signUp({ email, password: "attacker-Pass1", options: { data: { plan: "mine" } } })).error).toBeNull();
    // Unconfirmed, the attacker's password signs nobody in.
    expect((await attacker.auth.signInWithPassword({ email, password: "attacker-Pass1" })).error?.code).toBe("email_not_confirmed");

    const victim = client(ctx.b);
    expect((await victim.auth.signUp({ email, password: "victim-Pass1" })).error).toBeNull();
    const code = String(ctx.b.services.outbox.list(email).at(-1)!.data.code);
    const confirmed = await victim.auth.verifyOtp({ email, token: code, type: "email" });
    expect(confirmed.error).toBeNull();
    expect(confirmed.data.user?.user_metadata).toEqual({});

    const asAttacker = await client(ctx.b).auth.signInWithPassword({ email, password: "attacker-Pass1" });
    expect([asAttacker.error?.code, asAttacker.data.session]).toEqual(["invalid_credentials", null]);
    const asVictim = await client(ctx.b).auth.signInWithPassword({ email, password: "victim-Pass1" });
    expect(asVictim.error).toBeNull();
    expect(asVictim.data.user?.id).toBe(confirmed.data.user?.id);
  });
});
