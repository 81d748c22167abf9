// Sharing an encrypted track in Chromium against the local backend: the
// owner invites a user from the dialog (who is notified and then goes from
// invited to waiting for the key), makes the encrypted link, removes the
// person, and switches web playback off, which deletes the web copy.
// Switching it on and the recipient's playback need the program's native
// side: the real window's test plays them.
import { describe, expect, it } from "vitest";
import { ANON_KEY } from "./player-fixture";
import { BACKEND_URL } from "./local-site";
import { createUser, sessionOf, sql, useBrowser, type Session } from "./harness";
import { failOnce, is } from "./fail-once";

const b = useBrowser();

async function person(name: string) {
  const user = await createUser({ email: `${name}@example.com`, username: name });
  return { id: user.id, session: await sessionOf(user.id) };
}

async function encryptedTrack(userId: string, title: string, webCopy: string | null = null): Promise<string> {
  const [{ id }] = await sql<{ id: string }>(
    `insert into public.tracks (user_id, title, format, duration, file_size, storage_path, encryption_version, key_id, file_id, wrapped_file_key, web_storage_path)
     values ($1::uuid, $2, 'WAV', 4, 1000, $1::text || '/' || gen_random_uuid() || '.svxe', 1, gen_random_uuid(), gen_random_uuid(), 'w', $3) returning id`,
    [userId, title, webCopy],
  );
  return id;
}

// Opens the playlist page of a playlist holding the track, and the track's
// share dialog from its menu.
async function shareFromPlaylist(ownerId: string, trackId: string, session: Session) {
  const [{ id }] = await sql<{ id: string }>(`insert into public.playlists (user_id, name) values ($1, 'Mine') returning id`, [ownerId]);
  await sql(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 0)`, [id, trackId]);
  await b.open(`/playlist/?id=${id}`, session);
  return openShare();
}

async function openShare() {
  await b.page.getByText("Secret").click({ button: "right" });
  await b.page.getByRole("menuitem", { name: "Share", exact: true }).dispatchEvent("mousedown");
  return b.page.getByRole("dialog", { name: "Share encrypted" });
}

const until = <T>(read: () => Promise<T>, ok: (v: T) => boolean) => expect.poll(read, { timeout: 30_000, interval: 100 }).toSatisfy(ok);

describe("sharing an encrypted track", () => {
  it("invites a user, makes the encrypted link, and removes the person with their key", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const track = await encryptedTrack(alice.id, "Secret");
    const dialog = await shareFromPlaylist(alice.id, track, alice.session);
    await dialog.getByText("Stays end-to-end encrypted").waitFor();
    await dialog.getByText("Nobody yet.").waitFor();

    await dialog.getByPlaceholder("Username").fill("@bob");
    await dialog.getByRole("button", { name: "Share", exact: true }).click();
    await dialog.getByText("Invite sent to @bob. It's added once they accept.").waitFor();
    const people = dialog.getByRole("list", { name: "People with access" });
    await people.getByText("@bob").waitFor();
    await people.getByText("Invited, hasn't accepted yet").waitFor();
    const [note] = await sql<{ type: string; track_id: string }>(`select type, metadata->>'track_id' as track_id from public.notifications where user_id = $1`, [bob.id]);
    expect(note).toEqual({ type: "track_shared", track_id: track });

    await dialog.getByRole("button", { name: "Create encrypted link" }).click();
    // The click only starts the link's creation: its row is read once it is there.
    const links = () => sql<{ token: string }>(`select token from public.track_share_links where track_id = $1 and encrypted_link`, [track]);
    await until(links, (rows) => rows.length === 1);
    const [{ token }] = await links();
    await dialog.getByText(`/share/${token}`, { exact: false }).waitFor();
    await dialog.getByText("0 views").waitFor();

    // Bob accepts: he now needs a key of his own.
    await sql(`update public.track_user_shares set status = 'accepted' where recipient_user_id = $1`, [bob.id]);
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    await openShare();
    await dialog.getByText("Unlocks when they set up encryption").waitFor();

    b.page.once("dialog", (d) => {
      expect(d.message()).toBe("Remove @bob?\n\nTheir key is deleted, so they can't unlock it anymore. Anything they already played or downloaded can't be taken back.");
      void d.accept();
    });
    await people.getByRole("button", { name: "Remove" }).click();
    await dialog.getByText("Nobody yet.").waitFor();
    expect(await sql(`select id from public.track_user_shares`)).toEqual([]);
  });

  // The action sweep fails the creation itself; here its answer comes, and
  // the reload after it fails.
  it("shows the encrypted link it made when the reload after it fails", async () => {
    const alice = await person("alice");
    const track = await encryptedTrack(alice.id, "Secret");
    const dialog = await shareFromPlaylist(alice.id, track, alice.session);
    await dialog.getByText("Nobody yet.").waitFor();
    const links = () => sql<{ token: string }>(`select token from public.track_share_links where track_id = $1 and encrypted_link`, [track]);
    await failOnce(b.page, alice.session, is("GET", new RegExp(`^/api/tracks/${track}/link$`)), "500");
    await dialog.getByRole("button", { name: "Create encrypted link" }).click();
    await until(links, (rows) => rows.length === 1);
    const [{ token }] = await links();
    await dialog.getByText(`/share/${token}`, { exact: false }).waitFor();
    expect(await dialog.getByText(/Something went wrong|already/).count()).toBe(0);
  });

  it("switches web playback off: the web copy is deleted and the row forgets it", async () => {
    const alice = await person("alice");
    const webPath = `${alice.id}/web/copy.mp3`;
    const up = await fetch(`${BACKEND_URL}/storage/v1/object/tracks/${webPath}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${alice.session.access_token}`, apikey: ANON_KEY, "Content-Type": "audio/mpeg" },
      body: new Uint8Array([1, 2, 3]),
    });
    expect(up.ok).toBe(true);
    const track = await encryptedTrack(alice.id, "Secret", webPath);
    const dialog = await shareFromPlaylist(alice.id, track, alice.session);
    const toggle = dialog.getByRole("switch", { name: "Web playback" });
    await until(() => toggle.getAttribute("aria-checked"), (v) => v === "true");
    await dialog.getByText("On: an unencrypted copy plays on the web and in normal share links").waitFor();
    b.page.once("dialog", (d) => void d.accept());
    await toggle.click();
    await dialog.getByText("Web playback is off. The unencrypted copy was deleted.").waitFor();
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    expect(await sql(`select web_storage_path from public.tracks`)).toEqual([{ web_storage_path: null }]);
    expect(await sql(`select name from storage.objects where bucket_id = 'tracks'`)).toEqual([]);
  });
});
