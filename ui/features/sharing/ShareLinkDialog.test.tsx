// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ShareLinkDialog } from "./ShareLinkDialog";
import { stubFetch, type Answerer, type SentRequest } from "./test-helpers";

let handler: Answerer;
let requests: SentRequest[];

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
const LINK = { id: "s1", token: "abcdefghijklmnopqrstuvwxyz012345", label: "For Ann", expires_at: null, view_count: 1, download_count: 0, access_code: null, allow_download: true };

beforeEach(() => {
  requests = stubFetch((method, url, body) => handler(method, url, body));
});
afterEach(() => cleanup());

const open = () => render(<ShareLinkDialog trackId="t1" trackTitle="Song" onClose={() => {}} />);
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));

describe("ShareLinkDialog", () => {
  it("refuses a PIN that is not 4 digits before sending anything", async () => {
    handler = () => json(500, {});
    open();
    fireEvent.click(screen.getByRole("switch", { name: "Require PIN" }));
    fireEvent.change(screen.getByPlaceholderText("0000"), { target: { value: "12a" } });
    expect((screen.getByPlaceholderText("0000") as HTMLInputElement).value).toBe("12");
    click("Create link");
    expect(screen.getByRole("alert").textContent).toBe("PIN must be 4 digits.");
    expect(requests).toEqual([]);
  });

  it("shows the site's error, or that it could not be reached, and ends the running state", async () => {
    handler = () => json(400, { error: "Switch on web playback for this encrypted track before sharing a web link." });
    open();
    click("Create link");
    await screen.findByText("Switch on web playback for this encrypted track before sharing a web link.");
    expect(screen.getByRole("button", { name: "Create link" })).toHaveProperty("disabled", false);
    handler = () => Promise.reject(new TypeError("Failed to fetch"));
    click("Create link");
    await screen.findByText("Couldn't create the link. Check your connection and try again.");
  });

  it("sends one key for every retry of the same form, and a new one for a changed form or a new link", async () => {
    let answer: () => Response | Promise<Response> = () => Promise.reject(new TypeError("Failed to fetch"));
    handler = (_method, url) => (url === "/api/shares" ? answer() : json(404, {}));
    open();
    fireEvent.change(screen.getByPlaceholderText("e.g. For my manager"), { target: { value: "For Bob" } });
    click("Create link");
    await screen.findByText("Couldn't create the link. Check your connection and try again.");
    expect((screen.getByPlaceholderText("e.g. For my manager") as HTMLInputElement).value).toBe("For Bob");
    click("Create link");
    await waitFor(() => expect(requests.length).toBe(2));
    fireEvent.change(screen.getByPlaceholderText("e.g. For my manager"), { target: { value: "For Bo" } });
    answer = () => json(201, { share_url: "https://www.sonvex.test/share/tok", token: "tok", share_id: "s9" });
    click("Create link");
    await screen.findByText("https://www.sonvex.test/share/tok");
    click("New link");
    click("Create link");
    await waitFor(() => expect(requests.length).toBe(4));
    const keys = requests.map((r) => (r.body as { request_key: string }).request_key);
    expect(keys[0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(keys[1]).toBe(keys[0]);
    expect(new Set(keys).size).toBe(3);
  });

  it.each([
    ["the site fails", () => json(500, {}), "Couldn't send the invites. Please try again."],
    ["it cannot be reached", () => Promise.reject(new TypeError("Failed to fetch")), "Couldn't send the invites. Check your connection and try again."],
  ])("says so when sending invites fails (%s) and keeps the addresses", async (_what, invites, text) => {
    handler = (_method, url) =>
      url === "/api/shares" ? json(201, { share_url: "https://www.sonvex.test/share/tok", token: "tok", share_id: "s9" }) : url === "/api/invites" ? invites() : json(404, {});
    open();
    click("Create link");
    const box = await screen.findByPlaceholderText("alice@example.com, bob@example.com");
    fireEvent.change(box, { target: { value: "a@x.io" } });
    click("Send invites");
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect((box as HTMLTextAreaElement).value).toBe("a@x.io");
    expect(screen.queryByText(/invites? sent/)).toBeNull();
  });

  it("says that the links could not be loaded rather than that there are none, and loads them again on request", async () => {
    let list = () => json(500, {});
    handler = (method, url) => (method === "GET" && url === "/api/shares?track_id=t1" ? list() : json(404, {}));
    open();
    fireEvent.click(screen.getByRole("tab", { name: "Manage" }));
    await screen.findByText("Couldn't load this track's links. Please try again.");
    expect(screen.queryByText("No active share links for this track.")).toBeNull();
    list = () => json(200, { shares: [LINK] });
    click("Try again");
    await screen.findByText("For Ann");
  });

  it("creates a link with the form's settings and shows it with its QR code; invites report their count", async () => {
    handler = (method, url) => {
      if (url === "/api/shares") return json(201, { share_url: "https://www.sonvex.test/share/tok", token: "tok", share_id: "s9" });
      if (url === "/api/invites") return json(200, { invites: [{ id: "i1", email: "a@x.io", opened_at: null }], emailSent: true });
      return json(404, {});
    };
    open();
    fireEvent.change(screen.getByPlaceholderText("e.g. For my manager"), { target: { value: "For Ann" } });
    click("Never");
    click("Create link");
    await screen.findByText("https://www.sonvex.test/share/tok");
    expect(requests[0].body).toMatchObject({ expires_in: null, label: "For Ann", track_id: "t1", allow_download: true, is_private: true, allow_feedback: false });
    await waitFor(() => expect(screen.getByAltText("QR code").getAttribute("src")).toMatch(/^data:image\/png;base64,/));

    const box = screen.getByPlaceholderText("alice@example.com, bob@example.com");
    expect(screen.getByRole("button", { name: "Send invites" })).toHaveProperty("disabled", true);
    fireEvent.change(box, { target: { value: "nobody, A@x.io" } });
    click("Send invites");
    await screen.findByText("1 invite sent via email");
    expect(requests[1]).toEqual({ method: "POST", url: "/api/invites", body: { share_id: "s9", emails: ["a@x.io"] } });
    expect((box as HTMLTextAreaElement).value).toBe("");
  });

  it("Revoke removes a link only once the site confirms it, and shows why it did not", async () => {
    let revoke = json(500, { error: "The link could not be revoked right now." });
    handler = (method, url) => {
      if (method === "GET" && url === "/api/shares?track_id=t1") return json(200, { shares: [LINK] });
      if (method === "DELETE") return revoke;
      return json(404, {});
    };
    open();
    fireEvent.click(screen.getByRole("tab", { name: "Manage" }));
    await screen.findByText("For Ann");
    expect(screen.getByText("Never expires · 1 views · 0 dl")).toBeTruthy();
    expect(screen.getByText("abcdefghijkl…")).toBeTruthy();
    click("Revoke");
    await screen.findByText("The link could not be revoked right now.");
    expect(screen.getByText("For Ann")).toBeTruthy();
    expect(requests.at(-1)).toMatchObject({ method: "DELETE", url: `/api/shares/${LINK.token}` });

    revoke = json(200, { revoked: true });
    click("Revoke");
    await screen.findByText("No active share links for this track.");
  });

  it("a revoke that cannot reach the site keeps the link and says so", async () => {
    handler = (method) => (method === "DELETE" ? Promise.reject(new TypeError("Failed to fetch")) : json(200, { shares: [LINK] }));
    open();
    fireEvent.click(screen.getByRole("tab", { name: "Manage" }));
    await screen.findByText("For Ann");
    await act(async () => click("Revoke"));
    await screen.findByText("Couldn't revoke the link. Check your connection and try again.");
    expect(screen.getByText("For Ann")).toBeTruthy();
  });

  it.each([
    ["its answer is lost after the site revoked it", () => Promise.reject(new TypeError("Failed to fetch"))],
    ["the site no longer knows it", () => json(404, { error: "This link doesn't exist or was already revoked." })],
  ])("a revoke whose %s removes the link once the list shows it gone", async (_what, answer) => {
    let listed = [LINK];
    handler = (method) => (method === "DELETE" ? ((listed = []), answer()) : json(200, { shares: listed }));
    open();
    fireEvent.click(screen.getByRole("tab", { name: "Manage" }));
    await screen.findByText("For Ann");
    await act(async () => click("Revoke"));
    await screen.findByText("No active share links for this track.");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps each running revocation marked while another one ends", async () => {
    const OTHER = { ...LINK, id: "s2", token: "otherotherotherotherotherother01", label: "For Bo" };
    const answers = new Map<string, (r: Response) => void>();
    handler = (method, url) => {
      if (method === "GET") return json(200, { shares: [LINK, OTHER] });
      return new Promise<Response>((resolve) => answers.set(url.split("/").pop()!, resolve));
    };
    open();
    fireEvent.click(screen.getByRole("tab", { name: "Manage" }));
    const revokeOf = async (label: string) => within((await screen.findByText(label)).closest("[data-share-row]") as HTMLElement).getByRole("button", { name: "Revoke" });
    fireEvent.click(await revokeOf("For Ann"));
    fireEvent.click(await revokeOf("For Bo"));
    await waitFor(() => expect(answers.size).toBe(2));
    await act(async () => answers.get(LINK.token)!(json(200, { revoked: true })));
    await waitFor(() => expect(screen.queryByText("For Ann")).toBeNull());
    expect((await revokeOf("For Bo")).hasAttribute("disabled")).toBe(true);
    fireEvent.click(await revokeOf("For Bo"));
    expect(requests.filter((r) => r.method === "DELETE")).toHaveLength(2);
  });

  describe("invitations of a listed link", () => {
    const NEWER = { ...LINK, id: "s9", token: "newnewnewnewnewnewnewnewnewnew01", label: "Made just now" };

    it("go to the row's own link, also after a newer link was made in this dialog", async () => {
      handler = (method, url) => {
        if (method === "POST" && url === "/api/shares") return json(201, { share_url: `https://www.sonvex.test/share/${NEWER.token}`, token: NEWER.token, share_id: NEWER.id });
        if (method === "GET" && url === "/api/shares?track_id=t1") return json(200, { shares: [NEWER, LINK] });
        if (method === "GET" && url.startsWith("/api/invites?")) return json(200, { invites: [] });
        if (method === "POST" && url === "/api/invites") return json(200, { invites: [{ id: "i1", email: "ann@x.io", opened_at: null }], emailSent: true });
        return json(404, {});
      };
      open();
      click("Create link");
      await screen.findByText(`https://www.sonvex.test/share/${NEWER.token}`);
      fireEvent.click(screen.getByRole("tab", { name: "Manage" }));
      const row = (await screen.findByText("For Ann")).closest("[data-share-row]") as HTMLElement;
      fireEvent.click(within(row).getByRole("button", { name: "Invite people" }));
      fireEvent.change(await within(row).findByPlaceholderText("Emails to invite, comma-separated"), { target: { value: "ann@x.io" } });
      fireEvent.click(within(row).getByRole("button", { name: "Send invites" }));
      // The textarea still holds the typed address, so look for it in the list of invites only.
      await within(row).findByText("ann@x.io", { ignore: "script, style, textarea" });
      await within(row).findByText("1 invite sent via email");
      expect(requests.filter((r) => r.method === "POST" && r.url === "/api/invites").map((r) => r.body)).toEqual([{ share_id: LINK.id, emails: ["ann@x.io"] }]);
    });

    it("of a row closed for another before they came back are not shown under the other", async () => {
      const answers = new Map<string, (r: Response) => void>();
      handler = (method, url) => {
        if (method === "GET" && url === "/api/shares?track_id=t1") return json(200, { shares: [NEWER, LINK] });
        if (method === "GET" && url.startsWith("/api/invites?share_id=")) return new Promise<Response>((resolve) => answers.set(url.split("=")[1], resolve));
        return json(404, {});
      };
      open();
      fireEvent.click(screen.getByRole("tab", { name: "Manage" }));
      const rowOf = async (label: string) => (await screen.findByText(label)).closest("[data-share-row]") as HTMLElement;
      fireEvent.click(within(await rowOf("For Ann")).getByRole("button", { name: "Invite people" }));
      fireEvent.click(within(await rowOf("Made just now")).getByRole("button", { name: "Invite people" }));
      await waitFor(() => expect([...answers.keys()]).toEqual([LINK.id, NEWER.id]));
      // The row opened last answers first; the first row's answer is late.
      await act(async () => answers.get(NEWER.id)!(json(200, { invites: [] })));
      const newer = await rowOf("Made just now");
      await waitFor(() => expect(within(newer).queryByText("Loading…")).toBeNull());
      await act(async () => answers.get(LINK.id)!(json(200, { invites: [{ id: "i1", email: "ann@x.io", opened_at: null }] })));
      expect(screen.queryByText("ann@x.io")).toBeNull();
      expect(within(newer).getByPlaceholderText("Emails to invite, comma-separated")).toBeTruthy();
    });
  });
});
