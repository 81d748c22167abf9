// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const copy = vi.hoisted(() => vi.fn(async (_source: unknown) => "own-copy"));
vi.mock("./encrypted-copy", () => ({ saveEncryptedCopy: copy }));

import { AddToPlaylistDialog } from "./AddToPlaylistDialog";

let addStatus = 201;
let requests: { method: string; url: string; body: unknown }[] = [];
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

beforeEach(() => {
  requests = [];
  copy.mockClear();
  globalThis.fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const method = init?.method ?? "GET";
    const body = typeof init?.body === "string" ? JSON.parse(init.body) : undefined;
    requests.push({ method, url: String(input), body });
    if (method === "GET") return json(200, { playlists: [{ id: "p1", name: "Road trip" }] });
    return json(addStatus, addStatus < 300 ? { added: 1 } : { error: "Nope." });
  }) as typeof fetch;
});
afterEach(() => cleanup());

const source = { id: "t9", title: "Theirs", artist: null, album: null, format: "WAV", duration: 3, bitrate: null, cover_art_path: null };

describe("AddToPlaylistDialog", () => {
  it.each([
    ["added", 201, true],
    ["already there (409)", 409, true],
    ["refused otherwise", 403, false],
  ])("%s", async (_what, status, done) => {
    addStatus = status;
    const onClose = vi.fn();
    render(<AddToPlaylistDialog trackId="t1" trackTitle="Song" sourcePlaylistId="src" onClose={onClose} />);
    const choice = await screen.findByRole("button", { name: "Road trip" });
    fireEvent.click(choice);
    if (done) {
      await screen.findByLabelText("Added");
      await vi.waitFor(() => expect(onClose).toHaveBeenCalledTimes(1), { timeout: 5000 });
    } else {
      // The refusal is said, and nothing is marked.
      expect((await screen.findByRole("alert")).textContent).toBe("Couldn't add the track to “Road trip”. Nope.");
      await vi.waitFor(() => expect((choice as HTMLButtonElement).disabled).toBe(false));
      expect(screen.queryByLabelText("Added")).toBeNull();
      expect(onClose).not.toHaveBeenCalled();
    }
    expect(requests.find((r) => r.method === "POST")!.body).toEqual({ track_id: "t1", source_playlist_id: "src" });
  });

  it("adds the user's own encrypted copy of another member's encrypted track", async () => {
    addStatus = 201;
    render(<AddToPlaylistDialog trackId="t9" trackTitle="Theirs" sourcePlaylistId="src" encryptedSource={source} onClose={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Road trip" }));
    await screen.findByLabelText("Added");
    expect(copy).toHaveBeenCalledWith(source);
    expect(requests.find((r) => r.method === "POST")!.body).toEqual({ track_id: "own-copy" });
  });
});
