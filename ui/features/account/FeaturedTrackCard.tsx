"use client";
import { useEffect, useState } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { REFRESH_EVENT } from "@/lib/backend/cached-query";
import { Card } from "./parts";
import { featuredOptionLabel, playsOnWeb, type FeaturableTrack } from "./rules";

const LOAD_FAILED = "Couldn't load your featured track. Check your connection and try again.";

// The one track pinned to the top of the public profile; it must play on
// the web (a plain track, or an encrypted one with its web copy).
export function FeaturedTrackCard({ userId }: { userId: string }) {
  const [tracks, setTracks] = useState<FeaturableTrack[] | null>(null);
  const [selected, setSelected] = useState("");
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<{ text: string; warning: boolean } | null>(null);
  // Either read failing leaves nothing to show: an unread featured track
  // is not "None", and a choice made over it could replace it unseen.
  const [loadFailed, setLoadFailed] = useState(false);

  useEffect(() => {
    let alive = true;
    const client = getBackendClient();
    void Promise.all([
      client.from("profiles").select("featured_track_id").eq("id", userId).maybeSingle(),
      client.from("tracks").select("id, title, artist, storage_path, encryption_version, web_storage_path").eq("user_id", userId).order("created_at", { ascending: false }),
    ]).then(([profile, list]) => {
      if (!alive) return;
      if (list.error || profile.error) {
        setLoadFailed(true);
        return;
      }
      setTracks((list.data ?? []) as FeaturableTrack[]);
      setSelected((profile.data as { featured_track_id: string | null } | null)?.featured_track_id ?? "");
    }, () => {
      if (alive) setLoadFailed(true);
    });
    return () => {
      alive = false;
    };
  }, [userId]);

  const choose = async (id: string) => {
    const track = tracks?.find((t) => t.id === id);
    if (track && !playsOnWeb(track)) {
      setMessage({ text: "Encrypted tracks can't be featured. Enable web playback first to feature this track.", warning: true });
      return;
    }
    const previous = selected;
    setSelected(id);
    setSaving(true);
    setMessage(null);
    const { error } = await getBackendClient().from("profiles").update({ featured_track_id: id || null }).eq("id", userId);
    setSaving(false);
    if (error) {
      setSelected(previous);
      setMessage({ text: "Couldn't save. Please try again.", warning: false });
      return;
    }
    setMessage({ text: id ? "Featured on your profile." : "Featured track removed.", warning: false });
    window.dispatchEvent(new Event(REFRESH_EVENT));
  };

  return (
    <Card title="Featured track">
      <p className="mt-1 text-sm text-neutral-400">Pin one track to the top of your profile.</p>
      {loadFailed ? (
        <p role="alert" className="mt-3 text-sm text-red-400">
          {LOAD_FAILED}
        </p>
      ) : (
        <select
          aria-label="Featured track"
          className="mt-3 w-full rounded-lg border border-white/15 bg-black/30 px-3 py-2 text-sm text-white"
          value={selected}
          disabled={!tracks || saving}
          onChange={(e) => void choose(e.target.value)}
        >
          <option value="">None</option>
          {(tracks ?? []).map((t) => (
            <option key={t.id} value={t.id}>
              {featuredOptionLabel(t)}
            </option>
          ))}
        </select>
      )}
      {message ? (
        <p role="status" className={`mt-2 text-sm ${message.warning ? "text-amber-400" : message.text.startsWith("Couldn't") ? "text-red-400" : "text-green-400"}`}>
          {message.text}
        </p>
      ) : null}
    </Card>
  );
}
