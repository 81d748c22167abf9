// What the user's own actions send, failed: each write of each action in
// the table below, in turn answered with a 500 (a plain-text body, as a
// proxy in front of a broken server sends it), with the connection reset,
// and with its answer lost (the request reaches the backend and is carried
// out, then the connection is reset); and each action sent twice (a
// double-click on its button). Every case runs in a fresh world: new
// people, a new browser context, the action's page loaded afresh.
//
// For a failure the page must show the row's failure text where the user
// looks (on top, in contrast, or in a modal alert), never its success text
// (after a lost answer it may show success once the backend holds the
// change), never a raw error ("Internal Server Error", "Failed to fetch",
// "{}"), and keep what the user typed. The backend must then hold the
// whole change or none of it. The user then tries again, unharmed: the
// page must show success and the backend hold the change once, as after an
// unharmed action and as after a double-click.
//
// Each row first runs unharmed: the requests its action makes are recorded,
// and every request that may change something (any method but GET, HEAD
// and OPTIONS, apart from READS below) must be one of the row's `writes`,
// so a write added to an action later joins the sweep or fails it.
//
// A row: `setup` seeds what the action needs and names the page to open;
// `act` does what the user does up to the last click, and answers that
// click's target (the sweep clicks it, double-clicks it, and clicks it
// again to retry); `state` reads back what the action changes, in a form
// without the ids that differ between cases (`rows` and `objects` help).
//
// A `known` mark names a fault that is being mended: the case asserts that
// it is still there (a mended one fails the sweep, so that the mark is
// lifted), and anything else the case finds still fails it.
import { describe, expect, it } from "vitest";
import type { BrowserContext, Dialog, Locator, Page, Request, Route } from "playwright-core";
import { secondPage, siteAnswer, siteCall, siteForm, sql, useBrowser, type Session } from "./harness";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { checkPassword } from "../../backend/src/auth/passwords";
import { account, seedPlaylist, seedTrack } from "./library-fixture";
import { ANON_KEY } from "./player-fixture";
import { base32Decode, totpCode } from "./totp";
import { BACKEND_URL } from "./local-site";
import { settle, signature, textLocator, unseen, visibleText, watchNetwork, type Net } from "./sweep-kit";

const b = useBrowser();

type Mode = "500" | "reset" | "lost";
const MODES: Mode[] = ["500", "reset", "lost"];

// Requests that change nothing the action is about, though not sent as GET.
const READS: RegExp[] = [/^POST \/rest\/rpc\/get_/, /^POST \/api\/notifications$/];

// Texts that mean nothing to the user: a server's or the browser's own.
const RAW = /Internal Server Error|Failed to fetch|TypeError|NetworkError|Load failed|^\s*\{\}\s*$|error 500\b/m;

// ---- the world of one case ----

type Person = Awaited<ReturnType<typeof account>>;
type World = { n: number; alice: Person; bob: Person };

let people = 0;
async function newWorld(): Promise<World> {
  const n = people++;
  const [alice, bob] = await Promise.all([account(`acta${n}`, "Alice A"), account(`actb${n}`, "Bob B")]);
  return { n, alice, bob };
}

const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/g;
const TIME = /\d{4}-\d\d-\d\dT[\d:.]+(Z|[+-]\d\d:\d\d)?/g;
const TOKEN = /\b[A-Za-z0-9_-]{32}\b/g;

// Rows of a query as text without the ids, times and tokens of this case.
export async function rows(text: string, params: unknown[]): Promise<string[]> {
  const r = await sql(text, params);
  return r.map((x) => JSON.stringify(x).replace(UUID, ":id").replace(TIME, ":time").replace(TOKEN, ":token"));
}

// The stored objects whose names carry the user's id, ids taken out.
export async function objects(userId: string): Promise<string[]> {
  const r = await sql<{ o: string }>(`select bucket_id || '/' || name as o from storage.objects where name like '%' || $1 || '%' order by 1`, [userId]);
  return r.map((x) => x.o.replace(UUID, ":id"));
}

// A live link of a track, with a token of this case.
async function seedLink(trackId: string, ownerId: string, token: string, label: string, isPrivate = false): Promise<void> {
  await sql(
    `insert into public.track_share_links (track_id, owner_user_id, token, label, allow_download, is_private, allow_feedback) values ($1, $2, $3, $4, true, $5, false)`,
    [trackId, ownerId, token.padEnd(32, "t"), label, isPrivate],
  );
}

const OLD_PASSWORD = "correct horse battery";
const NEW_PASSWORD = "another horse battery";

// The playlist card's menu entry about the profile, the menu opened anew.
async function profileEntry(page: Page, name: string | RegExp): Promise<Locator> {
  await page.getByText("Alpha mix", { exact: true }).click({ button: "right" });
  return page.getByRole("menuitem", { name });
}

// The code of the enrolment on screen, typed as the user's phone shows it now.
async function codeTyped(page: Page): Promise<Locator> {
  const card = page.getByRole("region", { name: "Two-factor authentication" });
  const secret = (await card.getByTestId("totp-secret").innerText()).replace(/ /g, "");
  await card.getByPlaceholder("000000").fill(totpCode(base32Decode(secret), Date.now() / 1000));
  return card.getByRole("button", { name: "Confirm" });
}

// ---- the table of actions ----

type Shown = string | RegExp;

type ActionRow = {
  name: string;
  // Seeds the world for the action; answers the path to open (as Alice)
  // and anything the other steps need.
  setup(w: World): Promise<{ path: string; data?: Record<string, string> }>;
  // Shown once the page can be used.
  ready: Shown;
  // What the user does up to the last click; answers what that click
  // reaches. Done once per case; the retry clicks the same target again.
  act(page: Page, w: World): Promise<Locator>;
  // The write requests of the action, by signature.
  writes: RegExp[];
  // Writes the action makes beside its change, whose failure it rightly
  // takes in its stride (the waveform stored after an upload, a check's own
  // sign-out): allowed, not failed.
  aside?: RegExp[];
  // Shown once the action succeeded, and never after a failure: a text, or
  // a check of the page (with what it looks for, for the findings).
  done: Shown | { what: string; check: (page: Page) => Promise<boolean> };
  // The failure text (in the page, or a modal alert) for a failed write.
  fails: Shown | ((mode: Mode, write: string) => Shown);
  // Where the retry clicks, when the first target is gone (a menu closed).
  again?: (page: Page) => Promise<Locator>;
  // After a lost answer the page must show what the backend holds: the
  // change, once it was made (a switch, a removal), not a failure.
  showsTruth?: true;
  // A state between none and all of the change that the page stands by:
  // it says what is left undone, and the retry completes it.
  partial?: (state: unknown) => boolean;
  // Fields whose typed value must stay after a failure.
  typed?: (page: Page) => { field: Locator; value: string }[];
  // What the backend holds of the action's change.
  state(w: World): Promise<unknown>;
  // What a prompt of the action is answered with (confirmations are accepted).
  prompt?: string;
  // "undoes" when a second click takes the first back (a switch): sent
  // twice, the first request is held until the second was sent, and the
  // backend and the page must both end as before. "menu" when the action is
  // a menu entry, which a second click cannot reach.
  twice?: "undoes" | "menu";
  known?: Known[];
};

// A fault being mended: what the user sees, the finding that shows it, and
// the modes it shows in (all unless said; "twice" for the double-click).
type Known = { note: string; finding: RegExp; modes?: (Mode | "twice")[]; maybe?: boolean };

const inDialog = (page: Page, name: string) => page.getByRole("dialog", { name });

// Opens the share dialog of the library row `title` on its Manage tab, once
// the link `label` is listed there.
async function manageLinks(page: Page, title: string, label: string) {
  await page.getByRole("listitem", { name: title }).getByRole("button", { name: "Share" }).click();
  const dialog = inDialog(page, "Share track");
  await dialog.getByRole("tab", { name: "Manage" }).click();
  await dialog.getByText(label).waitFor({ timeout: 30_000 });
  return dialog;
}


// An action of more than one click (a menu, then its entry): `open` brings
// up the last target each time it is clicked.
const steps = (open: () => Promise<Locator>) =>
  ({
    click: async () => (await open()).click(),
    dblclick: async () => (await open()).dblclick(),
  }) as unknown as Locator;

// A picker's button whose file chooser is answered with `file`.
function choosing(page: Page, button: Locator, file: { name: string; mimeType: string; buffer: Buffer }): Locator {
  page.on("filechooser", (chooser) => void chooser.setFiles(file).catch(() => undefined));
  return button;
}

async function store(session: Session, bucket: string, name: string, bytes: Buffer, type: string) {
  const r = await fetch(`${BACKEND_URL}/storage/v1/object/${bucket}/${name}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${session.access_token}`, apikey: ANON_KEY, "Content-Type": type },
    body: new Uint8Array(bytes),
  });
  if (!r.ok) throw new Error(`store ${name}: ${r.status} ${await r.text()}`);
}

// A plain track of Alice's with its file (and a PNG cover) stored.
async function storedTrack(w: World, title: string, withCover: boolean) {
  const { session } = w.alice;
  const { id } = await seedTrack(session.user.id, { title });
  const file = `${session.user.id}/${id}.mp3`;
  await store(session, "tracks", file, Buffer.from(`audio of ${title}`), "audio/mpeg");
  const cover = withCover ? `${session.user.id}/${id}.png` : null;
  if (cover) await store(session, "covers", cover, Buffer.from("old picture"), "image/png");
  await sql(`update public.tracks set storage_path = $2, cover_art_path = $3 where id = $1`, [id, file, cover]);
  return id;
}

// One second of a tone as an MP3 with a PNG front cover (sox and ffmpeg).
const audioDir = mkdtempSync(path.join(tmpdir(), "sonvex-sweep-"));
let coveredFile: string | null = null;
function coveredMp3(): string {
  if (coveredFile) return coveredFile;
  const wav = path.join(audioDir, "tone.wav");
  const png = path.join(audioDir, "cover.png");
  const mp3 = path.join(audioDir, "Covered.mp3");
  execFileSync("sox", ["-n", "-r", "44100", "-b", "16", "-c", "1", wav, "synth", "1", "sine", "440"]);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=8x8", "-frames:v", "1", png]);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-i", wav, "-i", png, "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-b:a", "64k", "-c:v", "png", "-disposition:v", "attached_pic", "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)", mp3]);
  return (coveredFile = mp3);
}

// A 1 by 1 PNG: one pixel of blue at half opacity (8-bit RGBA; its data
// read back with Python's zlib as filter 1 and 00 00 ff 7f).
const ONE_PIXEL_PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");

// The stored covers' names without ids, and their sizes.
const covers = (userId: string) => rows(`select name, metadata->>'size' as size from storage.objects where bucket_id = 'covers' and name like $1 || '/%' order by name`, [userId]);

const ROWS: ActionRow[] = [
  {
    name: "new playlist",
    setup: async () => ({ path: "/playlists/" }),
    ready: "No playlists yet",
    act: async (page) => {
      await page.getByRole("button", { name: "New playlist" }).click();
      const dialog = inDialog(page, "New playlist");
      await dialog.getByPlaceholder("My playlist").fill("Road trip");
      return dialog.getByRole("button", { name: "Create" });
    },
    writes: [/^POST \/api\/playlists$/],
    done: /^Road trip$/,
    fails: (mode) => (mode === "500" ? "Couldn't create the playlist." : /^Couldn't create the playlist\./),
    typed: (page) => [{ field: inDialog(page, "New playlist").getByPlaceholder("My playlist"), value: "Road trip" }],
    state: (w) => rows(`select name, description from public.playlists where user_id = $1 order by name`, [w.alice.user.id]),
  },
  {
    name: "privacy switch",
    setup: async () => ({ path: "/settings/" }),
    ready: "Privacy",
    act: async (page) => {
      const sw = page.getByRole("switch", { name: "Show hours listened" });
      await expect.poll(() => sw.isEnabled(), { timeout: 30_000 }).toBe(true);
      return sw;
    },
    writes: [/^POST \/api\/profile\/privacy$/],
    done: { what: "the switch on", check: async (page) => (await page.getByRole("switch", { name: "Show hours listened" }).getAttribute("aria-checked")) === "true" },
    twice: "undoes",
    showsTruth: true,
    fails: (mode) => (mode === "500" ? "Couldn't save. Please try again." : /^Couldn't save\./),
    state: (w) => rows(`select show_hours from public.profiles where id = $1`, [w.alice.user.id]),
  },
  {
    name: "approve an access request",
    setup: async (w) => {
      const { id } = await seedTrack(w.alice.user.id, { title: "Gamma" });
      const token = `req${w.n}`.padEnd(32, "t");
      await seedLink(id, w.alice.user.id, token, "For Bob", true);
      const r = await siteCall(w.bob.session, "POST", `/api/shares/${token}/request-access`, {});
      if (r.status !== 201) throw new Error(`request-access: ${r.status} ${JSON.stringify(r.body)}`);
      return { path: "/home/" };
    },
    ready: /^Good (morning|afternoon|evening)/,
    act: async (page) => {
      await page.getByRole("button", { name: "Notifications" }).click();
      const panel = inDialog(page, "Notifications");
      await panel.getByText(/asked to listen to "Gamma"$/).waitFor({ timeout: 30_000 });
      return panel.getByRole("button", { name: "Approve" });
    },
    writes: [/^POST \/api\/shares\/:token\/approve-request$/],
    done: {
      what: "the request answered",
      check: async (page) => {
        const panel = inDialog(page, "Notifications");
        return (await panel.getByText(/asked to listen to "Gamma"$/).isVisible()) && (await panel.getByRole("button", { name: "Approve" }).count()) === 0;
      },
    },
    fails: (mode) => (mode === "500" ? "Couldn't approve the request. Please try again." : /^Couldn't approve the request\./),
    showsTruth: true,
    state: async (w) => [
      await rows(`select status from public.link_access_requests where owner_user_id = $1`, [w.alice.user.id]),
      await rows(`select type, read from public.notifications where user_id = any($1::uuid[]) order by type`, [[w.alice.user.id, w.bob.user.id]]),
    ],
  },
  {
    name: "new share link",
    setup: async (w) => (await seedTrack(w.alice.user.id, { title: "Delta" }), { path: "/tracks/" }),
    ready: "Delta",
    act: async (page) => {
      await page.getByRole("listitem", { name: "Delta" }).getByRole("button", { name: "Share" }).click();
      const dialog = inDialog(page, "Share track");
      await dialog.getByPlaceholder("e.g. For my manager").fill("For Bob");
      return dialog.getByRole("button", { name: "Create link" });
    },
    writes: [/^POST \/api\/shares$/],
    done: /\/share\/[A-Za-z0-9_-]{32}$/,
    fails: (mode) => (mode === "500" ? "Couldn't create the link. Please try again." : /^Couldn't create the link\./),
    typed: (page) => [{ field: inDialog(page, "Share track").getByPlaceholder("e.g. For my manager"), value: "For Bob" }],
    state: (w) => rows(`select label, is_private, expires_at is not null as expires from public.track_share_links where owner_user_id = $1`, [w.alice.user.id]),
  },
  {
    name: "send invites",
    setup: async (w) => {
      const { id } = await seedTrack(w.alice.user.id, { title: "Delta" });
      await seedLink(id, w.alice.user.id, `inv${w.n}`, "For Ann");
      return { path: "/tracks/" };
    },
    ready: "Delta",
    act: async (page) => {
      const dialog = await manageLinks(page, "Delta", "For Ann");
      await dialog.getByRole("button", { name: "Invite people" }).click();
      await dialog.getByPlaceholder("Emails to invite, comma-separated").fill("ann@example.com");
      return dialog.getByRole("button", { name: "Send invites" });
    },
    writes: [/^POST \/api\/invites$/],
    done: /^\d+ invites? sent/,
    fails: (mode) => (mode === "500" ? "Couldn't send the invites. Please try again." : /^Couldn't send the invites\./),
    typed: (page) => [{ field: inDialog(page, "Share track").getByPlaceholder("Emails to invite, comma-separated"), value: "ann@example.com" }],
    state: (w) =>
      rows(`select i.email from public.track_share_invites i join public.track_share_links l on l.id = i.share_id where l.owner_user_id = $1`, [w.alice.user.id]),
  },
  {
    name: "revoke a link in the share dialog",
    setup: async (w) => {
      const { id } = await seedTrack(w.alice.user.id, { title: "Delta" });
      await seedLink(id, w.alice.user.id, `rvd${w.n}`, "For Ann");
      return { path: "/tracks/" };
    },
    ready: "Delta",
    act: async (page) => {
      const dialog = await manageLinks(page, "Delta", "For Ann");
      return dialog.getByRole("button", { name: "Revoke" });
    },
    writes: [/^DELETE \/api\/shares\/:token$/],
    done: "No active share links for this track.",
    fails: (mode) => (mode === "500" ? "Couldn't revoke the link. Please try again." : /^Couldn't revoke the link\./),
    showsTruth: true,
    state: (w) => rows(`select label from public.track_share_links where owner_user_id = $1`, [w.alice.user.id]),
  },
  {
    name: "revoke a link on the shares page",
    setup: async (w) => {
      const { id } = await seedTrack(w.alice.user.id, { title: "Delta" });
      await seedLink(id, w.alice.user.id, `rvs${w.n}`, "For Ann");
      return { path: "/shares/" };
    },
    ready: "For Ann",
    act: async (page) => page.getByRole("button", { name: "Revoke link" }),
    writes: [/^DELETE \/api\/shares\/:token$/],
    done: "No share links yet.",
    fails: (mode) => (mode === "500" ? "Couldn't revoke the link. Please try again." : /^Couldn't revoke the link\./),
    showsTruth: true,
    state: (w) => rows(`select label from public.track_share_links where owner_user_id = $1`, [w.alice.user.id]),
  },
  {
    name: "remove photo",
    setup: async (w) => {
      const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xff, 0xd9]);
      const r = await siteForm(w.alice.session, "/api/profile/avatar", "avatar", { name: "avatar.jpg", type: "image/jpeg", bytes: jpeg });
      if (r.status !== 200) throw new Error(`avatar upload: ${r.status} ${JSON.stringify(r.body)}`);
      return { path: "/settings/" };
    },
    ready: "Remove photo",
    act: async (page) => page.getByRole("button", { name: "Remove photo" }),
    writes: [/^DELETE \/api\/profile\/avatar$/],
    done: { what: "the photo removed", check: async (page) => (await page.getByRole("button", { name: /^Remove photo$|^Removing…$/ }).count()) === 0 },
    fails: (mode) => (mode === "500" ? "Couldn't remove your photo. Please try again." : /^Couldn't remove your photo\./),
    showsTruth: true,
    state: async (w) => [await rows(`select avatar_path is null as removed from public.profiles where id = $1`, [w.alice.user.id]), await objects(w.alice.user.id)],
  },
  {
    name: "display a playlist on the profile",
    setup: async (w) => {
      const id = await seedPlaylist(w.alice.user.id, "Alpha mix");
      await sql(`update public.playlists set is_public = true where id = $1`, [id]);
      return { path: "/playlists/" };
    },
    ready: "Alpha mix",
    act: (page) => profileEntry(page, "Display on profile"),
    again: (page) => profileEntry(page, "Display on profile"),
    writes: [/^POST \/api\/playlists\/:id\/show-on-profile$/],
    done: {
      what: "the menu offering \"Remove from profile\"",
      check: async (page) => {
        const entry = await profileEntry(page, /^(Display on|Remove from) profile$/);
        const text = await entry.innerText();
        await page.evaluate(() => document.dispatchEvent(new MouseEvent("mousedown")));
        return text === "Remove from profile";
      },
    },
    fails: (mode) => (mode === "500" ? "Couldn't show the playlist on your profile. Please try again." : /^Couldn't show the playlist on your profile\./),
    showsTruth: true,
    twice: "menu",
    state: (w) => rows(`select show_on_profile from public.playlists where user_id = $1`, [w.alice.user.id]),
  },
  {
    name: "change the password",
    setup: async () => ({ path: "/settings/" }),
    ready: "Last changed: Never",
    act: async (page) => {
      const card = page.getByRole("region", { name: "Password" });
      await card.getByRole("button", { name: "Change" }).click();
      await card.getByPlaceholder("Current password").fill(OLD_PASSWORD);
      await card.getByPlaceholder("8+ characters").fill(NEW_PASSWORD);
      await card.getByPlaceholder("Repeat new password").fill(NEW_PASSWORD);
      return card.getByRole("button", { name: "Update password" });
    },
    writes: [/^POST \/auth\/token$/, /^PUT \/auth\/user$/, /^POST \/api\/profile\/password-changed-at$/],
    aside: [/^POST \/auth\/logout$/],
    done: "Password updated.",
    fails: (mode, write) =>
      write.startsWith("POST /auth/token")
        ? mode === "500"
          ? "Couldn't check your current password. Please try again."
          : /^Couldn't check your current password\./
        : write.startsWith("PUT")
          ? /^Couldn't update your password\./
          : "Your password was changed, but the date of the change wasn't saved. Press Update password to save it.",
    typed: (page) => {
      const card = page.getByRole("region", { name: "Password" });
      return [
        { field: card.getByPlaceholder("Current password"), value: OLD_PASSWORD },
        { field: card.getByPlaceholder("8+ characters"), value: NEW_PASSWORD },
        { field: card.getByPlaceholder("Repeat new password"), value: NEW_PASSWORD },
      ];
    },
    partial: (state) => same(state, { password: "new", marked: false }),
    state: async (w) => {
      const [u] = await sql<{ hash: string; marked: boolean }>(
        `select u.encrypted_password as hash, p.password_changed_at is not null as marked from auth.users u join public.profiles p on p.id = u.id where u.id = $1`,
        [w.alice.user.id],
      );
      const password = (await checkPassword(NEW_PASSWORD, u.hash)) ? "new" : (await checkPassword(OLD_PASSWORD, u.hash)) ? "old" : "neither";
      return { password, marked: u.marked };
    },
  },
  {
    name: "confirm an authenticator",
    setup: async () => ({ path: "/settings/" }),
    ready: "Enable 2FA",
    act: async (page) => {
      const card = page.getByRole("region", { name: "Two-factor authentication" });
      await card.getByRole("button", { name: "Enable 2FA" }).click();
      return codeTyped(page);
    },
    again: codeTyped,
    writes: [/^POST \/auth\/factors\/:id\/challenge$/, /^POST \/auth\/factors\/:id\/verify$/],
    done: { what: "the badge \"Enabled\"", check: (page) => page.getByRole("region", { name: "Two-factor authentication" }).getByText("Enabled", { exact: true }).isVisible() },
    fails: (mode, write) =>
      write.endsWith("/challenge") ? "Could not start challenge." : mode === "500" ? "Couldn't confirm the code. Please try again." : /^Couldn't confirm the code\./,
    showsTruth: true,
    state: (w) => rows(`select status from auth.mfa_factors where user_id = $1 and factor_type = 'totp'`, [w.alice.user.id]),
  },
  {
    name: "delete the account",
    setup: async () => ({ path: "/settings/" }),
    ready: "Delete account",
    act: async (page) => page.getByRole("button", { name: "Delete account" }),
    prompt: "delete",
    writes: [/^DELETE \/api\/settings\/delete-account$/],
    aside: [/^POST \/auth\/logout$/],
    done: { what: "the page signed out", check: async (page) => !new URL(page.url()).pathname.startsWith("/settings") },
    fails: "Delete failed. Please try again.",
    showsTruth: true,
    state: async (w) => [await rows(`select count(*)::int as n from auth.users where id = $1`, [w.alice.user.id]), await objects(w.alice.user.id)],
  },
  {
    name: "remove a track shared with you",
    setup: async (w) => {
      const { id } = await seedTrack(w.bob.user.id, { title: "Bobsong", encrypted: true });
      await sql(`insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted')`, [id, w.bob.user.id, w.alice.user.id]);
      return { path: "/tracks/" };
    },
    ready: "Bobsong",
    act: async (page) => page.getByRole("region", { name: "Shared with you" }).getByRole("button", { name: "Remove" }),
    writes: [/^DELETE \/rest\/track_user_shares$/],
    done: { what: "the track gone from the list", check: async (page) => (await page.getByText("Bobsong", { exact: true }).count()) === 0 },
    fails: "Couldn't remove “Bobsong” from your library. Please try again.",
    showsTruth: true,
    state: (w) => rows(`select status from public.track_user_shares where recipient_user_id = $1`, [w.alice.user.id]),
  },
  {
    name: "upload",
    setup: async () => ({ path: "/tracks/upload/" }),
    ready: "Upload tracks",
    act: async (page) => {
      await page.getByTestId("file-input").setInputFiles(coveredMp3());
      const item = page.getByTestId("upload-item");
      await item.locator("img").waitFor({ timeout: 30_000 });
      await item.getByPlaceholder("Title").fill("Typed title");
      // Tried again with the failed item's own button.
      return page.getByRole("button", { name: /^(Upload 1 track|Retry)$/ });
    },
    writes: [/^POST \/storage\/object\/tracks\//, /^POST \/storage\/object\/covers\//, /^POST \/rest\/tracks$/],
    aside: [/^POST \/api\/tracks\/:id\/waveform$/],
    done: { what: "the library with the track", check: async (page) => new URL(page.url()).pathname === "/tracks/" && (await visibleText(page, "Typed title")) !== null },
    fails: /^Couldn't (upload the file\.|upload the cover picture,|add the track to your library\.)/,
    typed: (page) => [{ field: page.getByTestId("upload-item").getByPlaceholder("Title"), value: "Typed title" }],
    state: async (w) => ({
      tracks: await rows(`select title, storage_path, cover_art_path from public.tracks where user_id = $1`, [w.alice.user.id]),
      objects: await objects(w.alice.user.id),
    }),
  },
  {
    name: "track cover",
    setup: async (w) => ({ path: `/track/?id=${await storedTrack(w, "Covered", true)}` }),
    ready: "Click cover to change",
    // A picture of the type the old one has.
    act: async (page) => choosing(page, page.getByRole("button", { name: "Change cover" }), { name: "Other.png", mimeType: "image/png", buffer: ONE_PIXEL_PNG }),
    writes: [/^POST \/storage\/object\/covers\//, /^PATCH \/api\/tracks\/:id$/],
    aside: [/^DELETE \/storage\/object\/covers$/],
    // The new picture stays shown, and no failure with it.
    done: {
      what: "the new picture",
      check: async (page) => {
        const img = page.getByRole("button", { name: "Change cover" }).locator("img");
        return (await page.getByRole("region", { name: "Track editor" }).getByRole("alert").count()) === 0 && (await img.count()) === 1 && ((await img.getAttribute("src")) ?? "").startsWith("blob:");
      },
    },
    fails: "Cover upload failed: Check your connection and try again.",
    state: async (w) => ({
      track: await rows(`select cover_art_path from public.tracks where user_id = $1`, [w.alice.user.id]),
      covers: await covers(w.alice.user.id),
    }),
  },
  {
    name: "set active version",
    setup: async (w) => {
      const id = await storedTrack(w, "Takes", false);
      const v2 = `${w.alice.user.id}/${id}_v1700000000000.mp3`;
      await store(w.alice.session, "tracks", v2, Buffer.from("second take"), "audio/mpeg");
      const r = await siteCall(w.alice.session, "POST", `/api/tracks/${id}/versions`, { storage_path: v2, file_size: 11, format: "MP3" });
      if (r.status !== 201) throw new Error(`version: ${r.status}`);
      return { path: `/track/?id=${id}` };
    },
    ready: "Version history",
    act: async (page) => {
      const first = page.getByRole("list", { name: "Versions" }).getByRole("listitem").filter({ hasText: "v1" });
      await first.getByRole("button", { name: "Set active" }).waitFor({ timeout: 30_000 });
      return first.getByRole("button", { name: "Set active" });
    },
    writes: [/^POST \/api\/tracks\/:id\/versions\/:id\/activate$/],
    done: {
      what: "v1 active",
      check: async (page) => (await page.getByRole("list", { name: "Versions" }).getByRole("listitem").filter({ hasText: "v1" }).getByText("Active", { exact: true }).count()) === 1,
    },
    fails: "Couldn't make v1 the active version: Check your connection and try again.",
    state: (w) => rows(`select storage_path from public.tracks where user_id = $1`, [w.alice.user.id]),
  },
  {
    name: "track page delete",
    setup: async (w) => ({ path: `/track/?id=${await storedTrack(w, "Doomed", true)}` }),
    ready: "Click cover to change",
    act: async (page) => page.getByRole("region", { name: "Track editor" }).getByRole("button", { name: "Delete", exact: true }),
    writes: [/^DELETE \/api\/tracks\/:id$/],
    done: { what: "the library", check: async (page) => new URL(page.url()).pathname === "/tracks/" },
    fails: (mode) => (mode === "500" ? "Couldn't delete the track. Please try again." : "Couldn't reach Sonvex. Check your connection."),
    state: async (w) => ({ tracks: await rows(`select title from public.tracks where user_id = $1`, [w.alice.user.id]), objects: await objects(w.alice.user.id) }),
  },
  {
    name: "library delete",
    setup: async (w) => {
      await seedTrack(w.alice.user.id, { title: "Doomed" });
      return { path: "/tracks/" };
    },
    ready: "Doomed",
    act: async (page) =>
      steps(async () => {
        await page.getByRole("listitem", { name: "Doomed" }).click({ button: "right" });
        await page.getByRole("menuitem", { name: "Delete" }).click();
        return inDialog(page, "Delete track").getByRole("button", { name: "Delete" });
      }),
    writes: [/^DELETE \/api\/tracks\/:id$/],
    done: { what: "the library without the track", check: async (page) => (await page.getByText("No tracks yet").count()) === 1 },
    fails: (mode) => (mode === "500" ? "Delete failed: 500" : "Delete failed: Couldn't reach Sonvex. Check your connection."),
    state: (w) => rows(`select title from public.tracks where user_id = $1`, [w.alice.user.id]),
  },
  {
    name: "add to playlist",
    setup: async (w) => {
      await seedTrack(w.alice.user.id, { title: "Song" });
      await seedPlaylist(w.alice.user.id, "Road trip");
      return { path: "/tracks/" };
    },
    ready: "Song",
    act: async (page) => {
      await page.getByRole("listitem", { name: "Song" }).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Add to playlist" }).click();
      return inDialog(page, "Add to playlist").getByRole("button", { name: "Road trip" });
    },
    writes: [/^POST \/api\/playlists\/:id\/tracks$/],
    done: { what: "the playlist marked added", check: async (page) => (await page.getByLabel("Added").count()) === 1 || (await inDialog(page, "Add to playlist").count()) === 0 },
    fails: "Couldn't add the track to “Road trip”. Check your connection and try again.",
    state: (w) => rows(`select t.title from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id where t.user_id = $1`, [w.alice.user.id]),
  },
  {
    name: "add to a new playlist",
    setup: async (w) => {
      await seedTrack(w.alice.user.id, { title: "Song" });
      return { path: "/tracks/" };
    },
    ready: "Song",
    act: async (page) => {
      await page.getByRole("listitem", { name: "Song" }).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Add to playlist" }).click();
      const dialog = inDialog(page, "Add to playlist");
      await dialog.getByText("No playlists yet.").waitFor({ timeout: 30_000 });
      await dialog.getByRole("button", { name: "New playlist" }).click();
      await dialog.getByPlaceholder("New playlist name").fill("Fresh");
      return dialog.getByRole("button", { name: "Create" });
    },
    writes: [/^POST \/api\/playlists$/],
    // Failed in the row "add to playlist": the playlist made stays, shown,
    // and the failed addition is said and tried again from it.
    aside: [/^POST \/api\/playlists\/:id\/tracks$/],
    done: { what: "the new playlist marked added", check: async (page) => (await page.getByLabel("Added").count()) === 1 || (await inDialog(page, "Add to playlist").count()) === 0 },
    fails: "Couldn't create the playlist. Check your connection and try again.",
    typed: (page) => [{ field: inDialog(page, "Add to playlist").getByPlaceholder("New playlist name"), value: "Fresh" }],
    state: async (w) => ({
      playlists: await rows(`select name from public.playlists where user_id = $1`, [w.alice.user.id]),
      entries: await rows(`select t.title from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id where t.user_id = $1`, [w.alice.user.id]),
    }),
  },
  {
    name: "remove from playlist",
    setup: async (w) => {
      const twice = await seedTrack(w.alice.user.id, { title: "Twice" });
      const other = await seedTrack(w.alice.user.id, { title: "Other" });
      const id = await seedPlaylist(w.alice.user.id, "Mix");
      for (const [i, t] of [twice.id, other.id, twice.id].entries()) await sql(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, $3)`, [id, t, i]);
      return { path: `/playlist/?id=${id}` };
    },
    ready: "Mix",
    act: async (page) =>
      steps(async () => {
        await page.getByRole("list", { name: "Tracks" }).locator("li").nth(2).click({ button: "right" });
        const entry = page.getByRole("menuitem", { name: "Remove from playlist" });
        await entry.waitFor();
        return entry;
      }),
    writes: [/^DELETE \/api\/playlists\/:id\/tracks\/:id$/],
    done: { what: "two rows left", check: async (page) => (await page.getByRole("list", { name: "Tracks" }).locator("li").count()) === 2 },
    fails: "Couldn't remove “Twice” from the playlist. Check your connection and try again.",
    state: (w) =>
      rows(`select t.title, pt.position from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id where t.user_id = $1 order by pt.position`, [w.alice.user.id]),
  },
  {
    name: "encrypted link",
    setup: async (w) => {
      const [{ id }] = await sql<{ id: string }>(
        `insert into public.tracks (user_id, title, format, duration, file_size, storage_path, encryption_version, key_id, file_id, wrapped_file_key)
         values ($1::uuid, 'Secret', 'WAV', 4, 1000, $1::text || '/' || gen_random_uuid() || '.svxe', 1, gen_random_uuid(), gen_random_uuid(), 'w') returning id`,
        [w.alice.user.id],
      );
      const list = await seedPlaylist(w.alice.user.id, "Mine");
      await sql(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 0)`, [list, id]);
      return { path: `/playlist/?id=${list}` };
    },
    ready: "Secret",
    act: async (page) => {
      await page.getByText("Secret").click({ button: "right" });
      await page.getByRole("menuitem", { name: "Share", exact: true }).dispatchEvent("mousedown");
      const dialog = inDialog(page, "Share encrypted");
      await dialog.getByText("Nobody yet.").waitFor({ timeout: 30_000 });
      return dialog.getByRole("button", { name: "Create encrypted link" });
    },
    writes: [/^POST \/api\/tracks\/:id\/link$/],
    // The key-grant sync the dialog asks for reads which grants are missing.
    aside: [/^POST \/rest\/rpc\/missing_track_key_grants$/],
    done: /\/share\//,
    fails: (mode) => (mode === "500" ? "Something went wrong. Please try again." : "Something went wrong. Check your connection."),
    state: (w) => rows(`select l.encrypted_link, l.allow_download from public.track_share_links l join public.tracks t on t.id = l.track_id where t.user_id = $1`, [w.alice.user.id]),
  },
];

// ---- failing a request ----

type Failer = { hits: number; stop(): Promise<void> };

async function failFirst(page: Page, sig: RegExp, mode: Mode): Promise<Failer> {
  const f: Failer = { hits: 0, stop: async () => undefined };
  const handler = async (route: Route) => {
    const req = route.request();
    const s = signature(req.method(), req.url());
    if (f.hits > 0 || req.method() === "OPTIONS" || !s || !sig.test(s)) return route.fallback();
    f.hits++;
    if (mode === "reset") return route.abort("connectionreset");
    if (mode === "lost") {
      // Carried out by the backend; the answer never reaches the page.
      await (new URL(req.url()).origin === BACKEND_URL ? route.fetch() : siteAnswer(req));
      return route.abort("connectionreset");
    }
    const origin = req.headers()["origin"] ?? "*";
    return route.fulfill({ status: 500, contentType: "text/plain", body: "Internal Server Error", headers: { "access-control-allow-origin": origin } });
  };
  await page.route("**/*", handler);
  f.stop = () => page.unroute("**/*", handler);
  return f;
}

// ---- one case ----

// SWEEP_SHOTS=<dir> keeps a screenshot of each case that found something.
async function shot(page: Page | undefined, name: string): Promise<void> {
  if (!process.env.SWEEP_SHOTS || !page) return;
  await page.screenshot({ path: `${process.env.SWEEP_SHOTS}/${name.replace(/[^a-z0-9]+/gi, "_").slice(0, 90)}.png`, fullPage: true }).catch(() => undefined);
}

type Opened = { context: BrowserContext; page: Page; net: Net; alerts: string[]; writes: string[] };

async function openRow(row: ActionRow, w: World): Promise<Opened> {
  const { path } = await row.setup(w);
  const { context, page } = await secondPage(b, path, w.alice.session as Session);
  const net = watchNetwork(page);
  const alerts: string[] = [];
  const writes: string[] = [];
  page.on("dialog", (d: Dialog) => {
    if (d.type() === "alert") alerts.push(d.message());
    void (d.type() === "prompt" ? d.accept(row.prompt ?? "") : d.accept()).catch(() => undefined);
  });
  page.on("request", (r: Request) => {
    const s = signature(r.method(), r.url());
    if (s && !/^(GET|HEAD|OPTIONS) /.test(s) && !READS.some((x) => x.test(s))) writes.push(s);
  });
  await textLocator(page, row.ready).first().waitFor({ timeout: 30_000 });
  await settle(page, net);
  return { context, page, net, alerts, writes };
}

const doneWhat = (row: ActionRow) => (typeof row.done === "object" && "check" in row.done ? row.done.what : String(row.done));

async function isDone(page: Page, row: ActionRow): Promise<boolean> {
  if (typeof row.done === "object" && "check" in row.done) return row.done.check(page).catch(() => false);
  return (await visibleText(page, row.done)) !== null;
}

// Which of the row's outcomes shows once the page has settled: "done",
// "fails" (in the page or as an alert), or null when neither did in time.
async function outcome(o: Opened, row: ActionRow, fails: Shown | null): Promise<"done" | "fails" | null> {
  await settle(o.page, o.net);
  const until = Date.now() + 30_000;
  while (Date.now() < until) {
    if (fails && o.alerts.some((a) => (typeof fails === "string" ? a === fails : fails.test(a)))) return "fails";
    if (fails && (await visibleText(o.page, fails))) return "fails";
    if (await isDone(o.page, row)) return "done";
    await o.page.waitForTimeout(100);
  }
  return null;
}

const same = (a: unknown, c: unknown) => JSON.stringify(a) === JSON.stringify(c);
const show = (v: unknown) => JSON.stringify(v);

type Reference = { before: unknown; done: unknown; writes: string[] };

async function unharmed(row: ActionRow, problems: string[]): Promise<Reference | null> {
  const w = await newWorld();
  let o: Opened | undefined;
  try {
    o = await openRow(row, w);
    // What the action's last click changes is what the sweep looks at.
    const target = await row.act(o.page, w);
    const before = await row.state(w);
    o.writes.length = 0;
    await target.click();
    const seen = await outcome(o, row, null);
    await settle(o.page, o.net);
    if (seen !== "done") problems.push(`${row.name}: unharmed, it does not show ${doneWhat(row)}`);
    const done = await row.state(w);
    if (same(done, before)) problems.push(`${row.name}: unharmed, the backend holds no change (${show(done)})`);
    const writes = [...new Set(o.writes)];
    for (const s of writes) if (!row.writes.some((r) => r.test(s)) && !row.aside?.some((r) => r.test(s))) problems.push(`${row.name}: the request "${s}" is in none of the row's writes`);
    for (const r of row.writes) if (!writes.some((s) => r.test(s))) problems.push(`${row.name}: the action no longer sends ${r}`);
    return { before, done, writes };
  } catch (e) {
    problems.push(`${row.name}: unharmed, it broke off: ${(e as Error).message.split("\n")[0]}`);
    await shot(o?.page, `${row.name} unharmed`);
    return null;
  } finally {
    await o?.context.close();
  }
}

async function failedCase(row: ActionRow, ref: Reference, sig: string, mode: Mode): Promise<string[]> {
  const found: string[] = [];
  const w = await newWorld();
  const o = await openRow(row, w);
  const fails = typeof row.fails === "function" ? row.fails(mode, sig) : row.fails;
  try {
    const target = await row.act(o.page, w);
    const exact = new RegExp(`^${sig.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
    const failer = await failFirst(o.page, exact, mode);
    await target.click();
    await expect.poll(() => failer.hits, { timeout: 30_000 }).toBeGreaterThan(0);
    const seen = await outcome(o, row, fails);
    await failer.stop();
    const after = await row.state(w);
    const text = await o.page.evaluate(() => document.body.innerText);
    const raw = [...o.alerts, text].map((t) => RAW.exec(t)?.[0]).find(Boolean);
    if (raw) found.push(`it shows the raw "${raw}"`);
    if (seen === null) {
      const said = [...o.alerts, ...(await o.page.getByRole("alert").allInnerTexts())].map((t) => `"${t.trim()}"`);
      found.push(`no visible "${fails}"${said.length > 0 ? ` (it says ${said.join(", ")})` : ""}`);
    }
    if (seen === "done" && mode !== "lost") found.push(`it shows success (${doneWhat(row)})`);
    if (seen === "fails" && (await isDone(o.page, row))) found.push(`it shows success (${doneWhat(row)}) beside the failure`);
    if (seen === "done" && mode === "lost" && !same(after, ref.done)) found.push(`it shows success while the backend holds ${show(after)}`);
    if (seen === "fails" && mode === "lost" && row.showsTruth && same(after, ref.done)) found.push(`it shows "${fails}" while the backend holds the change`);
    if (seen === "fails") {
      const el = await visibleText(o.page, fails);
      // Where the user looks: in the window as it stands, not somewhere to scroll to.
      const box = el ? await el.boundingBox() : null;
      const height = o.page.viewportSize()?.height ?? 0;
      if (box && (box.y + box.height <= 0 || box.y >= height)) found.push(`"${fails}" is out of view, at ${Math.round(box.y)} px in a window ${height} px high`);
      const why = el ? await unseen(el) : null;
      if (why) found.push(`"${fails}" is not seen: ${why}`);
      for (const { field, value } of row.typed?.(o.page) ?? []) {
        const now = await field.inputValue().catch(() => "(gone)");
        if (now !== value) found.push(`what the user typed is lost: "${now}" instead of "${value}"`);
      }
    }
    if (!same(after, ref.before) && !same(after, ref.done) && !(seen === "fails" && row.partial?.(after))) found.push(`the backend holds part of the change: ${show(after)}`);
    if (seen === "fails" || (seen === null && !o.page.isClosed())) {
      // The user tries again, nothing failing now.
      o.alerts.length = 0;
      await (row.again ? await row.again(o.page) : target).click();
      const again = await outcome(o, row, null);
      await settle(o.page, o.net);
      if (again !== "done") found.push(`the retry does not show ${doneWhat(row)}`);
      const final = await row.state(w);
      if (!same(final, ref.done)) found.push(`after the retry the backend holds ${show(final)}, not ${show(ref.done)}`);
    }
  } catch (e) {
    found.push(`the case broke off: ${(e as Error).message.split("\n")[0]}`);
  } finally {
    if (found.length > 0) await shot(o.page, `${row.name} ${sig} ${mode}`);
    await o.context.close();
  }
  return found;
}

async function twiceCase(row: ActionRow, ref: Reference): Promise<string[]> {
  const found: string[] = [];
  const w = await newWorld();
  const o = await openRow(row, w);
  const writes = row.writes;
  let stop = async () => undefined as void;
  try {
    const target = await row.act(o.page, w);
    if (row.twice === "undoes") {
      // The first request arrives last: held until the second was sent (or
      // the page, sending one at a time, has gone quiet without it).
      let second: () => void = () => undefined;
      const sent = new Promise<void>((r) => (second = r));
      let n = 0;
      const handler = async (route: Route) => {
        const req = route.request();
        const s = signature(req.method(), req.url());
        if (req.method() === "OPTIONS" || !s || !writes.some((x) => x.test(s))) return route.fallback();
        if (++n > 1) {
          second();
          return route.fallback();
        }
        await Promise.race([sent, o.page.waitForTimeout(3_000)]);
        return route.fallback();
      };
      await o.page.route("**/*", handler);
      stop = () => o.page.unroute("**/*", handler);
    }
    await target.dblclick();
    if (row.twice === "undoes") {
      await settle(o.page, o.net);
      if (await isDone(o.page, row)) found.push(`it shows ${doneWhat(row)} after the second click took it back`);
      const after = await row.state(w);
      if (!same(after, ref.before)) found.push(`the backend holds ${show(after)}, not ${show(ref.before)}`);
    } else {
      if ((await outcome(o, row, null)) !== "done") found.push(`it does not show ${doneWhat(row)}`);
      const after = await row.state(w);
      if (!same(after, ref.done)) found.push(`the backend holds ${show(after)}, not ${show(ref.done)}`);
    }
  } catch (e) {
    found.push(`the case broke off: ${(e as Error).message.split("\n")[0]}`);
  } finally {
    await stop();
    await o.context.close();
  }
  return found;
}

// Windows that work through the cases side by side: most of a case is
// waiting for the page.
const WINDOWS = 3;

async function inWindows<T>(jobs: (() => Promise<T>)[]): Promise<T[]> {
  const out: T[] = new Array(jobs.length);
  let next = 0;
  await Promise.all(
    Array.from({ length: Math.min(WINDOWS, jobs.length) }, async () => {
      for (let i = next++; i < jobs.length; i = next++) out[i] = await jobs[i]();
    }),
  );
  return out;
}

describe("a failing write of a user's action", () => {
  // SWEEP_ACTIONS="new playlist,privacy switch" narrows the sweep to those
  // rows; SWEEP_TRACE=1 prints each case's outcome, SWEEP_SHOTS=<dir> keeps
  // a screenshot of each case that found something.
  it("is shown as failed, keeps what was typed and leaves all of the change or none", async () => {
    const only = process.env.SWEEP_ACTIONS?.split(",");
    const table = ROWS.filter((r) => !only || only.includes(r.name));
    const problems: string[] = [];
    const known: string[] = [];
    const refs = await inWindows(table.map((row) => () => unharmed(row, problems)));
    const cases: { row: ActionRow; name: string; mode: Mode | "twice"; run: () => Promise<string[]> }[] = [];
    table.forEach((row, i) => {
      const ref = refs[i];
      if (!ref) return;
      for (const sig of ref.writes.filter((x) => !row.aside?.some((r) => r.test(x)))) for (const mode of MODES) cases.push({ row, name: `${row.name}: ${sig} (${mode})`, mode, run: () => failedCase(row, ref, sig, mode) });
      if (row.twice !== "menu") cases.push({ row, name: `${row.name}: sent twice`, mode: "twice", run: () => twiceCase(row, ref) });
    });
    const results = await inWindows(cases.map((c) => c.run));
    cases.forEach((c, i) => {
      const found = results[i];
      if (process.env.SWEEP_TRACE) console.log(`${c.name}: ${found.length === 0 ? "as it should" : found.join("; ")}`);
      const marks = (c.row.known ?? []).filter((k) => !k.modes || k.modes.includes(c.mode));
      for (const k of marks) {
        if (found.some((f) => k.finding.test(f))) known.push(`${c.name}: ${k.note}`);
        else if (!k.maybe) problems.push(`${c.name}: marked as a known fault (${k.note}) but it no longer shows: lift the mark`);
      }
      const rest = found.filter((f) => !marks.some((k) => k.finding.test(f)));
      if (rest.length > 0) problems.push(`${c.name}: ${rest.join("; ")}`);
    });
    if (known.length > 0) console.log(`Known faults, being mended:\n  ${known.join("\n  ")}`);
    expect(problems).toEqual([]);
  }, 1_800_000);
});
