// The equaliser's gains, the review of folder-sync uploads over a fake
// backend client, deletions through the site and the bug report's mail.
import { describe, expect, it } from "vitest";
import { fakeClient, filterValue, type Query } from "@/features/upload/fake-client";
import { bugReportBody, bugReportUrl, customGainsFor, deleteFailureText, deleteTracks, findReviewTracks, gainFromPointer, knobFraction, stepGain } from "./settings";

describe("equaliser gains", () => {
  it.each([
    ["the very top", 0, 12],
    ["the very bottom", 140, -12],
    ["above the slider", -50, 12],
    ["the middle", 70, 0],
    ["3 % above the middle", 70 - 0.03 * 140, 0],
    ["3 % below the middle", 70 + 0.03 * 140, 0],
    ["5 % above the middle", 70 - 0.05 * 140, 1],
    ["a quarter from the top", 35, 6],
    ["a third from the top", 140 / 3, 4],
    ["just off a half step", 70 - (3.3 / 24) * 140, 3.5],
  ])("a pointer at %s sets %d dB", (_, y, gain) => {
    expect(gainFromPointer(100 + y, 100, 140)).toBe(gain);
  });

  it.each([
    [11.5, 1, 12],
    [12, 1, 12],
    [-11.5, -1, -12],
    [0, -1, -1],
  ])("the arrow keys move %d by %d to %d", (from, delta, to) => {
    expect(stepGain(from, delta)).toBe(to);
  });

  it("places the knob from the top", () => {
    expect([12, 0, -12, 6].map(knobFraction)).toEqual([0, 0.5, 1, 0.25]);
  });

  it("an unchanged band of the custom gains changes nothing; any other change becomes the custom gains", () => {
    expect(customGainsFor([1, 2, 3, 4, 5], 2, 3, "custom")).toBeNull();
    expect(customGainsFor([6, 4, 0, -1, -1], 2, 0, "bass-boost")).toEqual([6, 4, 0, -1, -1]);
    expect(customGainsFor([1, 2, 3, 4, 5], 4, -2.5, "custom")).toEqual([1, 2, 3, 4, -2.5]);
  });
});

const U = "11111111-1111-4111-8111-111111111111";
const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const T0 = Date.parse("2026-02-01T12:00:00.000Z");
const at = (ms: number) => new Date(T0 + ms).toISOString();

describe("review of folder-sync uploads", () => {
  // The user's tracks as the backend holds them.
  const rows = [
    { id: id(1), title: "By id", artist: "A", original_filename: "one.mp3", file_size: 10, created_at: at(0) },
    { id: id(2), title: "By name", artist: null, original_filename: "two.mp3", file_size: 20, created_at: at(5_000) },
    { id: id(3), title: "Same name, other size", artist: null, original_filename: "three.mp3", file_size: 31, created_at: at(6_000) },
    { id: id(4), title: "Ten minutes after", artist: null, original_filename: "x.mp3", file_size: 1, created_at: at(5_000 + 600_000) },
    { id: id(5), title: "A minute before", artist: null, original_filename: "y.mp3", file_size: 1, created_at: at(-60_000) },
    { id: id(6), title: "Too late", artist: null, original_filename: "z.mp3", file_size: 1, created_at: at(5_000 + 600_001) },
    { id: id(7), title: "Too early", artist: null, original_filename: "w.mp3", file_size: 1, created_at: at(-60_001) },
  ];
  const answer = (q: Query) => {
    const f = q.filters;
    let out = rows;
    for (const [op, col, v] of f) {
      if (op === "in") out = out.filter((r) => (v as unknown[]).includes(r[col as keyof typeof r]));
      if (op === "gte") out = out.filter((r) => r.created_at >= (v as string));
      if (op === "lte") out = out.filter((r) => r.created_at <= (v as string));
    }
    return { data: out, error: null };
  };

  it("finds tracks by id, by name and exact size, and those uploaded around them, newest first", async () => {
    const fake = fakeClient({ user: U, query: answer });
    const found = await findReviewTracks(fake.client, U, [
      { path: "/m/one.mp3", name: "one.mp3", size: 10, trackId: id(1) },
      { path: "/m/two.mp3", name: "two.mp3", size: 20, trackId: null },
      { path: "/m/three.mp3", name: "three.mp3", size: 30, trackId: null },
    ]);
    expect(found.map((t) => [t.title, t.path])).toEqual([
      ["Ten minutes after", null],
      ["Same name, other size", null],
      ["By name", "/m/two.mp3"],
      ["By id", "/m/one.mp3"],
      ["A minute before", null],
    ]);
    for (const q of fake.queries) {
      expect(q.columns).toBe("id, title, artist, original_filename, file_size, created_at");
      expect(filterValue(q, "user_id")).toBe(U);
    }
  });

  it("reads ids in batches of 100 and names in batches of 50", async () => {
    const fake = fakeClient({ user: U, query: () => ({ data: [], error: null }) });
    const imported = Array.from({ length: 230 }, (_, i) => ({ path: `/m/${i}`, name: `${i % 120}.mp3`, size: 1, trackId: i < 150 ? id(i) : null }));
    expect(await findReviewTracks(fake.client, U, imported)).toEqual([]);
    expect(fake.queries.map((q) => [q.filters[1][1], (q.filters[1][2] as unknown[]).length])).toEqual([
      ["id", 100],
      ["id", 50],
      ["original_filename", 50],
      ["original_filename", 30],
    ]);
  });

  it("a failed read is an error", async () => {
    const fake = fakeClient({ user: U, query: () => ({ data: null, error: { message: "JWT expired" } }) });
    await expect(findReviewTracks(fake.client, U, [{ path: "/a", name: "a", size: 1, trackId: id(1) }])).rejects.toThrow("JWT expired");
  });

  it("deletes in order; a 404 is gone already, another answer or no answer is a failure", async () => {
    const seen: string[] = [];
    const steps: number[] = [];
    const statuses: Record<string, number> = { [id(1)]: 200, [id(2)]: 404, [id(3)]: 500 };
    const deleted = await deleteTracks(
      [id(1), id(2), id(3), id(4)],
      async (url, init) => {
        seen.push(`${init.method} ${url}`);
        if (url.endsWith(id(4))) throw new TypeError("Failed to fetch");
        return new Response(null, { status: statuses[url.split("/").pop()!] });
      },
      (done) => steps.push(done),
    );
    expect(seen).toEqual([id(1), id(2), id(3), id(4)].map((t) => `DELETE /api/tracks/${t}`));
    expect([...deleted]).toEqual([id(1), id(2)]);
    expect(steps).toEqual([1, 2, 3, 4]);
    expect(deleteFailureText(2)).toBe("2 tracks couldn't be deleted. Try again.");
    expect(deleteFailureText(1)).toBe("1 track couldn't be deleted. Try again.");
  });
});

describe("bug report", () => {
  it("describes the program and the computer", () => {
    expect(bugReportBody("0.1.8", { os: "Debian GNU/Linux", os_version: "12", model: "ThinkPad T14", arch: "x86_64" }, "UA")).toBe(
      "What happened?\n\n\nWhat did you expect?\n\n\n—\nApp: Sonvex desktop 0.1.8\nOS: Debian GNU/Linux 12\nDevice: ThinkPad T14 (x86_64)",
    );
  });

  it("falls back to the user agent and unknown without device information", () => {
    const body = bugReportBody("unknown", null, "Mozilla/5.0 (X11; Linux x86_64)");
    expect(body.split("\n").slice(-3)).toEqual(["App: Sonvex desktop unknown", "OS: Mozilla/5.0 (X11; Linux x86_64)", "Device: unknown (unknown)"]);
    expect(bugReportBody("1", { os: "Linux", os_version: "", model: "", arch: "aarch64" }, "UA").split("\n").slice(-2)).toEqual([
      "OS: Linux",
      "Device: unknown (aarch64)",
    ]);
  });

  it("addresses the support mail with the subject and body encoded", () => {
    const url = bugReportUrl("support@example.test", "0.1.8", "a b\n&c");
    expect(url).toBe("mailto:support@example.test?subject=Bug%20report%20%E2%80%94%20Sonvex%20desktop%200.1.8&body=a%20b%0A%26c");
  });
});
