// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stubFetch, type SentRequest } from "@/features/sharing/test-helpers";
import type { Notification } from "./notifications";

vi.mock("next/navigation", () => ({
  useRouter: () => ({ push: vi.fn(), replace: vi.fn(), refresh: vi.fn(), prefetch: vi.fn(), back: vi.fn(), forward: vi.fn() }),
  usePathname: () => "/home/",
  useSearchParams: () => new URLSearchParams(),
}));
const channel = { on: vi.fn(), subscribe: vi.fn() };
channel.on.mockReturnValue(channel);
channel.subscribe.mockReturnValue(channel);
vi.mock("@/lib/backend/client", () => ({ getBackendClient: () => ({ channel: () => channel, removeChannel: vi.fn(async () => "ok") }) }));

const { NotificationsMenu } = await import("./NotificationsMenu");

type Answer = { status: number; body?: unknown } | "unreachable";
let answers: Record<string, Answer | ((body: unknown) => Answer)>;
let requests: SentRequest[];

const note = (id: string, type: string, metadata: Record<string, unknown> = {}, read = false): Notification => ({
  id,
  type,
  title: `title ${id}`,
  body: "",
  created_at: new Date().toISOString(),
  read,
  metadata,
});

beforeEach(() => {
  requests = stubFetch((method, url, body) => {
    const a = answers[`${method} ${url}`];
    const answer = typeof a === "function" ? a(body) : a;
    if (!answer || answer === "unreachable") throw new TypeError("Failed to fetch");
    return new Response(JSON.stringify(answer.body ?? {}), { status: answer.status });
  });
});
afterEach(() => cleanup());

const list = (...items: Notification[]) => ({ status: 200, body: { notifications: items } });
const bell = () => screen.getByRole("button", { name: "Notifications" });
const badge = () => bell().querySelector("[data-badge]")?.textContent ?? null;
const panel = () => screen.getByRole("dialog", { name: "Notifications" });
const posts = () => requests.filter((r) => r.method === "POST");

async function shown(...items: Notification[]) {
  answers["GET /api/notifications"] = list(...items);
  render(<NotificationsMenu userId="u1" />);
  await waitFor(() => expect(requests.length).toBeGreaterThan(0));
  await act(async () => {});
}

describe("marking read", () => {
  it.each([
    ["a failure answer", { status: 500, body: { error: "Down" } } as Answer, false],
    ["no answer at all", "unreachable" as Answer, false],
    ["a confirmation", { status: 200, body: { updated: 1 } } as Answer, true],
  ])("on opening and with Clear all changes the list only after %s", async (_what, answer, changes) => {
    answers = {};
    await shown(note("a", "share_opened"), note("b", "access_request", { share_token: "t", access_request_id: "r" }));
    answers["POST /api/notifications"] = answer;
    expect(badge()).toBe("2");

    fireEvent.click(bell());
    await waitFor(() => expect(posts().length).toBe(1));
    expect(posts()[0].body).toEqual({ ids: ["a"] });
    await act(async () => {});
    expect(badge()).toBe(changes ? "1" : "2");

    fireEvent.click(within(panel()).getByRole("button", { name: "Clear all" }));
    await waitFor(() => expect(posts().length).toBe(2));
    expect(posts()[1].body).toBeUndefined();
    await act(async () => {});
    expect(badge()).toBe(changes ? null : "2");
  });

  it("sends nothing on opening when only access requests are unread", async () => {
    answers = {};
    await shown(note("b", "access_request", { share_token: "t", access_request_id: "r" }), note("c", "share_opened", {}, true));
    fireEvent.click(bell());
    await act(async () => {});
    expect(posts()).toEqual([]);
    expect(within(panel()).getByText("title b")).toBeTruthy();
  });
});

describe("an access request", () => {
  const request = note("req", "access_request", { object_type: "playlist", playlist_share_token: "pt", access_request_id: "r9" });
  const other = note("x", "share_opened", {}, true);

  const rows = () => [...panel().querySelectorAll("[data-notification]")].map((e) => e.getAttribute("data-notification"));
  const answered = { ...request, read: true };

  // What the list reloads to after the answer is the site's own list.
  it.each([
    ["the site takes it", { status: 200, body: { status: "approved" } } as Answer, list(other), ["x"], null],
    ["the site had taken it already", { status: 409, body: { error: "This request was already answered." } } as Answer, list(answered, other), ["req", "x"], null],
    ["the site fails", { status: 500, body: {} } as Answer, list(request, other), ["req", "x"], "Couldn't approve the request. Please try again."],
    ["the site refuses with a reason", { status: 404, body: { error: "This request doesn't exist any more." } } as Answer, list(request, other), ["req", "x"], "This request doesn't exist any more."],
    ["the answer is lost and it still waits", "unreachable" as Answer, list(request, other), ["req", "x"], "Couldn't approve the request. Check your connection and try again."],
    ["the answer is lost after the site took it", "unreachable" as Answer, list(answered, other), ["req", "x"], null],
  ])("stays in its row until answered; when %s the row shows what the site holds", async (_what, answer, reloaded, after, error) => {
    answers = {};
    await shown(other, request);
    answers["POST /api/playlist-shares/pt/approve-request"] = answer;
    answers["GET /api/notifications"] = reloaded;
    fireEvent.click(bell());
    fireEvent.click(within(panel()).getByRole("button", { name: "Approve" }));
    // Working: still there, and not to be answered twice.
    expect(within(panel()).getByText("title req")).toBeTruthy();
    expect((within(panel()).getByRole("button", { name: "Approve" }) as HTMLButtonElement).disabled).toBe(true);
    await waitFor(() => expect(posts().some((p) => p.url.includes("approve-request"))).toBe(true));
    expect(posts().find((p) => p.url.includes("approve-request"))!.body).toEqual({ request_id: "r9", action: "approve", notification_id: "req" });
    await waitFor(() => expect(requests.filter((r) => r.method === "GET").length).toBeGreaterThan(1));
    await act(async () => {});
    expect(rows()).toEqual(after);
    if (error) {
      expect(within(panel()).getByText(error)).toBeTruthy();
      expect((within(panel()).getByRole("button", { name: "Approve" }) as HTMLButtonElement).disabled).toBe(false);
    } else {
      expect(within(panel()).queryByRole("button", { name: "Approve" })).toBeNull();
      expect(within(panel()).queryByText(/^Couldn't/)).toBeNull();
    }
    expect(posts().filter((p) => p.url.includes("approve-request")).length).toBe(1);
  });
});

describe("a shared track and a shared playlist", () => {
  it("show the site's error, or the fallback when it cannot be reached, and their done states", async () => {
    answers = {};
    await shown(note("s", "track_shared", { track_share_id: "ts1" }), note("p", "playlist_shared", { playlist_id: "pl1" }));
    answers["POST /api/track-shares/ts1"] = { status: 404, body: { error: "This share doesn't exist any more." } };
    answers["POST /api/playlists/pl1/save"] = "unreachable";
    fireEvent.click(bell());
    fireEvent.click(within(panel()).getByRole("button", { name: "Accept" }));
    fireEvent.click(within(panel()).getByRole("button", { name: "Save to library" }));
    await within(panel()).findByText("This share doesn't exist any more.");
    await within(panel()).findByText("Could not save.");
    expect(posts().find((p) => p.url.includes("track-shares"))!.body).toEqual({ action: "accept", notification_id: "s" });

    answers["POST /api/track-shares/ts1"] = { status: 200, body: { status: "declined" } };
    answers["POST /api/playlists/pl1/save"] = { status: 201, body: { playlist_id: "new" } };
    fireEvent.click(within(panel()).getByRole("button", { name: "Decline" }));
    fireEvent.click(within(panel()).getByRole("button", { name: "Save to library" }));
    await within(panel()).findByText("Declined");
    await within(panel()).findByText("Saved to your library ✓");
  });
});

describe("a failed load", () => {
  it.each([
    ["answered with a 500", { status: 500, body: {} } as Answer],
    ["that cannot reach the site", "unreachable" as Answer],
  ])("%s says so in the panel, keeps the list it had and clears once a load succeeds", async (_what, failure) => {
    answers = { "GET /api/notifications": failure };
    render(<NotificationsMenu userId="u1" />);
    await waitFor(() => expect(requests.length).toBe(1));
    fireEvent.click(bell());
    await within(panel()).findByText("Couldn't load your notifications.");
    expect(within(panel()).queryByText("No notifications yet")).toBeNull();
    expect(within(panel()).queryByText("All caught up")).toBeNull();

    answers["GET /api/notifications"] = list(note("n1", "share_opened", {}, true));
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await within(panel()).findByText("title n1");
    expect(within(panel()).queryByText("Couldn't load your notifications.")).toBeNull();

    // A later failure leaves the list as it was, under the line.
    answers["GET /api/notifications"] = failure;
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await within(panel()).findByText("Couldn't load your notifications.");
    expect(within(panel()).getByText("title n1")).toBeTruthy();
  });
});
