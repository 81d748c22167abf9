// The picture pickers in Chromium against the local backend. A cover
// picker offers only the types that the bucket "covers" takes, as the
// storage service itself answers for each; a picture of another type,
// chosen with the system's picker showing all files, is refused on the
// page with the reason, and nothing is sent. A profile photo of a kind the
// browser cannot draw says so in the crop dialog.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { BACKEND_URL } from "./local-site";
import { sql, useBrowser, type Session } from "./harness";
import { account, seedPlaylist, seedTrack } from "./library-fixture";
import { ANON_KEY } from "./player-fixture";
import { expectSeen } from "./seen";

const b = useBrowser();

const REFUSED = "Covers can be JPEG, PNG, WebP or GIF pictures.";

// A 1 by 1 BMP (one red pixel), written by hand and read back by file(1) as
// "PC bitmap, Windows 3.x format, 1 x 1 x 24": "BM", file size 58, pixel
// data at 54, a BITMAPINFOHEADER of 40 bytes (1 x 1, one plane, 24 bits, no
// compression, 2835 pixels a metre), then the pixel as blue, green, red
// and one byte of row padding.
const BMP = Buffer.from(
  "424d3a0000000000000036000000280000000100000001000000010018000000000004000000130b0000130b000000000000000000000000ff00",
  "hex",
);

// Whether the storage service takes an object of `type` into the user's
// folder of "covers".
async function bucketTakes(session: Session, type: string, n: number): Promise<boolean> {
  const r = await fetch(`${BACKEND_URL}/storage/v1/object/covers/${session.user.id}/probe-${n}`, {
    method: "POST",
    headers: { apikey: ANON_KEY, Authorization: `Bearer ${session.access_token}`, "Content-Type": type },
    body: new Uint8Array(BMP),
  });
  return r.ok;
}

type Picker = {
  name: string;
  // Opens the picker's page as the user; answers the file input.
  open(page: Page, w: { userId: string; session: Session }): Promise<ReturnType<Page["getByTestId"]>>;
};

const PICKERS: Picker[] = [
  {
    name: "the track page's cover",
    open: async (page, w) => {
      const { id } = await seedTrack(w.userId, { title: "Covered" });
      await b.open(`/track/?id=${id}`, w.session);
      await page.getByRole("heading", { name: "Covered" }).waitFor({ timeout: 30_000 });
      return page.getByTestId("cover-input");
    },
  },
  {
    name: "the playlist page's cover",
    open: async (page, w) => {
      const id = await seedPlaylist(w.userId, "Covered list");
      await b.open(`/playlist/?id=${id}`, w.session);
      await page.getByRole("heading", { name: "Covered list" }).waitFor({ timeout: 30_000 });
      return page.getByTestId("cover-picker");
    },
  },
  {
    name: "the new playlist's cover",
    open: async (page, w) => {
      await b.open("/playlists/", w.session);
      await page.getByRole("button", { name: "New playlist" }).click();
      return page.getByRole("dialog", { name: "New playlist" }).getByTestId("cover-picker");
    },
  },
];

describe("a cover picker", () => {
  it.each(PICKERS.map((p) => [p.name, p] as const))("%s offers what covers can be, and refuses another picture", async (_name, picker) => {
    const { user, session } = await account("alice");
    const input = await picker.open(b.page, { userId: user.id, session });

    const offered = (await input.getAttribute("accept"))!.split(",");
    expect(offered.length).toBeGreaterThan(0);
    let n = 0;
    for (const type of offered) expect([type, await bucketTakes(session, type, n++)]).toEqual([type, true]);
    // What the picture below is refused as, by the storage service too.
    expect(await bucketTakes(session, "image/bmp", n++)).toBe(false);

    const sent: string[] = [];
    b.page.on("request", (r) => {
      if (r.method() !== "GET" && r.method() !== "OPTIONS" && r.method() !== "HEAD") sent.push(`${r.method()} ${r.url()}`);
    });
    await input.setInputFiles({ name: "scan.bmp", mimeType: "image/bmp", buffer: BMP });
    await expectSeen(b.page.getByText(REFUSED, { exact: true }));
    expect(sent).toEqual([]);
    expect(await sql(`select cover_art_path from public.tracks where cover_art_path is not null union all select cover_art_path from public.playlists where cover_art_path is not null`)).toEqual([]);
  });
});

describe("a profile photo", () => {
  it.each([
    ["in the settings", "/settings/", "avatar-file"],
    ["on the profile", "/profile/", "profile-photo-file"],
  ])("that the browser cannot draw is said so %s, and cannot be used", async (_where, path, testId) => {
    const { session } = await account("alice");
    await b.open(path, session);
    const input = b.page.getByTestId(testId);
    await input.waitFor({ state: "attached", timeout: 30_000 });
    // A file of a kind Chromium does not decode, under a picture's type.
    await input.setInputFiles({ name: "photo.heic", mimeType: "image/heic", buffer: Buffer.from("not a picture at all") });
    const dialog = b.page.getByRole("dialog", { name: "Crop photo" });
    await expectSeen(dialog.getByText("Couldn't read this picture. Choose a JPEG, PNG or WebP picture.", { exact: true }));
    expect(await dialog.getByRole("button", { name: "Use photo" }).isDisabled()).toBe(true);
  });
});
