import { describe, expect, it } from "vitest";
import {
  addOutcome,
  addOutcomeText,
  deleteFailureText,
  filterRows,
  invitationBody,
  invitations,
  isCurrentRow,
  notifiedShares,
  restoreRow,
  rowClick,
  sharerLabel,
  sortRows,
  withoutRow,
  type LibraryRow,
} from "./library";

let n = 0;
const row = (over: Partial<LibraryRow>): LibraryRow => ({
  id: `r${n++}`,
  title: null,
  artist: null,
  album: null,
  year: null,
  duration: null,
  bitrate: null,
  bpm: null,
  format: null,
  file_size: null,
  storage_path: "u/x.mp3",
  cover_art_path: null,
  original_filename: null,
  encryption_version: null,
  web_storage_path: null,
  is_public: false,
  view_count: 0,
  download_count: 0,
  created_at: "2024-01-01T00:00:00Z",
  ...over,
});

// Loaded newest first, as the page loads them.
const rows = [
  row({ id: "zoe", title: "zoë", artist: "Émile", duration: 200, bpm: 90, created_at: "2024-05-05T00:00:00Z" }),
  row({ id: "apple", title: "Apple", artist: "bob", duration: null, bpm: 128, created_at: "2024-05-04T00:00:00Z" }),
  row({ id: "none", title: null, artist: null, duration: 30, bpm: null, created_at: "2024-05-03T00:00:00Z" }),
  row({ id: "eclair", title: "éclair", artist: "Zed", duration: 200, bpm: 128, created_at: "2024-05-02T00:00:00Z" }),
  row({ id: "banana", title: "banana", artist: "ada", duration: 45, bpm: 90, created_at: "2024-05-01T00:00:00Z" }),
];
const ids = (list: LibraryRow[]) => list.map((r) => r.id);

describe("sorting", () => {
  it("orders by each key, with missing values as empty or 0 and ties in loaded order", () => {
    const cases: [string, string[]][] = [
      ["date_desc", ["zoe", "apple", "none", "eclair", "banana"]],
      ["date_asc", ["banana", "eclair", "none", "apple", "zoe"]],
      // Locale order: accents and case do not push a title to the end.
      ["title", ["none", "Apple", "banana", "éclair", "zoë"].map((t) => rows.find((r) => (r.title ?? "none") === t)!.id)],
      ["artist", ["none", "banana", "apple", "zoe", "eclair"]],
      // 200 twice: zoe before eclair, as loaded.
      ["duration", ["apple", "none", "banana", "zoe", "eclair"]],
      // 128 twice (apple, eclair) and 90 twice (zoe, banana) keep loaded order.
      ["bpm", ["apple", "eclair", "zoe", "banana", "none"]],
      ["no-such-key", ["zoe", "apple", "none", "eclair", "banana"]],
    ];
    for (const [key, want] of cases) expect([key, ids(sortRows(rows, key))]).toEqual([key, want]);
  });

  it("leaves the loaded rows as they were", () => {
    sortRows(rows, "title");
    expect(ids(rows)).toEqual(["zoe", "apple", "none", "eclair", "banana"]);
  });
});

describe("filtering", () => {
  it("matches the trimmed text in title or artist, case aside, never the album", () => {
    const withAlbum = [...rows, row({ id: "album-only", title: "Other", artist: "X", album: "Banana Split" })];
    const cases: [string, string[]][] = [
      ["", ids(withAlbum)],
      ["   ", ids(withAlbum)],
      ["  BAN ", ["banana"]],
      ["émi", ["zoe"]],
      ["ZOË", ["zoe"]],
      ["b", ["apple", "banana"]],
      ["nothing", []],
    ];
    for (const [q, want] of cases) expect([q, ids(filterRows(withAlbum, q))]).toEqual([q, want]);
  });
});

describe("the current row", () => {
  it("is the queue item at the current index of the library's own queue", () => {
    const queue = [{ id: "apple" }, { id: "zoe" }] as never[];
    expect(isCurrentRow("zoe", { queueSource: "tracks", currentIndex: 1, queue })).toBe(true);
    expect(isCurrentRow("apple", { queueSource: "tracks", currentIndex: 1, queue })).toBe(false);
    expect(isCurrentRow("zoe", { queueSource: "home", currentIndex: 1, queue })).toBe(false);
    expect(isCurrentRow("zoe", { queueSource: "tracks", currentIndex: null, queue })).toBe(false);
  });
});

describe("a click on a row", () => {
  it("with Ctrl toggles the selection without playing; without it clears the selection and plays", () => {
    let sel = rowClick(new Set(), "a", true);
    expect(sel).toEqual({ selection: new Set(["a"]), play: false });
    sel = rowClick(sel.selection, "b", true);
    expect(sel.selection).toEqual(new Set(["a", "b"]));
    expect(rowClick(sel.selection, "a", true).selection).toEqual(new Set(["b"]));
    expect(rowClick(sel.selection, "c", false)).toEqual({ selection: new Set(), play: true });
  });
});

describe("a refused delete", () => {
  it("puts the row back where it stood, once", () => {
    const gone = withoutRow(rows, "none");
    expect(ids(restoreRow(gone, rows[2], rows))).toEqual(ids(rows));
    // Its neighbour went meanwhile too.
    const both = withoutRow(gone, "eclair");
    expect(ids(restoreRow(both, rows[2], rows))).toEqual(["zoe", "apple", "none", "banana"]);
    expect(ids(restoreRow(rows, rows[2], rows))).toEqual(ids(rows));
    expect(ids(restoreRow(withoutRow(rows, "banana"), rows[4], rows))).toEqual(ids(rows));
  });

  it("alerts the site's error, else the status", () => {
    expect(deleteFailureText(500, {})).toBe("Delete failed: 500");
    expect(deleteFailureText(502, null)).toBe("Delete failed: 502");
    expect(deleteFailureText(403, { error: "Not yours." })).toBe("Delete failed: Not yours.");
    expect(deleteFailureText(500, { error: "" })).toBe("Delete failed: 500");
    expect(deleteFailureText(500, { error: "Internal Server Error" })).toBe("Delete failed: 500");
  });
});

describe("shared with you", () => {
  it("names the sharer by username, else display name, else Someone", () => {
    expect(sharerLabel({ owner_username: "ana", owner_display_name: "Ana" })).toBe("@ana");
    expect(sharerLabel({ owner_username: null, owner_display_name: "Ana" })).toBe("Ana");
    expect(sharerLabel({ owner_username: "", owner_display_name: "" })).toBe("Someone");
  });

  it("shows one invitation per pending share, with the newest notification's texts, in the pending answer's order", () => {
    const note = (id: string, share: string | null, at: string, title: string) => ({
      id,
      title,
      body: "b",
      metadata: share === null ? {} : { track_share_id: share },
      created_at: at,
    });
    const byShare = notifiedShares([
      note("n1", "s1", "2024-01-01T00:00:00Z", "old s1"),
      note("n2", "s1", "2024-01-03T00:00:00Z", "new s1"),
      note("n3", "s2", "2024-01-02T00:00:00Z", "s2"),
      note("n4", null, "2024-01-04T00:00:00Z", "no share"),
      note("n5", "s3", "2024-01-02T00:00:00Z", "answered"),
    ]);
    expect([...byShare.keys()].sort()).toEqual(["s1", "s2", "s3"]);
    expect(invitations(byShare, ["s2", "s1"]).map((i) => [i.share_id, i.notification_id, i.title])).toEqual([
      ["s2", "n3", "s2"],
      ["s1", "n2", "new s1"],
    ]);
  });

  it("tells that the track plays in this app", () => {
    expect(invitationBody("Ana shared a track. It plays in the Sonvex iOS app. plays in the Sonvex iOS app")).toBe(
      "Ana shared a track. It plays in the Sonvex app. plays in the Sonvex iOS app",
    );
  });
});

describe("adding several tracks to a playlist", () => {
  it("names each refused addition with the site's reason", () => {
    const tracks = [{ title: "One" }, { title: null }, { title: "Three" }, { title: "Four" }];
    const o = addOutcome(tracks, [
      { ok: true, status: 201, error: null },
      { ok: false, status: 403, error: "You can't add to this playlist." },
      { ok: false, status: 409, error: "Already there." },
      { unreachable: true },
    ]);
    expect(o).toEqual({
      added: 2,
      refused: [
        { title: "Untitled", reason: "You can't add to this playlist." },
        { title: "Four", reason: "Couldn't reach Sonvex. Check your connection." },
      ],
    });
    expect(addOutcomeText(o)).toBe("Added 2 tracks. Not added: “Untitled” (You can't add to this playlist.), “Four” (Couldn't reach Sonvex. Check your connection.).");
    expect(addOutcomeText({ added: 1, refused: [] })).toBe("Added 1 track.");
    expect(addOutcomeText(addOutcome([{ title: "X" }], [{ ok: false, status: 500, error: null }]))).toBe("Not added: “X” (error 500).");
  });
});
