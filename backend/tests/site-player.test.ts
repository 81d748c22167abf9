// Waveforms at the web site's stand-in: stored by a player of the track,
// served to every player of it, refused to anyone else; the owner's device
// may store them again, another player's only fills a gap.
import { describe, expect, it } from "vitest";
import { sql, useBackend } from "./harness.js";
import { account, siteCall, trackOf } from "./site-fixture.js";

const ctx = useBackend();
const b = () => ctx.b;
const wave = (id: string) => `/api/tracks/${id}/waveform`;

describe("waveforms", () => {
  it("are stored by the owner and answered back", async () => {
    const alice = await account(b(), "alice");
    const track = await trackOf(b(), alice.id);
    expect((await siteCall(b(), "GET", wave(track), { token: alice.token })).status).toBe(404);
    const points = Array.from({ length: 300 }, (_, i) => i % 256);
    const stored = await siteCall(b(), "POST", wave(track), { token: alice.token, body: { points } });
    expect(stored.status).toBe(200);
    const got = await siteCall(b(), "GET", wave(track), { token: alice.token });
    expect(got).toEqual({ status: 200, body: { points } });
  });

  it("refuse lists that are not 1 to 1000 whole numbers 0..255", async () => {
    const alice = await account(b(), "alice");
    const track = await trackOf(b(), alice.id);
    const cases: [string, unknown][] = [
      ["1001 entries", Array(1001).fill(1)],
      ["255.5", [1, 255.5]],
      ["-1", [-1, 3]],
      ["256", [256]],
      ["empty", []],
      ["text", "1,2,3"],
      ["a string entry", ["1"]],
      ["missing", undefined],
    ];
    for (const [what, points] of cases) {
      const r = await siteCall(b(), "POST", wave(track), { token: alice.token, body: { points } });
      expect([what, r.status, r.body.code]).toEqual([what, 400, "invalid_points"]);
    }
    expect((await siteCall(b(), "POST", wave(track), { token: alice.token, body: { points: Array(1000).fill(255) } })).status).toBe(200);
  });

  it("are kept from users who may not play the track, and need a sign-in", async () => {
    const alice = await account(b(), "alice");
    const bob = await account(b(), "bob");
    const track = await trackOf(b(), alice.id);
    await siteCall(b(), "POST", wave(track), { token: alice.token, body: { points: [1, 2, 3] } });
    expect((await siteCall(b(), "GET", wave(track), { token: bob.token })).status).toBe(404);
    expect((await siteCall(b(), "POST", wave(track), { token: bob.token, body: { points: [9] } })).status).toBe(404);
    expect((await siteCall(b(), "GET", wave(track))).status).toBe(401);
    expect((await siteCall(b(), "GET", wave("not-a-track"), { token: alice.token })).status).toBe(404);
    expect((await siteCall(b(), "GET", wave(track), { token: alice.token })).body).toEqual({ points: [1, 2, 3] });
  });

  it("of a shared track: the recipient fills a gap but does not replace the owner's", async () => {
    const alice = await account(b(), "alice");
    const bob = await account(b(), "bob");
    const track = await trackOf(b(), alice.id, { encrypted: true });
    await sql(b(), `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted')`, [
      track,
      alice.id,
      bob.id,
    ]);
    // Bob played it first: his points are everyone's.
    expect((await siteCall(b(), "POST", wave(track), { token: bob.token, body: { points: [5, 6] } })).body).toEqual({ stored: true });
    expect((await siteCall(b(), "GET", wave(track), { token: alice.token })).body).toEqual({ points: [5, 6] });
    // The owner's device stores again; Bob's later points change nothing.
    expect((await siteCall(b(), "POST", wave(track), { token: alice.token, body: { points: [7] } })).body).toEqual({ stored: true });
    expect((await siteCall(b(), "POST", wave(track), { token: bob.token, body: { points: [8] } })).body).toEqual({ stored: false });
    expect((await siteCall(b(), "GET", wave(track), { token: bob.token })).body).toEqual({ points: [7] });
  });
});
