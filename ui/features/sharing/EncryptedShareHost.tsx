"use client";
// "Share encrypted": sharing a track whose file never leaves the device
// unencrypted. One panel offers an invitation by username (the user's
// device later wraps the track's key for that person), an encrypted link
// (title and artist only; the owner approves each visitor), and, as a
// separate choice, web playback (an unencrypted web copy).
//
// Mounted once in the layout; opened from anywhere with openEncryptedShare.

import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { useAppRouter } from "@/lib/router";
import { disableWebPlayback, enableWebPlayback } from "@/features/grants";
import { expiryText, pinInput, typedUsername, viewsText } from "./share-logic";
import {
  DEFAULT_FORM,
  EXPIRY_CHOICES,
  addTrackPerson,
  createTrackLink,
  deleteTrackLink,
  formOf,
  hasUnsavedChanges,
  loadTrackSharing,
  personInitial,
  personName,
  pinValid,
  regenerateTrackLink,
  removeTrackPerson,
  settingsSent,
  sourceLabel,
  turnOffQuestion,
  turnOnQuestion,
  updateTrackLink,
  type ExpiryChoice,
  type ShareForm,
  type TrackLink,
  type TrackPerson,
} from "./EncryptedShareClient";
import { DialogHeader, buttonClass } from "./DialogFrame";

export type ShareableTrack = {
  id: string;
  title: string | null;
  storage_path: string;
  encryption_version?: number | null;
  web_storage_path?: string | null;
};

type Slot = { track: ShareableTrack; onWebLink?: () => void } | null;
let slot: Slot = null;
const listeners = new Set<() => void>();
const tell = () => listeners.forEach((l) => l());

export function openEncryptedShare(track: ShareableTrack, onWebLink?: () => void): void {
  slot = { track, onWebLink };
  tell();
}

export function closeEncryptedShare(): void {
  slot = null;
  tell();
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};

export function EncryptedShareHost() {
  const current = useSyncExternalStore(
    subscribe,
    () => slot,
    () => null,
  );
  if (!current) return null;
  return <EncryptedShareDialog key={current.track.id} track={current.track} onWebLink={current.onWebLink} />;
}

type Action = "create" | "save" | "reset" | "delete" | "user" | "web" | `person-${string}`;

function Toggle({ label, on, onChange, disabled }: { label: string; on: boolean; onChange: (on: boolean) => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      className={`relative h-5 w-9 shrink-0 rounded-full transition-colors disabled:opacity-40 ${on ? "bg-white" : "bg-white/20"}`}
      onClick={() => onChange(!on)}
    >
      <span className={`absolute top-0.5 h-4 w-4 rounded-full transition-all ${on ? "left-[18px] bg-black" : "left-0.5 bg-white"}`} />
    </button>
  );
}

function SettingRow({ title, sub, children }: { title: string; sub: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 py-2">
      <span>
        <span className="block text-white">{title}</span>
        <span className="block text-xs text-white/50">{sub}</span>
      </span>
      {children}
    </div>
  );
}

// As quietButtonClass of the other share dialogs, with py-1.5 for py-2.
const quiet = "rounded-lg border border-white/15 px-3 py-1.5 text-white hover:bg-white/10 disabled:cursor-default disabled:opacity-40";

function EncryptedShareDialog({ track, onWebLink }: { track: ShareableTrack; onWebLink?: () => void }) {
  const router = useAppRouter();
  const [mounted, setMounted] = useState(false);
  const [loading, setLoading] = useState(true);
  const [link, setLink] = useState<TrackLink | null>(null);
  const [people, setPeople] = useState<TrackPerson[]>([]);
  const [web, setWeb] = useState(!!track.web_storage_path);
  const [form, setForm] = useState<ShareForm>(DEFAULT_FORM);
  const [action, setAction] = useState<Action | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [username, setUsername] = useState("");
  const [inviteError, setInviteError] = useState<string | null>(null);

  useEffect(() => setMounted(true), []);

  const apply = (l: TrackLink | null) => {
    setLink(l);
    if (l) setForm(formOf(l));
  };

  const reload = useCallback(async () => {
    const s = await loadTrackSharing(track.id);
    apply(s.share);
    setPeople(s.people);
  }, [track.id]);

  useEffect(() => {
    let live = true;
    void loadTrackSharing(track.id)
      .then((s) => {
        if (!live) return;
        apply(s.share);
        setPeople(s.people);
      })
      .catch((e: Error) => live && setError(e.message))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [track.id]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeEncryptedShare();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);

  // One action at a time: true when it succeeded.
  const run = async (which: Action, work: () => Promise<unknown>, infoText?: string): Promise<boolean> => {
    setAction(which);
    setError(null);
    setInfo(null);
    try {
      await work();
      if (infoText) setInfo(infoText);
      return true;
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      return false;
    } finally {
      setAction(null);
    }
  };

  const create = async () => {
    if (!pinValid(form)) return setError("PIN must be 4 digits.");
    await run("create", async () => {
      let made: TrackLink | null;
      try {
        made = ((await createTrackLink(track.id, settingsSent(form))) as { share?: TrackLink | null }).share ?? null;
      } catch (e) {
        // An answer lost on the way, or a link an earlier attempt made:
        // what the backend holds is shown.
        const held = await loadTrackSharing(track.id).catch(() => null);
        if (!held?.share) throw e;
        apply(held.share);
        setPeople(held.people);
        return;
      }
      if (made) apply(made);
      // The link stands whatever the reload of the rest does.
      await reload().catch(() => undefined);
    });
  };

  const save = async () => {
    if (!pinValid(form)) return setError("PIN must be 4 digits.");
    await run(
      "save",
      async () => {
        await updateTrackLink(track.id, settingsSent(form));
        await reload();
      },
      "Saved.",
    );
  };

  const reset = async () => {
    if (!window.confirm("Reset the link? The old link stops working right away. People already approved keep access.")) return;
    await run(
      "reset",
      async () => {
        await regenerateTrackLink(track.id);
        await reload();
      },
      "New link created. The old one no longer works.",
    );
  };

  const remove = async () => {
    if (!window.confirm("Delete the link? Nobody can use it any more. People already approved keep access.")) return;
    const ok = await run("delete", () => deleteTrackLink(track.id));
    if (ok) {
      setLink(null);
      setForm(DEFAULT_FORM);
    }
  };

  const copy = async () => {
    if (!link) return;
    try {
      await navigator.clipboard.writeText(link.url);
      setCopied(true);
    } catch {
      // Nothing is shown.
    }
  };

  const invite = async () => {
    const name = typedUsername(username);
    if (name === "") return;
    setInviteError(null);
    setInfo(null);
    setAction("user");
    try {
      await addTrackPerson(track.id, name);
      setUsername("");
      setInfo(`Invite sent to @${name}. It's added once they accept.`);
      await reload().catch(() => undefined);
    } catch (e) {
      setInviteError(e instanceof Error ? e.message : String(e));
    } finally {
      setAction(null);
    }
  };

  const removePerson = async (p: TrackPerson) => {
    const name = personName(p) ?? "this person";
    if (!window.confirm(`Remove ${name}?\n\nTheir key is deleted, so they can't unlock it anymore. Anything they already played or downloaded can't be taken back.`)) return;
    const ok = await run(`person-${p.user_id}`, () => removeTrackPerson(track.id, p.user_id));
    if (ok) setPeople((list) => list.filter((x) => x.user_id !== p.user_id));
  };

  const switchWeb = async () => {
    if (web) {
      if (!window.confirm(turnOffQuestion(track.title))) return;
      const ok = await run("web", () => disableWebPlayback(track.id), "Web playback is off. The unencrypted copy was deleted.");
      if (ok) {
        setWeb(false);
        router.refresh();
      }
    } else {
      if (!window.confirm(turnOnQuestion(track.title))) return;
      const ok = await run("web", () => enableWebPlayback(track.id), "Web playback is on. Use Web link for a link that plays anywhere.");
      if (ok) {
        setWeb(true);
        router.refresh();
      }
    }
  };

  const unsaved = hasUnsavedChanges(link, form);
  const settings = (
    <div className="flex flex-col">
      <div className="flex items-center justify-between gap-4 py-2">
        <span>
          <span className="block text-white">Expires</span>
          <span className="block text-xs text-white/50">{link ? expiryText(link.expires_at, Date.now()) : "The link stops working after this"}</span>
        </span>
        <select
          aria-label="Expires"
          className="rounded-lg border border-white/15 bg-neutral-900 px-2 py-1.5 text-white"
          value={form.expiry}
          onChange={(e) => setForm((f) => ({ ...f, expiry: e.target.value as ExpiryChoice }))}
        >
          {link && <option value="">Keep current</option>}
          {EXPIRY_CHOICES.map((c) => (
            <option key={c.key} value={c.key}>
              {link ? `${c.label} from now` : c.label}
            </option>
          ))}
        </select>
      </div>
      <SettingRow title="Allow downloads" sub="People can download it for offline listening in the app">
        <Toggle label="Allow downloads" on={form.allowDownload} onChange={(on) => setForm((f) => ({ ...f, allowDownload: on }))} />
      </SettingRow>
      <SettingRow title="Require PIN" sub="4-digit code to request access">
        <Toggle label="Require PIN" on={form.pinRequired} onChange={(on) => setForm((f) => ({ ...f, pinRequired: on, pin: on ? f.pin : "" }))} />
      </SettingRow>
      {form.pinRequired && (
        <input
          inputMode="numeric"
          aria-label="PIN"
          placeholder="0000"
          className="mx-auto w-32 rounded-lg border border-white/15 bg-white/5 px-3 py-2 text-center font-mono tracking-[0.5em] text-white"
          value={form.pin}
          onChange={(e) => setForm((f) => ({ ...f, pin: pinInput(e.target.value) }))}
        />
      )}
    </div>
  );

  if (!mounted) return null;
  return createPortal(
    <div
      className="fixed inset-0 z-[800] flex items-center justify-center bg-black/70 backdrop-blur-md"
      onClick={(e) => {
        if (e.target === e.currentTarget) closeEncryptedShare();
      }}
    >
      <div role="dialog" aria-modal="true" aria-label="Share encrypted" className="max-h-[90vh] w-[28rem] max-w-[92vw] overflow-y-auto rounded-2xl border border-white/10 bg-neutral-950 p-5 text-sm text-white shadow-2xl">
        <DialogHeader save={link && { unsaved, saving: action === "save", onSave: () => void save() }} onClose={closeEncryptedShare}>
          <h2 className="text-lg font-semibold">Share encrypted</h2>
          <p className="truncate text-white/60">{track.title || "Untitled"}</p>
          <p className="mt-1 flex items-center gap-1 text-xs text-white/50">
            <svg viewBox="0 0 16 16" className="h-3 w-3" fill="currentColor" aria-hidden="true">
              <path d="M4 7V5a4 4 0 118 0v2h1v8H3V7zm2 0h4V5a2 2 0 10-4 0z" />
            </svg>
            Stays end-to-end encrypted
          </p>
        </DialogHeader>

        {loading ? (
          <p className="py-6 text-center text-white/50">Loading…</p>
        ) : (
          <div className="flex flex-col gap-5">
            <section>
              <h3 className="font-medium">Share with user</h3>
              <p className="mb-2 text-xs text-white/50">They get an invite to accept, then listen in the Sonvex app.</p>
              <form
                className="flex gap-2"
                onSubmit={(e) => {
                  e.preventDefault();
                  void invite();
                }}
              >
                <input
                  className="w-full rounded-lg border border-white/15 bg-white/5 px-3 py-2 text-white placeholder:text-white/30"
                  placeholder="Username"
                  autoCorrect="off"
                  autoCapitalize="off"
                  spellCheck={false}
                  value={username}
                  onChange={(e) => setUsername(e.target.value)}
                />
                <button type="submit" className={buttonClass} disabled={action === "user" || username.trim() === ""}>
                  {action === "user" ? "Sharing…" : "Share"}
                </button>
              </form>
              {inviteError && (
                <p role="alert" className="mt-1 text-red-400">
                  {inviteError}
                </p>
              )}
            </section>

            <section>
              <h3 className="font-medium">Encrypted link</h3>
              <p className="mb-2 text-xs text-white/50">
                The link shows the title and artist only. People ask for access, you approve each one, and they listen in the Sonvex app. No unencrypted copy is made.
              </p>
              {link ? (
                <>
                  <div className="flex items-center gap-2">
                    <span className="min-w-0 flex-1 select-text truncate rounded-lg border border-white/10 bg-white/5 px-3 py-2 font-mono text-xs">{link.url}</span>
                    <button type="button" className={quiet} onClick={() => void copy()}>
                      {copied ? "Copied!" : "Copy"}
                    </button>
                  </div>
                  <div className="mt-2 flex items-center justify-between gap-2 text-xs text-white/60">
                    <span>{viewsText(link.view_count)}</span>
                    <span className="flex gap-2">
                      <button type="button" className={quiet} disabled={action === "reset"} onClick={() => void reset()}>
                        Reset link
                      </button>
                      <button type="button" className={quiet} disabled={action === "delete"} onClick={() => void remove()}>
                        Delete link
                      </button>
                    </span>
                  </div>
                  {settings}
                  {unsaved && <p className="text-xs text-white/60">You have unsaved changes. Press Save at the top to apply them.</p>}
                </>
              ) : (
                <>
                  {settings}
                  <button type="button" className={`${buttonClass} mt-2 w-full`} disabled={action === "create"} onClick={() => void create()}>
                    {action === "create" ? "Creating…" : "Create encrypted link"}
                  </button>
                </>
              )}
            </section>

            {error && (
              <p role="alert" className="text-red-400">
                {error}
              </p>
            )}
            {info && <p className="text-white/60">{info}</p>}

            <section>
              <h3 className="mb-2 font-medium">People with access</h3>
              {people.length === 0 ? (
                <p className="text-white/50">Nobody yet.</p>
              ) : (
                <ul className="flex flex-col gap-2" aria-label="People with access">
                  {people.map((p) => (
                    <li key={p.user_id} className={`flex items-center gap-3 ${action === `person-${p.user_id}` ? "opacity-40" : ""}`}>
                      <span className="flex h-8 w-8 shrink-0 items-center justify-center overflow-hidden rounded-full bg-white/10 text-xs">
                        {p.avatar_url ? <img src={p.avatar_url} alt="" className="h-full w-full object-cover" /> : personInitial(p)}
                      </span>
                      <span className="min-w-0 flex-1">
                        <span className="block truncate">{personName(p) ?? "Unknown user"}</span>
                        <span className="block truncate text-xs text-white/50">{sourceLabel(p.source)}</span>
                      </span>
                      <button type="button" className={quiet} disabled={action === `person-${p.user_id}`} onClick={() => void removePerson(p)}>
                        Remove
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </section>

            <section>
              <SettingRow
                title="Web playback"
                sub={
                  action === "web"
                    ? web
                      ? "Deleting the unencrypted copy…"
                      : "Decrypting and uploading a web copy…"
                    : web
                      ? "On: an unencrypted copy plays on the web and in normal share links"
                      : "Off: only people you share with above can listen"
                }
              >
                <Toggle label="Web playback" on={web} disabled={action === "web"} onChange={() => void switchWeb()} />
              </SettingRow>
              {web && onWebLink && action !== "web" && (
                <button
                  type="button"
                  className={quiet}
                  onClick={() => {
                    closeEncryptedShare();
                    onWebLink();
                  }}
                >
                  Web link…
                </button>
              )}
            </section>
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}
