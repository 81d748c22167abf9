// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const update = vi.hoisted(() => vi.fn(async (_values: unknown) => ({ error: null })));
// What the read of the stored description answers; each test may replace it.
const readDescription = vi.hoisted(() => ({ answer: (): Promise<unknown> => Promise.resolve({ data: { description: "" }, error: null }) }));
vi.mock("@/lib/backend/client", () => ({
  getBackendClient: () => ({
    from: () => ({
      select: () => ({ eq: () => ({ maybeSingle: () => readDescription.answer() }) }),
      update: (values: unknown) => ({ eq: () => update(values) }),
    }),
  }),
}));

import { PlaylistEditorDialog } from "./PlaylistEditorDialog";

type Handler = (method: string, url: string) => Response;
let handler: Handler;
let requests: { method: string; url: string }[] = [];
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

beforeEach(() => {
  readDescription.answer = () => Promise.resolve({ data: { description: "" }, error: null });
  requests = [];
  update.mockClear();
  globalThis.fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const method = init?.method ?? "GET";
    requests.push({ method, url: String(input) });
    return handler(method, String(input));
  }) as typeof fetch;
  URL.createObjectURL = () => "blob:cover";
  URL.revokeObjectURL = () => {};
});
afterEach(() => cleanup());

const picture = (size = 10, type = "image/png") => {
  const f = new File([new Uint8Array(1)], "c.png", { type });
  Object.defineProperty(f, "size", { value: size });
  return f;
};

// Opens the editor on "Old name" with the rename stored by the site and the
// description's write failing with `message`, and types the new name.
async function renameWhileTheDescriptionFails(message: string) {
  handler = (method, url) => (method === "PATCH" && url === "/api/playlists/p1" ? json(200, { playlist: { id: "p1", name: "New name" } }) : json(404, {}));
  update.mockImplementationOnce(async () => ({ error: { message } }) as never);
  const onSaved = vi.fn();
  const onClose = vi.fn();
  render(<PlaylistEditorDialog playlist={{ id: "p1", name: "Old name", cover_art_path: null }} onClose={onClose} onSaved={onSaved} />);
  const name = await screen.findByPlaceholderText("My playlist");
  await waitFor(() => expect((screen.getByPlaceholderText("Optional") as HTMLTextAreaElement).disabled).toBe(false));
  fireEvent.change(name, { target: { value: "New name" } });
  return { onSaved, onClose };
}

describe("PlaylistEditorDialog", () => {
  it("keeps the dialog open with the error when the cover is refused, and does not create the playlist twice", async () => {
    let coverOk = false;
    handler = (method, url) => {
      if (method === "POST" && url === "/api/playlists") return json(201, { playlist: { id: "p1", created_at: "2026-01-01T00:00:00.000Z" } });
      if (url.endsWith("/cover")) return coverOk ? json(200, { cover_art_path: "u/p1.png" }) : json(500, { error: "Storage is full." });
      return json(404, {});
    };
    const onSaved = vi.fn();
    const onClose = vi.fn();
    render(<PlaylistEditorDialog onClose={onClose} onSaved={onSaved} />);
    fireEvent.change(await screen.findByPlaceholderText("My playlist"), { target: { value: "Mix" } });
    fireEvent.change(screen.getByTestId("cover-picker"), { target: { files: [picture()] } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await screen.findByText("Storage is full.");
    expect(onSaved).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();

    coverOk = true;
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
    expect(onSaved.mock.calls[0][0]).toMatchObject({ id: "p1", name: "Mix", cover_art_path: "u/p1.png", created_at: "2026-01-01T00:00:00.000Z" });
    expect(requests.filter((r) => r.method === "POST" && r.url === "/api/playlists")).toHaveLength(1);
    expect(onClose).toHaveBeenCalled();
  });

  it("after a stored rename and a failed description, says what did not happen, and a retry renames no more", async () => {
    const { onSaved } = await renameWhileTheDescriptionFails("TypeError: Failed to fetch");
    fireEvent.change(screen.getByPlaceholderText("Optional"), { target: { value: "For the road" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't save the description. Please try again.");
    expect(onSaved).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
    expect(onSaved.mock.calls[0][0]).toMatchObject({ id: "p1", name: "New name", description: "For the road" });
    expect(requests.filter((r) => r.method === "PATCH")).toHaveLength(1);
  });

  it("Cancel after a stored rename whose description step failed reports the new name", async () => {
    const { onSaved, onClose } = await renameWhileTheDescriptionFails("Internal Server Error");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByRole("alert");
    expect(screen.queryByText("Internal Server Error")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(onSaved.mock.calls[0][0]).toEqual({ id: "p1", name: "New name", cover_art_path: null });
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    ["a file that is not a picture", picture(10, "text/plain"), "Cover must be an image."],
    ["a picture of 8 MB and one byte", picture(8_388_609), "Image too large. Max 8 MB."],
    ["a picture that covers cannot be", picture(10, "image/bmp"), "Covers can be JPEG, PNG, WebP or GIF pictures."],
  ])("refuses %s", async (_what, file, text) => {
    handler = () => json(404, {});
    render(<PlaylistEditorDialog onClose={() => {}} onSaved={() => {}} />);
    fireEvent.change(await screen.findByTestId("cover-picker"), { target: { files: [file] } });
    await screen.findByText(text);
  });

  it("shows a refused rename and keeps the dialog", async () => {
    handler = (method) => (method === "PATCH" ? json(409, { error: "Pick another name." }) : json(404, {}));
    const onSaved = vi.fn();
    render(<PlaylistEditorDialog playlist={{ id: "p1", name: "Old", cover_art_path: null }} onClose={() => {}} onSaved={onSaved} />);
    fireEvent.change(await screen.findByPlaceholderText("My playlist"), { target: { value: "New" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Pick another name.");
    expect(onSaved).not.toHaveBeenCalled();
    expect(update).not.toHaveBeenCalled();
  });

  // The description field is written only once it was read: a rename saved
  // while the read failed or is still on its way leaves the stored text.
  it.each([
    ["the read was refused", () => Promise.resolve({ data: null, error: { message: "500" } }), true],
    ["the read could not be sent", () => Promise.reject(new TypeError("Failed to fetch")), true],
    ["the read has not come back", () => new Promise<never>(() => {}), false],
  ])("a rename keeps the stored description when %s", async (_what, answer, failed) => {
    readDescription.answer = answer;
    handler = (method) => (method === "PATCH" ? json(200, { ok: true }) : json(404, {}));
    const onSaved = vi.fn();
    const onClose = vi.fn();
    render(<PlaylistEditorDialog playlist={{ id: "p1", name: "Old", cover_art_path: null }} onClose={onClose} onSaved={onSaved} />);
    const box = (await screen.findByPlaceholderText("Optional")) as HTMLTextAreaElement;
    if (failed) expect((await screen.findByRole("alert")).textContent).toBe("Couldn't load the description. Saving leaves it as it is.");
    else expect(screen.queryByRole("alert")).toBeNull();
    // Nothing can be typed over a text that is not there.
    expect(box.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("My playlist"), { target: { value: "New" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(requests).toEqual([{ method: "PATCH", url: "/api/playlists/p1" }]);
    expect(update).not.toHaveBeenCalled();
    expect(onSaved.mock.calls[0][0]).toEqual({ id: "p1", name: "New", cover_art_path: null });
  });

  it("writes the description it read, as edited", async () => {
    readDescription.answer = () => Promise.resolve({ data: { description: "Long drive" }, error: null });
    handler = () => json(404, {});
    const onClose = vi.fn();
    render(<PlaylistEditorDialog playlist={{ id: "p1", name: "Old", cover_art_path: null }} onClose={onClose} onSaved={() => {}} />);
    const box = (await screen.findByPlaceholderText("Optional")) as HTMLTextAreaElement;
    await waitFor(() => expect(box.value).toBe("Long drive"));
    expect(box.disabled).toBe(false);
    fireEvent.change(box, { target: { value: "  Longer drive " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(update.mock.calls).toEqual([[{ description: "Longer drive" }]]);
    expect(requests).toEqual([]);
  });
});
