// A private profile's name and photo stay private wherever the site
// answers someone else's profile: collaborators, people lists, playlist
// owners, link pages, notifications and shares show what its public page
// shows, the username alone. Tried by another ordinary account; a public
// profile shows its name and photo as before.
import { describe, expect, it } from "vitest";
import { sql, useBackend } from "./harness.js";
import { account, siteCall, trackOf } from "./site-fixture.js";

const ctx = useBackend();
const b = () => ctx.b;

type Row = Record<string, unknown>;

describe("a private profile", () => {
  it("shows only its username to another account, everywhere; made public, its name and photo", async () => {
    const carol = await account(b(), "carol", "carol");
    await sql(b(), `update public.profiles set display_name = 'Carol Secret', avatar_path = $2 where id = $1`, [carol.id, `${carol.id}/face.jpg`]);
    const alice = await account(b(), "alice", "alice");

    // What alice is answered about carol, on each of the site's ways.
    const seen = async () => {
      const out: unknown[] = [];
      const mine = await siteCall(b(), "POST", "/api/playlists", { token: alice.token, body: { name: `Mine ${Math.random()}` } });
      const p = (mine.body.playlist as { id: string }).id;
      const added = await siteCall(b(), "POST", `/api/playlists/${p}/collaborators`, { token: alice.token, body: { username: "carol" } });
      out.push(added.body.person);
      out.push(((await siteCall(b(), "GET", `/api/playlists/${p}/sharing`, { token: alice.token })).body.people as Row[])[0]);
      const t = await trackOf(b(), alice.id, { encrypted: true });
      expect((await siteCall(b(), "POST", `/api/tracks/${t}/people`, { token: alice.token, body: { username: "carol" } })).status).toBe(201);
      const people = ((await siteCall(b(), "GET", `/api/tracks/${t}/link`, { token: alice.token })).body.people as Row[])[0];
      out.push({ display_name: people.display_name, avatar_url: people.avatar_url });

      // carol's own playlist, which alice is in, and its link.
      const hers = await siteCall(b(), "POST", "/api/playlists", { token: carol.token, body: { name: `Hers ${Math.random()}` } });
      const q = (hers.body.playlist as { id: string }).id;
      expect((await siteCall(b(), "POST", `/api/playlists/${q}/collaborators`, { token: carol.token, body: { username: "alice" } })).status).toBe(201);
      out.push(((await siteCall(b(), "GET", `/api/playlist-owners?ids=${q}`, { token: alice.token })).body.owners as Row)[q]);
      const link = await siteCall(b(), "POST", "/api/playlist-shares", { token: carol.token, body: { playlist_id: q, allow_download: true, is_public: false, pin: null } });
      const token = (link.body.share as { url: string }).url.split("/").pop();
      out.push(((await siteCall(b(), "GET", `/api/playlist-shares/${token}`, { token: alice.token })).body.playlist as Row).owner);
      const ct = await trackOf(b(), carol.id, { encrypted: true });
      expect((await siteCall(b(), "POST", `/api/tracks/${ct}/people`, { token: carol.token, body: { username: "alice" } })).status).toBe(201);
      const notes = (await siteCall(b(), "GET", "/api/notifications", { token: alice.token })).body.notifications as Row[];
      out.push(notes.slice(0, 2).map((n) => n.title));
      return JSON.parse(JSON.stringify(out).replaceAll(`${b().services.config.url}/storage/v1/object/public/avatars/${carol.id}`, "<avatars>"));
    };

    const hidden = await seen();
    expect(hidden).toEqual([
      { user_id: carol.id, username: "carol", display_name: null, avatar_url: null, role: "viewer" },
      { user_id: carol.id, username: "carol", display_name: null, avatar_url: null, role: "viewer" },
      { display_name: "", avatar_url: "" },
      { username: "carol", display_name: null, avatar_path: null },
      { display_name: null, username: "carol" },
      ["@carol shared a track with you", "@carol shared a playlist with you"],
    ]);
    expect(JSON.stringify(hidden)).not.toMatch(/Carol Secret|face\.jpg/);

    await sql(b(), `update public.profiles set is_public = true where id = $1`, [carol.id]);
    const shown = await seen();
    expect(shown[0]).toEqual({ user_id: carol.id, username: "carol", display_name: "Carol Secret", avatar_url: "<avatars>/face.jpg", role: "viewer" });
    expect(shown[5]).toEqual(["Carol Secret shared a track with you", "Carol Secret shared a playlist with you"]);
  });
});
