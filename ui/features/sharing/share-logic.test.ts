import { describe, expect, it } from "vitest";
import {
  DEFAULT_SHARE_FORM,
  hasUnsavedChanges,
  inviteResultText,
  linkDetails,
  parseEmails,
  parseInviteEmails,
  parseUsernames,
  pinInput,
  playlistLinkBody,
  publicSubtext,
  settingsOf,
  shareRequestBody,
  viewsText,
  withPinRequired,
  withPublic,
} from "./share-logic";

describe("a track link's request", () => {
  it("with expiry Never sends expires_in null; PIN, lists and label are null when off or empty", () => {
    const r = shareRequestBody("t1", { ...DEFAULT_SHARE_FORM, expiry: "never", label: "  ", emails: "a@x.io", usernames: "bob" });
    expect(r).toEqual({
      body: {
        expires_in: null,
        access_code: null,
        label: null,
        whitelist: null,
        username_whitelist: null,
        allow_download: true,
        is_private: true,
        track_id: "t1",
        allow_feedback: false,
      },
    });
  });

  it("sends the lists while their switches are on, an empty list as null", () => {
    const r = shareRequestBody("t1", { ...DEFAULT_SHARE_FORM, restrictEmails: true, emails: "A@x.io,\n b@y.io ,", restrictUsers: true, usernames: " ,\n" });
    expect("body" in r && [r.body.whitelist, r.body.username_whitelist, r.body.expires_in]).toEqual([["a@x.io", "b@y.io"], null, "7d"]);
  });

  it.each(["", "123", "12345", "12a4"])("a required PIN %j is refused", (pin) => {
    expect(shareRequestBody("t1", { ...DEFAULT_SHARE_FORM, pinRequired: true, pin })).toEqual({ error: "PIN must be 4 digits." });
  });

  it("the PIN field keeps digits only, at most four", () => {
    expect(pinInput("1a2 3-45")).toBe("1234");
  });
});

describe("the lists typed in", () => {
  it("usernames separated by commas, blanks, line breaks or @ signs are all recognised, each without its @", () => {
    expect(parseUsernames("@Alice, bob\n@carol @dave  eve@frank")).toEqual(["alice", "bob", "carol", "dave", "eve", "frank"]);
  });

  it("addresses split at line breaks and commas", () => {
    expect(parseEmails(" A@X.io\r\nb@y.io,,c@z.io ")).toEqual(["a@x.io", "b@y.io", "c@z.io"]);
  });

  it("an invite text without any @ sends nothing", () => {
    expect(parseInviteEmails("alice, bob\ncarol")).toEqual([]);
    expect(parseInviteEmails("alice, Bob@Example.com")).toEqual(["bob@example.com"]);
  });
});

describe("texts", () => {
  it.each([
    [1, true, "1 invite sent via email"],
    [3, true, "3 invites sent via email"],
    [2, false, "2 invites sent — copy links to share manually"],
  ])("%i invites, e-mail sent %s", (n, sent, want) => expect(inviteResultText(n, sent)).toBe(want));

  it("a Manage row's counts are always plural; a PIN and no download are told", () => {
    const now = Date.UTC(2026, 0, 1);
    const link = { id: "i", token: "t", label: null, expires_at: null, view_count: 1, download_count: 1, access_code: "1234", allow_download: false };
    expect(linkDetails(link, now)).toBe("Never expires · 1 views · 1 dl · PIN · No download");
    expect(linkDetails({ ...link, access_code: null, allow_download: true, expires_at: new Date(now - 1).toISOString() }, now)).toBe("Expired · 1 views · 1 dl");
    expect(linkDetails({ ...link, access_code: null, allow_download: true, expires_at: "2026-03-05T12:00:00Z" }, now, "en-US")).toBe("Expires Mar 5 · 1 views · 1 dl");
  });

  it("a playlist link's views", () => {
    expect([viewsText(1), viewsText(0), viewsText(2)]).toEqual(["1 view", "0 views", "2 views"]);
  });
});

describe("the playlist link's settings", () => {
  const link = { url: "u", allow_download: true, is_public: false, pin: "1234", view_count: 0 };

  it("come from the link", () => {
    expect(settingsOf(link)).toEqual({ allowDownload: true, makePublic: false, pinRequired: true, pin: "1234" });
    expect(settingsOf(null)).toEqual({ allowDownload: true, makePublic: false, pinRequired: false, pin: "" });
  });

  it("switching Make public on while a PIN is typed drops the PIN; a PIN turns public off", () => {
    const pinned = { allowDownload: true, makePublic: false, pinRequired: true, pin: "98" };
    expect(withPublic(pinned, true)).toEqual({ allowDownload: true, makePublic: true, pinRequired: false, pin: "" });
    expect(withPinRequired({ ...pinned, makePublic: true, pinRequired: false, pin: "" }, true)).toMatchObject({ makePublic: false, pinRequired: true });
    expect(withPinRequired(pinned, false)).toMatchObject({ pinRequired: false, pin: "" });
  });

  it("unsaved changes compare what would be sent", () => {
    expect(hasUnsavedChanges(link, settingsOf(link))).toBe(false);
    expect(hasUnsavedChanges(link, { ...settingsOf(link), pin: "1235" })).toBe(true);
    expect(hasUnsavedChanges(link, withPinRequired(settingsOf(link), false))).toBe(true);
    expect(hasUnsavedChanges(null, settingsOf(null))).toBe(false);
    expect(playlistLinkBody({ ...settingsOf(link), pin: "12" })).toEqual({ error: "PIN must be 4 digits." });
    expect(playlistLinkBody(withPublic(settingsOf(link), true))).toEqual({ body: { allow_download: true, is_public: true, pin: null } });
  });

  it("Make public's sub-text", () => {
    expect(publicSubtext({ allowDownload: true, makePublic: true, pinRequired: false, pin: "" })).toBe("Anyone with the link can view and play it");
    expect(publicSubtext({ allowDownload: true, makePublic: false, pinRequired: true, pin: "" })).toBe("Off while a PIN is required");
    expect(publicSubtext({ allowDownload: true, makePublic: false, pinRequired: false, pin: "" })).toBe("Off: people ask, and you approve each one");
  });
});
