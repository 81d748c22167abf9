// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PlaylistShareDialog } from "./PlaylistShareDialog";
import { json, stubFetch, type Answerer, type SentRequest } from "./test-helpers";

let handler: Answerer;
let requests: SentRequest[];
const LINK = { url: "https://www.sonvex.test/playlist-share/tok", allow_download: true, is_public: false, pin: null, view_count: 1 };

beforeEach(() => {
  requests = stubFetch((method, url, body) => handler(method, url, body));
});
afterEach(() => cleanup());

const open = () => render(<PlaylistShareDialog playlistId="p1" playlistName="" onClose={() => {}} />);

describe("PlaylistShareDialog", () => {
  it.each([
    ["a failure answer", () => json(403, { error: "Only the owner can share this playlist." }), "Only the owner can share this playlist."],
    ["a failure without a text", () => json(500, {}), "Could not load."],
    ["no connection", () => Promise.reject(new TypeError("Failed to fetch")), "Could not load. Check your connection."],
  ])("loading: %s", async (_what, answer, text) => {
    handler = answer;
    open();
    await screen.findByText(text);
    expect(screen.getByText("Untitled")).toBeTruthy();
    // A link may exist: nothing offers to make one until it is known.
    expect(screen.queryByRole("button", { name: "Generate link" })).toBeNull();
    expect(screen.queryByText("Nobody yet.")).toBeNull();
    handler = () => json(200, { share: LINK, people: [] });
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await screen.findByText(LINK.url);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("generating when a link already exists (409) shows the existing link and no error", async () => {
    let exists = false;
    handler = (method, url) => {
      if (method === "GET") return json(200, { share: exists ? LINK : null, people: [] });
      exists = true;
      return json(409, { error: "This playlist has a link already." });
    };
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Generate link" }));
    await screen.findByText(LINK.url);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("1 view")).toBeTruthy();
    expect(requests.find((r) => r.method === "POST")!.body).toEqual({ playlist_id: "p1", allow_download: true, is_public: false, pin: null });
  });

  it("a PIN typed and then Make public: the PIN goes, Save sends the public link", async () => {
    handler = (method) => (method === "GET" ? json(200, { share: LINK, people: [] }) : json(200, { share: { ...LINK, is_public: true } }));
    open();
    await screen.findByText(LINK.url);
    fireEvent.click(screen.getByRole("switch", { name: "Require PIN" }));
    fireEvent.change(screen.getByPlaceholderText("0000"), { target: { value: "4321" } });
    expect(screen.getByText("Adding a PIN only affects new people clicking the link.")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Make public" }));
    expect(screen.queryByPlaceholderText("0000")).toBeNull();
    expect(screen.getByText("You have unsaved changes. Press Save at the top to apply them.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Saved.");
    expect(requests.find((r) => r.method === "PATCH")).toEqual({ method: "PATCH", url: "/api/playlists/p1/link", body: { allow_download: true, is_public: true, pin: null } });
  });

  it("shares with a user by name and lists the people; removing one asks first", async () => {
    const people = [{ user_id: "u2", username: "bob", display_name: null, avatar_url: null, role: "editor" }];
    let shared = false;
    handler = (method, url) => {
      if (method === "GET") return json(200, { share: LINK, people: shared ? people : [] });
      if (url.endsWith("/collaborators")) {
        shared = true;
        return json(201, {});
      }
      return json(200, {});
    };
    open();
    await screen.findByText("Nobody yet.");
    fireEvent.change(screen.getByPlaceholderText("Username"), { target: { value: "  @bob " } });
    fireEvent.click(screen.getByRole("button", { name: "Share" }));
    await screen.findByText("Shared with @bob. They have been notified.");
    expect(requests.find((r) => r.method === "POST")!.body).toEqual({ username: "bob" });
    await screen.findByText("@bob");
    expect(screen.getByText("Editor")).toBeTruthy();

    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(confirm).toHaveBeenLastCalledWith("Remove @bob? Their saved copy is deleted from their library and they lose access completely.");
    expect(requests.some((r) => r.method === "DELETE")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(screen.queryByText("@bob")).toBeNull());
    expect(requests.find((r) => r.method === "DELETE")!.url).toBe("/api/playlists/p1/people/u2");
  });
});
