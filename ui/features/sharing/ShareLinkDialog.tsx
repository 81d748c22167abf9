"use client";
// "Share track": web share links of a track that plays without decryption,
// each with its label, expiry, privacy, feedback, download and PIN settings,
// optional lists of allowed addresses and usernames, a QR code and e-mail
// invitations; and the track's links to manage.

import { useEffect, useRef, useState } from "react";
import QRCode from "qrcode";
import { siteOrigin } from "@/lib/settings";
import { DialogFrame, Switch, buttonClass, fieldClass, quietButtonClass } from "./DialogFrame";
import { rememberRevoked } from "@/features/shares/shares";
import { errorText, siteApi } from "./api";
import {
  DEFAULT_SHARE_FORM,
  EXPIRY_CHOICES,
  inviteResultText,
  linkDetails,
  parseInviteEmails,
  pinInput,
  shareRequestBody,
  shortToken,
  type ShareForm,
  type TrackLink,
} from "./share-logic";

const COPIED_MS = 2000;
const CREATE_FAILED = "Couldn't create the link. Please try again.";
const CREATE_UNSENT = "Couldn't create the link. Check your connection and try again.";
const INVITES_FAILED = "Couldn't send the invites. Please try again.";
const INVITES_UNSENT = "Couldn't send the invites. Check your connection and try again.";
const REVOKE_FAILED = "Couldn't revoke the link. Please try again.";
const REVOKE_UNSENT = "Couldn't revoke the link. Check your connection and try again.";
const LINKS_FAILED = "Couldn't load this track's links. Please try again.";

type Created = { url: string; token: string; shareId: string };
type Invite = { id: string; email: string; opened_at: string | null };

export async function qrImage(url: string): Promise<string | null> {
  try {
    return await QRCode.toDataURL(url, { width: 200, margin: 1, color: { dark: "#fff", light: "#00000000" } });
  } catch {
    return null;
  }
}

export function ShareLinkDialog({ trackId, trackTitle, onClose }: { trackId: string; trackTitle: string; onClose: () => void }) {
  const [tab, setTab] = useState<"create" | "manage">("create");
  const [form, setForm] = useState<ShareForm>(DEFAULT_SHARE_FORM);
  const [creating, setCreating] = useState(false);
  const [created, setCreated] = useState<Created | null>(null);
  const [copied, setCopied] = useState(false);
  const [qr, setQr] = useState<string | null>(null);
  // Null when they could not be loaded: never shown as "none".
  const [links, setLinks] = useState<TrackLink[] | null>([]);
  const [loadingLinks, setLoadingLinks] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [inviteText, setInviteText] = useState("");
  const [sending, setSending] = useState(false);
  const [inviteResult, setInviteResult] = useState<{ count: number; emailSent: boolean } | null>(null);
  const [inviteError, setInviteError] = useState<string | null>(null);
  // The key of the create request, the same for every retry of one form, so
  // that a retry after a lost answer does not make a second link.
  const createKey = useRef<{ body: string; key: string } | null>(null);
  const [invites, setInvites] = useState<Invite[]>([]);
  const [loadingInvites, setLoadingInvites] = useState(false);
  const [openRow, setOpenRow] = useState<string | null>(null);
  // Links whose revocation runs; each one that ends clears only its own mark.
  const [revoking, setRevoking] = useState<ReadonlySet<string>>(new Set());
  const [manageError, setManageError] = useState<string | null>(null);
  // The invite box now on screen: the created link's, or an opened row's.
  // An answer that comes back after the user moved on is not shown in
  // another link's box.
  const shownBox = useRef<string | null>(null);
  shownBox.current = tab === "create" ? (created ? `created:${created.shareId}` : null) : openRow ? `row:${openRow}` : null;

  const patch = (p: Partial<ShareForm>) => setForm((f) => ({ ...f, ...p }));

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);

  const fetchLinks = async (): Promise<TrackLink[] | null> => {
    const r = await siteApi<{ shares?: TrackLink[] }>("GET", `/api/shares?track_id=${encodeURIComponent(trackId)}`);
    return !r.unreachable && r.ok && Array.isArray(r.data.shares) ? r.data.shares : null;
  };

  const loadLinks = async () => {
    setLoadingLinks(true);
    setLinks(await fetchLinks());
    setLoadingLinks(false);
  };

  const showManage = () => {
    setTab("manage");
    setManageError(null);
    void loadLinks();
  };

  const create = async () => {
    const built = shareRequestBody(trackId, form);
    if ("error" in built) {
      setError(built.error);
      return;
    }
    if (creating) return;
    setError(null);
    setCreating(true);
    const sent = JSON.stringify(built.body);
    if (createKey.current?.body !== sent) createKey.current = { body: sent, key: crypto.randomUUID() };
    const r = await siteApi<{ share_url?: string; token?: string; share_id?: string }>("POST", "/api/shares", { ...built.body, request_key: createKey.current.key });
    setCreating(false);
    if (r.unreachable) {
      setError(CREATE_UNSENT);
      return;
    }
    if (!r.ok || typeof r.data.share_url !== "string") {
      setError(errorText(r.data, CREATE_FAILED));
      return;
    }
    createKey.current = null;
    const link = { url: r.data.share_url, token: r.data.token ?? "", shareId: r.data.share_id ?? "" };
    setCreated(link);
    void qrImage(link.url).then(setQr);
  };

  // Invitations go to the link of the box they were typed into.
  const sendInvites = async (shareId: string, box: string) => {
    const emails = parseInviteEmails(inviteText);
    if (!shareId || emails.length === 0) return;
    setSending(true);
    setInviteError(null);
    const r = await siteApi<{ invites?: Invite[]; emailSent?: boolean }>("POST", "/api/invites", { share_id: shareId, emails });
    setSending(false);
    if (shownBox.current !== box) return;
    // The text stays, to send again; the site invites an address once.
    if (r.unreachable) return setInviteError(INVITES_UNSENT);
    if (!r.ok) return setInviteError(errorText(r.data, INVITES_FAILED));
    const fresh = Array.isArray(r.data.invites) ? r.data.invites : [];
    setInviteResult({ count: fresh.length, emailSent: r.data.emailSent === true });
    setInviteText("");
    if (box === `row:${shareId}`) setInvites((list) => [...list, ...fresh]);
  };

  const toggleInvites = async (link: TrackLink) => {
    if (openRow === link.id) {
      setOpenRow(null);
      return;
    }
    setOpenRow(link.id);
    setInviteResult(null);
    setInviteError(null);
    setInviteText("");
    setInvites([]);
    setLoadingInvites(true);
    const r = await siteApi<{ invites?: Invite[] }>("GET", `/api/invites?share_id=${encodeURIComponent(link.id)}`);
    // Another row opened meanwhile: these invites are not its own.
    if (shownBox.current !== `row:${link.id}`) return;
    setInvites(!r.unreachable && r.ok && Array.isArray(r.data.invites) ? r.data.invites : []);
    setLoadingInvites(false);
  };

  // The row goes only once the site confirms the link is revoked; a link
  // the user believes revoked must not stay live.
  const revoke = async (link: TrackLink) => {
    if (revoking.has(link.id)) return;
    setRevoking((s) => new Set(s).add(link.id));
    setManageError(null);
    const r = await siteApi("DELETE", `/api/shares/${encodeURIComponent(link.token)}`);
    setRevoking((s) => {
      const next = new Set(s);
      next.delete(link.id);
      return next;
    });
    let gone = !r.unreachable && r.ok;
    if (r.unreachable || r.status === 404) {
      // The answer was lost, or the site no longer knows the link (a retry
      // after a lost answer): the list read again tells whether it is gone.
      const now = await fetchLinks();
      gone = now !== null && !now.some((l) => l.id === link.id);
    }
    if (!gone) {
      setManageError(r.unreachable ? REVOKE_UNSENT : errorText(r.data, REVOKE_FAILED));
      return;
    }
    rememberRevoked(link.token);
    setLinks((list) => (list ?? []).filter((l) => l.id !== link.id));
    if (openRow === link.id) setOpenRow(null);
  };

  const copy = async (text: string, mark: boolean) => {
    try {
      await navigator.clipboard.writeText(text);
      if (mark) setCopied(true);
    } catch {
      // The link stays on screen to copy by hand.
    }
  };

  const newLink = () => {
    setCreated(null);
    setQr(null);
    setInviteText("");
    setInviteResult(null);
    setInviteError(null);
    patch({ pin: "", label: "" });
  };

  const inviteBox = (placeholder: string, shareId: string, box: string) => (
    <div className="space-y-2">
      <textarea rows={2} className={fieldClass} placeholder={placeholder} value={inviteText} onChange={(e) => setInviteText(e.target.value)} />
      {inviteResult && <p className="text-xs text-white/60">{inviteResultText(inviteResult.count, inviteResult.emailSent)}</p>}
      {inviteError && (
        <p role="alert" className="text-xs text-red-400">
          {inviteError}
        </p>
      )}
      <button type="button" className={buttonClass} disabled={sending || inviteText.trim() === ""} onClick={() => void sendInvites(shareId, box)}>
        {sending ? "Sending…" : "Send invites"}
      </button>
    </div>
  );

  return (
    <DialogFrame label="Share track" onClose={onClose}>
      <div className="mb-4 flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h2 className="text-base font-semibold">Share track</h2>
          <p className="truncate text-white/50">{trackTitle}</p>
        </div>
        <button type="button" aria-label="Close" className="rounded p-1 text-white/60 hover:text-white" onClick={onClose}>
          ✕
        </button>
      </div>

      <div role="tablist" className="mb-4 flex gap-1 rounded-lg bg-white/5 p-1">
        <button type="button" role="tab" aria-selected={tab === "create"} className={`flex-1 rounded-md py-1.5 ${tab === "create" ? "bg-white/15" : "text-white/60"}`} onClick={() => setTab("create")}>
          New link
        </button>
        <button type="button" role="tab" aria-selected={tab === "manage"} className={`flex-1 rounded-md py-1.5 ${tab === "manage" ? "bg-white/15" : "text-white/60"}`} onClick={showManage}>
          Manage
        </button>
      </div>

      {tab === "create" && !created && (
        <div className="space-y-3">
          <label className="block">
            <span className="mb-1 block text-white/70">Label (optional)</span>
            <input className={fieldClass} placeholder="e.g. For my manager" value={form.label} onChange={(e) => patch({ label: e.target.value })} />
          </label>
          <div>
            <span className="mb-1 block text-white/70">Link expires</span>
            <div className="flex gap-1">
              {EXPIRY_CHOICES.map((c) => (
                <button
                  key={c.key}
                  type="button"
                  aria-pressed={form.expiry === c.key}
                  className={`flex-1 rounded-lg border py-1.5 text-xs ${form.expiry === c.key ? "border-white bg-white text-black" : "border-white/15 text-white/70"}`}
                  onClick={() => patch({ expiry: c.key })}
                >
                  {c.label}
                </button>
              ))}
            </div>
          </div>
          <Switch title="Private link" subtitle="Visitors must request access — you approve" checked={form.isPrivate} onChange={(on) => patch({ isPrivate: on })} />
          <Switch title="Allow feedback" subtitle="Visitors can leave timestamped comments" checked={form.allowFeedback} onChange={(on) => patch({ allowFeedback: on })} />
          <Switch title="Allow download" subtitle="Recipient can download the file" checked={form.allowDownload} onChange={(on) => patch({ allowDownload: on })} />
          <Switch title="Require PIN" subtitle="4-digit code to access" checked={form.pinRequired} onChange={(on) => patch({ pinRequired: on, pin: "" })} />
          {form.pinRequired && (
            <input
              aria-label="PIN"
              inputMode="numeric"
              type="tel"
              className={`${fieldClass} text-center font-mono tracking-[0.5em]`}
              placeholder="0000"
              value={form.pin}
              onChange={(e) => patch({ pin: pinInput(e.target.value) })}
            />
          )}
          <Switch title="Restrict to emails" subtitle="Only listed emails can access" checked={form.restrictEmails} onChange={(on) => patch({ restrictEmails: on, emails: "" })} />
          {form.restrictEmails && (
            <label className="block">
              <span className="mb-1 block text-white/70">Allowed emails (one per line or comma-separated)</span>
              <textarea rows={3} className={fieldClass} placeholder={"alice@example.com\nbob@example.com"} value={form.emails} onChange={(e) => patch({ emails: e.target.value })} />
            </label>
          )}
          <Switch title="Restrict to Sonvex users" subtitle="Only listed @usernames can access" checked={form.restrictUsers} onChange={(on) => patch({ restrictUsers: on, usernames: "" })} />
          {form.restrictUsers && (
            <label className="block">
              <span className="mb-1 block text-white/70">Allowed usernames (e.g. @alice, @bob)</span>
              <textarea rows={3} className={fieldClass} placeholder="@alice, @bob" value={form.usernames} onChange={(e) => patch({ usernames: e.target.value })} />
            </label>
          )}
          {error && (
            <p role="alert" className="text-red-400">
              {error}
            </p>
          )}
          <button type="button" className={`${buttonClass} w-full`} disabled={creating} onClick={() => void create()}>
            {creating ? "Creating…" : "Create link"}
          </button>
        </div>
      )}

      {tab === "create" && created && (
        <div className="space-y-4">
          {qr && (
            <div className="flex justify-center rounded-xl border border-white/10 p-3">
              <img src={qr} alt="QR code" width={160} height={160} />
            </div>
          )}
          <div>
            <span className="mb-1 block text-white/70">Share link</span>
            <div className="flex gap-2">
              <div className="min-w-0 flex-1 select-text truncate rounded-lg border border-white/15 bg-white/5 px-3 py-2 font-mono text-xs" style={{ userSelect: "text" }}>
                {created.url}
              </div>
              <button type="button" className={quietButtonClass} onClick={() => void copy(created.url, true)}>
                {copied ? "Copied!" : "Copy"}
              </button>
            </div>
          </div>
          <div>
            <span className="mb-1 block text-white/70">Invite people by email</span>
            {inviteBox("alice@example.com, bob@example.com", created.shareId, `created:${created.shareId}`)}
          </div>
          <div className="flex gap-2">
            <button type="button" className={quietButtonClass} onClick={newLink}>
              New link
            </button>
            <button type="button" className={buttonClass} onClick={onClose}>
              Done
            </button>
          </div>
        </div>
      )}

      {tab === "manage" && (
        <div className="space-y-2">
          {manageError && (
            <p role="alert" className="text-red-400">
              {manageError}
            </p>
          )}
          {loadingLinks ? (
            <p className="text-white/50">Loading…</p>
          ) : links === null ? (
            <div className="space-y-2">
              <p role="alert" className="text-red-400">
                {LINKS_FAILED}
              </p>
              <button type="button" className={quietButtonClass} onClick={() => void loadLinks()}>
                Try again
              </button>
            </div>
          ) : links.length === 0 ? (
            <p className="text-white/50">No active share links for this track.</p>
          ) : (
            links.map((link) => (
              <div key={link.id} data-share-row={link.token} className="rounded-xl border border-white/10 p-3">
                <div className="flex items-start justify-between gap-2">
                  <div className="min-w-0">
                    <p className="truncate font-medium">{link.label || "Untitled link"}</p>
                    <p className="text-xs text-white/50">{linkDetails(link, Date.now())}</p>
                    <p className="font-mono text-xs text-white/40">{shortToken(link.token)}</p>
                  </div>
                  <div className="flex shrink-0 gap-1">
                    <IconButton title="Invite people" onClick={() => void toggleInvites(link)} path="M16 11a4 4 0 10-8 0M4 20a8 8 0 0116 0M19 8v6M16 11h6" />
                    <IconButton title="Copy link" onClick={() => void copy(`${siteOrigin()}/share/${link.token}`, false)} path="M9 9h10v10H9zM5 15V5h10" />
                    <IconButton title="Revoke" disabled={revoking.has(link.id)} onClick={() => void revoke(link)} path="M6 6l12 12M18 6L6 18" />
                  </div>
                </div>
                {openRow === link.id && (
                  <div className="mt-3 space-y-2 border-t border-white/10 pt-3">
                    {inviteBox("Emails to invite, comma-separated", link.id, `row:${link.id}`)}
                    {loadingInvites ? (
                      <p className="text-white/50">Loading…</p>
                    ) : (
                      invites.length > 0 && (
                        <div>
                          <p className="mb-1 text-xs uppercase tracking-wide text-white/40">Invited</p>
                          {invites.map((inv) => (
                            <p key={inv.id} className="flex justify-between text-xs">
                              <span>{inv.email}</span>
                              {inv.opened_at ? <span className="text-green-400">Opened</span> : <span className="text-white/40">Pending</span>}
                            </p>
                          ))}
                        </div>
                      )
                    )}
                  </div>
                )}
              </div>
            ))
          )}
        </div>
      )}
    </DialogFrame>
  );
}

function IconButton({ title, onClick, path, disabled }: { title: string; onClick: () => void; path: string; disabled?: boolean }) {
  return (
    <button type="button" title={title} aria-label={title} disabled={disabled} className="rounded-md p-1.5 text-white/60 hover:bg-white/10 hover:text-white disabled:opacity-40" onClick={onClick}>
      <svg viewBox="0 0 24 24" className="h-4 w-4" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
        <path d={path} />
      </svg>
    </button>
  );
}
