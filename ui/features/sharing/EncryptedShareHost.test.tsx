// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const grants = vi.hoisted(() => ({ requestGrantSync: vi.fn(async () => {}), enableWebPlayback: vi.fn(async () => {}), disableWebPlayback: vi.fn(async () => {}) }));
vi.mock("@/features/grants", () => grants);
const refresh = vi.hoisted(() => vi.fn());
vi.mock("@/lib/router", () => ({ useAppRouter: () => ({ refresh, push: vi.fn() }) }));

import { EncryptedShareHost, closeEncryptedShare, openEncryptedShare } from "./EncryptedShareHost";
import { sourceLabel } from "./EncryptedShareClient";
import { json, stubFetch, type Answerer, type SentRequest } from "./test-helpers";

let handler: Answerer;
let requests: SentRequest[];
const LINK: { url: string; allow_download: boolean; pin: string | null; expires_at: string | null; view_count: number } = { url: "https://www.sonvex.test/share/tok", allow_download: true, pin: null, expires_at: null, view_count: 1 };
const TRACK: { id: string; title: string; storage_path: string; encryption_version: number; web_storage_path: string | null } = { id: "t1", title: "Secret", storage_path: "u/t1.svxe", encryption_version: 1, web_storage_path: null };
const sent = (method: string) => requests.filter((r) => r.method === method);

beforeEach(() => {
  grants.enableWebPlayback.mockClear();
  grants.disableWebPlayback.mockClear();
  requests = stubFetch((method, url, body) => handler(method, url, body));
});
afterEach(() => {
  act(() => closeEncryptedShare());
  cleanup();
  vi.restoreAllMocks();
});

async function opened(track = TRACK, onWebLink?: () => void) {
  render(<EncryptedShareHost />);
  act(() => openEncryptedShare(track, onWebLink));
  await screen.findByText("Share with user");
}

describe("the encrypted link's form", () => {
  it("blocks a PIN of fewer than 4 digits, keeps digits only and at most 4, and creates with the defaults", async () => {
    let link: typeof LINK | null = null;
    handler = (method, _url, body) => {
      if (method === "POST") {
        link = { ...LINK, pin: (body as { pin: string | null }).pin };
        return json(201, { share: link });
      }
      return json(200, { share: link, people: [] });
    };
    await opened();
    fireEvent.click(screen.getByRole("switch", { name: "Require PIN" }));
    const pin = screen.getByPlaceholderText("0000") as HTMLInputElement;
    fireEvent.change(pin, { target: { value: "1a2" } });
    expect(pin.value).toBe("12");
    fireEvent.click(screen.getByRole("button", { name: "Create encrypted link" }));
    await screen.findByText("PIN must be 4 digits.");
    expect(sent("POST")).toEqual([]);
    fireEvent.change(pin, { target: { value: "123456" } });
    expect(pin.value).toBe("1234");
    // Off again: the PIN goes, and the defaults are sent.
    fireEvent.click(screen.getByRole("switch", { name: "Require PIN" }));
    fireEvent.click(screen.getByRole("button", { name: "Create encrypted link" }));
    await screen.findByText(LINK.url);
    expect(sent("POST")[0].body).toEqual({ allow_download: true, pin: null, expires_in: "never" });
    expect(screen.getByText("1 view")).toBeTruthy();
  });

  it("saves only with changes; Keep current sends no expiry; a deleted link starts again from the defaults", async () => {
    let link: typeof LINK | null = { ...LINK, allow_download: false, pin: "0420" };
    handler = (method, _url, body) => {
      if (method === "PATCH") return json(200, { share: { ...link, ...(body as object) } });
      if (method === "DELETE") {
        link = null;
        return json(200, { deleted: true });
      }
      return json(200, { share: link, people: [] });
    };
    await opened();
    await screen.findByText(LINK.url);
    const save = screen.getByRole("button", { name: "Save" });
    expect((save as HTMLButtonElement).disabled).toBe(true);
    const expiry = screen.getByRole("combobox", { name: "Expires" });
    fireEvent.change(expiry, { target: { value: "7d" } });
    expect(screen.getByText("You have unsaved changes. Press Save at the top to apply them.")).toBeTruthy();
    fireEvent.change(expiry, { target: { value: "" } });
    expect(screen.queryByText("You have unsaved changes. Press Save at the top to apply them.")).toBeNull();
    expect((save as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("switch", { name: "Allow downloads" }));
    fireEvent.click(save);
    await screen.findByText("Saved.");
    expect(sent("PATCH")[0].body).toEqual({ allow_download: true, pin: "0420" });

    vi.spyOn(window, "confirm").mockReturnValue(true);
    fireEvent.click(screen.getByRole("button", { name: "Delete link" }));
    await screen.findByRole("button", { name: "Create encrypted link" });
    expect(screen.getByRole("switch", { name: "Allow downloads" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("switch", { name: "Require PIN" }).getAttribute("aria-checked")).toBe("false");
    expect((screen.getByRole("combobox", { name: "Expires" }) as HTMLSelectElement).value).toBe("never");
  });

  it("shows a failed load's message and behaves as for a track without a link", async () => {
    handler = () => Promise.reject(new TypeError("Failed to fetch"));
    await opened();
    await screen.findByText("Something went wrong. Check your connection.");
    expect(screen.getByText("Nobody yet.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Create encrypted link" })).toBeTruthy();
  });
});

describe("people", () => {
  it("are invited by name with one leading @ dropped, and '@' alone sends nothing", async () => {
    handler = (method) => (method === "POST" ? json(201, { person: {} }) : json(200, { share: null, people: [] }));
    await opened();
    const field = screen.getByPlaceholderText("Username");
    fireEvent.change(field, { target: { value: "@" } });
    fireEvent.submit(field.closest("form")!);
    expect(sent("POST")).toEqual([]);
    fireEvent.change(field, { target: { value: " @bob " } });
    fireEvent.submit(field.closest("form")!);
    await screen.findByText("Invite sent to @bob. It's added once they accept.");
    expect(sent("POST")[0]).toMatchObject({ url: "/api/tracks/t1/people", body: { username: "bob" } });
    expect((field as HTMLInputElement).value).toBe("");
    await waitFor(() => expect(grants.requestGrantSync).toHaveBeenCalled());
  });

  it("keep the typed name and show the refusal under the form", async () => {
    handler = (method) => (method === "POST" ? json(404, { error: "No Sonvex user has that username." }) : json(200, { share: null, people: [] }));
    await opened();
    const field = screen.getByPlaceholderText("Username");
    fireEvent.change(field, { target: { value: "nobody" } });
    fireEvent.submit(field.closest("form")!);
    await screen.findByText("No Sonvex user has that username.");
    expect((field as HTMLInputElement).value).toBe("nobody");
  });

  it.each([
    ["invited", "Invited, hasn't accepted yet"],
    ["ready", "Can listen"],
    ["needs_key", "Unlocks when they set up encryption"],
    ["pending", "Unlocking…"],
    ["owner", "Shared by you"],
  ])("source %s reads %j", (source, label) => expect(sourceLabel(source)).toBe(label));
});

describe("web playback", () => {
  it("turning it off and cancelling changes nothing and sends nothing", async () => {
    handler = () => json(200, { share: null, people: [] });
    await opened({ ...TRACK, web_storage_path: "u/web/t1.mp3" });
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    fireEvent.click(screen.getByRole("switch", { name: "Web playback" }));
    expect(confirm.mock.calls[0][0]).toBe(
      "Turn off web playback?\n\nThe unencrypted copy of “Secret” is deleted. Web playback and share links for it stop working. It stays encrypted and playable in the app.",
    );
    expect(grants.disableWebPlayback).not.toHaveBeenCalled();
    expect(screen.getByRole("switch", { name: "Web playback" }).getAttribute("aria-checked")).toBe("true");
  });

  it("turning it on runs the web copy, and Web link… closes the dialog and opens the web link", async () => {
    handler = () => json(200, { share: null, people: [] });
    const onWebLink = vi.fn();
    await opened(TRACK, onWebLink);
    vi.spyOn(window, "confirm").mockReturnValue(true);
    fireEvent.click(screen.getByRole("switch", { name: "Web playback" }));
    await screen.findByText("Web playback is on. Use Web link for a link that plays anywhere.");
    expect(grants.enableWebPlayback).toHaveBeenCalledWith("t1");
    expect(refresh).toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Web link…" }));
    expect(onWebLink).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog", { name: "Share encrypted" })).toBeNull();
  });

  it("closes on Escape", async () => {
    handler = () => json(200, { share: null, people: [] });
    await opened();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Share encrypted" })).toBeNull();
  });
});
