"use client";
// "Share playlist": the playlist's one link (public, private with
// approval, or PIN-protected), the people it is shared with, and who has
// access.

import { useCallback, useEffect, useState } from "react";
import { DialogFrame, DialogHeader, Switch, buttonClass, fieldClass, quietButtonClass } from "./DialogFrame";
import { rememberRevoked } from "@/features/shares/shares";
import { errorText, siteApi } from "./api";
import {
  DEFAULT_PLAYLIST_SETTINGS,
  hasUnsavedChanges,
  linkToken,
  personInitial,
  personName,
  pinInput,
  playlistLinkBody,
  publicSubtext,
  settingsOf,
  typedUsername,
  viewsText,
  withPinRequired,
  withPublic,
  type PlaylistLink,
  type PlaylistPerson,
  type PlaylistSettings,
} from "./share-logic";

const COPIED_MS = 1500;
type Action = "generate" | "save" | "reset" | "delete" | "user" | `person-${string}`;

export function PlaylistShareDialog({ playlistId, playlistName, onClose }: { playlistId: string; playlistName: string; onClose: () => void }) {
  const [loading, setLoading] = useState(true);
  const [link, setLink] = useState<PlaylistLink | null>(null);
  const [people, setPeople] = useState<PlaylistPerson[]>([]);
  const [settings, setSettings] = useState<PlaylistSettings>(DEFAULT_PLAYLIST_SETTINGS);
  const [action, setAction] = useState<Action | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [username, setUsername] = useState("");
  const [shareError, setShareError] = useState<string | null>(null);
  const [lastShared, setLastShared] = useState<string | null>(null);

  const base = `/api/playlists/${encodeURIComponent(playlistId)}`;

  // Whether the link is known: until a load succeeded there may be one, and
  // neither "no link" nor the form that makes one is shown.
  const [known, setKnown] = useState(false);

  const load = useCallback(async () => {
    const r = await siteApi<{ share?: PlaylistLink | null; people?: PlaylistPerson[] }>("GET", `${base}/sharing`);
    if (r.unreachable) setError("Could not load. Check your connection.");
    else if (!r.ok) setError(errorText(r.data, "Could not load."));
    else {
      const share = r.data.share ?? null;
      setLink(share);
      setSettings(settingsOf(share));
      setPeople(Array.isArray(r.data.people) ? r.data.people : []);
      setKnown(true);
    }
    setLoading(false);
  }, [base]);

  const loadAgain = () => {
    setError(null);
    setLoading(true);
    void load();
  };

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);

  // Runs one request of an action; true when it succeeded.
  const run = async (which: Action, method: string, path: string, body?: unknown): Promise<boolean> => {
    setAction(which);
    setError(null);
    setInfo(null);
    try {
      const r = await siteApi(method, path, body);
      if (r.unreachable) {
        setError("Something went wrong. Check your connection.");
        return false;
      }
      if (!r.ok) {
        if (which === "generate" && r.status === 409) {
          await load();
          return false;
        }
        setError(errorText(r.data, "Something went wrong."));
        return false;
      }
      return true;
    } finally {
      setAction(null);
    }
  };

  const checked = () => {
    const built = playlistLinkBody(settings);
    if ("error" in built) {
      setError(built.error);
      return null;
    }
    return built.body;
  };

  const generate = async () => {
    const body = checked();
    if (!body) return;
    if (await run("generate", "POST", "/api/playlist-shares", { playlist_id: playlistId, ...body })) await load();
  };

  const save = async () => {
    const body = checked();
    if (!body) return;
    if (await run("save", "PATCH", `${base}/link`, body)) {
      await load();
      setInfo("Saved.");
    }
  };

  const reset = async () => {
    if (!window.confirm("Reset the link? The old link stops working right away. People who already saved the playlist keep it.")) return;
    const old = link;
    if (await run("reset", "POST", `${base}/link/regenerate`)) {
      if (old) rememberRevoked(linkToken(old.url));
      await load();
      setInfo("New link created. The old one no longer works.");
    }
  };

  const remove = async () => {
    if (!window.confirm("Delete the link? Nobody can use it any more. Saved copies are not affected.")) return;
    const old = link;
    if (await run("delete", "DELETE", `${base}/link`)) {
      if (old) rememberRevoked(linkToken(old.url));
      setLink(null);
      setSettings({ ...DEFAULT_PLAYLIST_SETTINGS });
    }
  };

  const removePerson = async (p: PlaylistPerson) => {
    const name = personName(p) ?? "this person";
    if (!window.confirm(`Remove ${name}? Their saved copy is deleted from their library and they lose access completely.`)) return;
    if (await run(`person-${p.user_id}`, "DELETE", `${base}/people/${encodeURIComponent(p.user_id)}`)) {
      setPeople((list) => list.filter((x) => x.user_id !== p.user_id));
    }
  };

  const shareWithUser = async () => {
    const name = typedUsername(username);
    if (!name) return;
    setShareError(null);
    setLastShared(null);
    setAction("user");
    try {
      const r = await siteApi("POST", `${base}/collaborators`, { username: name });
      if (r.unreachable) setShareError("Could not share. Check your connection.");
      else if (!r.ok) setShareError(errorText(r.data, "Could not share."));
      else {
        setLastShared(name);
        setUsername("");
        await load();
      }
    } finally {
      setAction(null);
    }
  };

  const copy = async () => {
    if (!link) return;
    try {
      await navigator.clipboard.writeText(link.url);
      setCopied(true);
    } catch {
      // Left to copy by hand.
    }
  };

  const unsaved = hasUnsavedChanges(link, settings);

  const settingsBlock = (
    <div>
      <Switch title="Allow downloads" subtitle="Listeners can download the tracks" checked={settings.allowDownload} onChange={(on) => setSettings((s) => ({ ...s, allowDownload: on }))} />
      <Switch title="Require PIN" subtitle="4-digit code to open the link" checked={settings.pinRequired} onChange={(on) => setSettings((s) => withPinRequired(s, on))} />
      {settings.pinRequired && (
        <div className="space-y-1 pb-2">
          <input
            aria-label="PIN"
            inputMode="numeric"
            className={`${fieldClass} text-center font-mono tracking-[0.5em]`}
            placeholder="0000"
            value={settings.pin}
            onChange={(e) => {
              const pin = pinInput(e.target.value);
              setSettings((s) => ({ ...s, pin }));
            }}
          />
          {link && <p className="text-xs text-white/50">Adding a PIN only affects new people clicking the link.</p>}
        </div>
      )}
      <Switch title="Make public" subtitle={publicSubtext(settings)} checked={settings.makePublic} onChange={(on) => setSettings((s) => withPublic(s, on))} />
    </div>
  );

  const messages = (
    <>
      {error && (
        <p role="alert" className="text-red-400">
          {error}
        </p>
      )}
      {info && <p className="text-white/50">{info}</p>}
    </>
  );

  const shareSection = (
    <div className="space-y-2 border-t border-white/10 pt-3">
      <div>
        <p className="font-medium">Share with user</p>
        <p className="text-xs text-white/50">They can listen and save it to their library.</p>
      </div>
      <div className="flex gap-2">
        <input aria-label="Username" className={fieldClass} placeholder="Username" value={username} onChange={(e) => setUsername(e.target.value)} />
        <button type="button" className={buttonClass} disabled={action === "user" || username.trim() === ""} onClick={() => void shareWithUser()}>
          {action === "user" ? "Sharing…" : "Share"}
        </button>
      </div>
      {shareError && <p className="text-red-400">{shareError}</p>}
      {lastShared && <p className="text-white/60">{`Shared with @${lastShared}. They have been notified.`}</p>}
    </div>
  );

  return (
    <DialogFrame label="Share playlist" onClose={onClose}>
      <DialogHeader save={link && { unsaved, saving: action === "save", onSave: () => void save() }} onClose={onClose}>
        <h2 className="text-base font-semibold">Share playlist</h2>
        <p className="truncate text-white/50">{playlistName || "Untitled"}</p>
      </DialogHeader>

      {loading ? (
        <p className="text-white/50">Loading…</p>
      ) : !known ? (
        <div className="space-y-3">
          <p role="alert" className="text-red-400">
            {error}
          </p>
          <button type="button" className={quietButtonClass} onClick={loadAgain}>
            Try again
          </button>
        </div>
      ) : link ? (
        <div className="space-y-3">
          <div>
            <span className="mb-1 block text-white/70">Share link</span>
            <div className="flex gap-2">
              <div className="min-w-0 flex-1 truncate rounded-lg border border-white/15 bg-white/5 px-3 py-2 font-mono text-xs" style={{ userSelect: "text" }}>
                {link.url}
              </div>
              <button type="button" className={quietButtonClass} onClick={() => void copy()}>
                {copied ? "Copied!" : "Copy"}
              </button>
            </div>
          </div>
          <div className="flex items-center justify-between gap-2 text-xs">
            <span className="text-white/50">{viewsText(link.view_count)}</span>
            <div className="flex gap-2">
              <button type="button" className={quietButtonClass} disabled={action === "reset"} onClick={() => void reset()}>
                Reset link
              </button>
              <button type="button" className={quietButtonClass} disabled={action === "delete"} onClick={() => void remove()}>
                Delete link
              </button>
            </div>
          </div>
          {settingsBlock}
          {unsaved && <p className="text-yellow-300">You have unsaved changes. Press Save at the top to apply them.</p>}
          {messages}
          {shareSection}
          <div className="space-y-2 border-t border-white/10 pt-3">
            <p className="font-medium">People with access</p>
            {people.length === 0 ? (
              <p className="text-white/50">Nobody yet.</p>
            ) : (
              people.map((p) => (
                <div key={p.user_id} className={`flex items-center gap-3 ${action === `person-${p.user_id}` ? "opacity-50" : ""}`}>
                  {p.avatar_url ? (
                    <img src={p.avatar_url} alt="" className="h-8 w-8 rounded-full object-cover" />
                  ) : (
                    <span className="flex h-8 w-8 items-center justify-center rounded-full bg-white/10 text-xs">{personInitial(p)}</span>
                  )}
                  <span className="min-w-0 flex-1 truncate">{personName(p) ?? "Unknown user"}</span>
                  {p.role === "editor" && <span className="rounded bg-white/10 px-1.5 py-0.5 text-[10px] uppercase">Editor</span>}
                  <button type="button" className="text-xs text-white/60 hover:text-white" onClick={() => void removePerson(p)}>
                    Remove
                  </button>
                </div>
              ))
            )}
          </div>
        </div>
      ) : (
        <div className="space-y-3">
          {settingsBlock}
          {shareSection}
          {messages}
          <button type="button" className={`${buttonClass} w-full`} disabled={action === "generate"} onClick={() => void generate()}>
            {action === "generate" ? "Generating…" : "Generate link"}
          </button>
        </div>
      )}
    </DialogFrame>
  );
}
