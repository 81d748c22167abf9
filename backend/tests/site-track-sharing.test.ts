// Sharing an encrypted track at the web site's stand-in: its one encrypted
// link with its settings, the people invited by username and where each
// stands on the way to listening, and removing a person with their key.
import { describe, expect, it } from "vitest";
import { sql, useBackend } from "./harness.js";
import { account, siteCall, trackOf } from "./site-fixture.js";
import { personSource } from "../src/site/track-sharing.js";

const ctx = useBackend();
const b = () => ctx.b;
const ORIGIN = "https://www.sonvex.test";
const DAY_MS = 86_400_000;

async function keyOf(userId: string, keyId: string) {
  await sql(b(), `insert into public.user_keys (user_id, key_id, public_key, recovery_salt, recovery_wrapped_account_key) values ($1, $2, 'pk', 's', 'w')`, [userId, keyId]);
}

describe("where a person stands", () => {
  it.each([
    ["invited, not accepted", { status: "pending", has_key: true, has_grant: false }, "invited"],
    ["accepted without a key", { status: "accepted", has_key: false, has_grant: false }, "needs_key"],
    ["accepted, key, no grant yet", { status: "accepted", has_key: true, has_grant: false }, "pending"],
    ["accepted with a grant", { status: "accepted", has_key: true, has_grant: true }, "ready"],
  ])("%s", (_what, p, want) => expect(personSource(p)).toBe(want));
});

describe("an encrypted track's link", () => {
  it("is made once with its settings, changed, renewed and deleted by the owner only", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const track = await trackOf(b(), alice.id, { encrypted: true });
    const plain = await trackOf(b(), alice.id);
    const path = `/api/tracks/${track}/link`;

    expect((await siteCall(b(), "GET", path, { token: alice.token })).body).toEqual({ share: null, people: [] });
    const made = await siteCall(b(), "POST", path, { token: alice.token, body: { allow_download: true, pin: null, expires_in: "never" } });
    expect(made.status).toBe(201);
    const share = made.body.share as Record<string, unknown>;
    expect(share).toEqual({ url: expect.stringMatching(new RegExp(`^${ORIGIN}/share/[A-Za-z0-9_-]{32}$`)), allow_download: true, pin: null, expires_at: null, view_count: 0 });
    expect((await siteCall(b(), "POST", path, { token: alice.token, body: { allow_download: true, pin: null } })).status).toBe(409);

    const week = await siteCall(b(), "PATCH", path, { token: alice.token, body: { allow_download: false, pin: "0420", expires_in: "7d" } });
    const changed = week.body.share as { expires_at: string; pin: string; allow_download: boolean };
    expect([changed.pin, changed.allow_download]).toEqual(["0420", false]);
    expect(Math.abs(new Date(changed.expires_at).getTime() - (b().services.clock.now() + 7 * DAY_MS))).toBeLessThan(5000);
    // Without expires_in the expiry stays.
    const kept = await siteCall(b(), "PATCH", path, { token: alice.token, body: { allow_download: false, pin: null } });
    expect((kept.body.share as { expires_at: string }).expires_at).toBe(changed.expires_at);

    const renewed = await siteCall(b(), "POST", `${path}/regenerate`, { token: alice.token });
    expect((renewed.body.share as { url: string }).url).not.toBe(share.url);
    // The web links of the track do not list it.
    expect((await siteCall(b(), "GET", `/api/shares?track_id=${track}`, { token: alice.token })).body.shares).toEqual([]);

    const cases: [string, string, string, unknown, number, string][] = [
      ["another's track", bob.token, "GET", undefined, 404, "not_found"],
      ["a plain track", alice.token, "GET-plain", undefined, 400, "not_encrypted"],
      ["a PIN of three digits", alice.token, "PATCH", { allow_download: true, pin: "123" }, 400, "invalid_pin"],
      ["an unknown expiry", alice.token, "PATCH", { allow_download: true, pin: null, expires_in: "1y" }, 400, "invalid_expires_in"],
    ];
    for (const [what, token, method, body, status, code] of cases) {
      const r = method === "GET-plain" ? await siteCall(b(), "GET", `/api/tracks/${plain}/link`, { token }) : await siteCall(b(), method, path, { token, body });
      expect([what, r.status, r.body.code]).toEqual([what, status, code]);
    }
    expect((await siteCall(b(), "DELETE", path, { token: alice.token })).status).toBe(200);
    expect((await siteCall(b(), "GET", path, { token: alice.token })).body.share).toBeNull();
    expect((await siteCall(b(), "DELETE", path, { token: alice.token })).status).toBe(404);
  });
});

describe("the people of an encrypted track", () => {
  it("are invited by username and notified, then go from invited to ready, and lose their key when removed", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "Bob_1");
    const track = await trackOf(b(), alice.id, { encrypted: true, title: "Secret" });
    const fileId = "00000000-0000-4000-8000-000000000001";
    await sql(b(), `update public.tracks set file_id = $2, key_id = $2, wrapped_file_key = 'w' where id = $1`, [track, fileId]);

    for (const [what, username, status, code] of [
      ["nobody by that name", "nobody", 404, "no_such_user"],
      ["oneself", "alice", 400, "own_track"],
    ] as const) {
      const r = await siteCall(b(), "POST", `/api/tracks/${track}/people`, { token: alice.token, body: { username } });
      expect([what, r.status, r.body.code]).toEqual([what, status, code]);
    }
    const invited = await siteCall(b(), "POST", `/api/tracks/${track}/people`, { token: alice.token, body: { username: "@bob_1" } });
    expect(invited.status).toBe(201);
    expect((await siteCall(b(), "POST", `/api/tracks/${track}/people`, { token: alice.token, body: { username: "Bob_1" } })).status).toBe(409);
    const [note] = await sql<{ type: string; metadata: Record<string, unknown> }>(b(), `select type, metadata from public.notifications where user_id = $1`, [bob.id]);
    const [share] = await sql<{ id: string; status: string }>(b(), `select id, status from public.track_user_shares`);
    expect(note).toEqual({ type: "track_shared", metadata: { track_share_id: share.id, track_id: track, encrypted: true, object_type: "track" } });

    const source = async () => ((await siteCall(b(), "GET", `/api/tracks/${track}/link`, { token: alice.token })).body.people as { source: string; username: string }[]).map((p) => [p.username, p.source]);
    expect(await source()).toEqual([["Bob_1", "invited"]]);
    await sql(b(), `update public.track_user_shares set status = 'accepted'`);
    expect(await source()).toEqual([["Bob_1", "needs_key"]]);
    const bobKey = "00000000-0000-4000-8000-0000000000b0";
    await keyOf(bob.id, bobKey);
    expect(await source()).toEqual([["Bob_1", "pending"]]);
    await sql(b(), `insert into public.track_key_grants (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id) values ($1, $2, $3, $4, 'g', $5)`, [
      track,
      fileId,
      bob.id,
      bobKey,
      alice.id,
    ]);
    expect(await source()).toEqual([["Bob_1", "ready"]]);

    expect((await siteCall(b(), "DELETE", `/api/tracks/${track}/people/${bob.id}`, { token: alice.token })).status).toBe(200);
    expect(await sql(b(), `select 1 from public.track_key_grants`)).toEqual([]);
    expect(await sql(b(), `select 1 from public.track_user_shares`)).toEqual([]);
    expect((await siteCall(b(), "DELETE", `/api/tracks/${track}/people/${bob.id}`, { token: alice.token })).status).toBe(404);
  });
});
