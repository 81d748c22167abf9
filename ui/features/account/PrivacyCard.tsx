"use client";
import { useEffect, useRef, useState } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { savePrivacy, storedProfile } from "./api";
import { Card, ErrorBox } from "./parts";
import { PRIVACY_ROWS, type PrivacyColumn } from "./rules";

type Switches = Record<PrivacyColumn, boolean>;

// What the public profile shows; each switch is saved at once and put back
// when the site does not confirm it.
export function PrivacyCard({ userId }: { userId: string }) {
  const [on, setOn] = useState<Switches | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Per switch: what the site holds (as last confirmed), what the user wants
  // now, and whether a request is on its way. One request at a time per
  // switch, each sending what the user wants once the one before came back:
  // quick presses can never arrive out of order.
  const stored = useRef<Partial<Switches>>({});
  const wanted = useRef<Partial<Switches>>({});
  const sending = useRef(new Set<PrivacyColumn>());


  useEffect(() => {
    let alive = true;
    void (async () => {
      const { data, error: loadError } = await getBackendClient()
        .from("profiles")
        .select("is_public, show_top_tracks, show_top_playlists, show_hours")
        .eq("id", userId)
        .maybeSingle();
      if (!alive) return;
      if (loadError) {
        setError("Couldn't load your privacy settings.");
        return;
      }
      const row = (data ?? {}) as Partial<Record<PrivacyColumn, boolean | null>>;
      const loaded = {
        is_public: row.is_public === true,
        show_top_tracks: row.show_top_tracks === true,
        show_top_playlists: row.show_top_playlists === true,
        show_hours: row.show_hours === true,
      };
      stored.current = { ...loaded };
      wanted.current = { ...loaded };
      setOn(loaded);
    })();
    return () => {
      alive = false;
    };
  }, [userId]);

  const send = async (column: PrivacyColumn) => {
    sending.current.add(column);
    while (wanted.current[column] !== stored.current[column]) {
      const value = wanted.current[column] === true;
      let sent = await savePrivacy(column, value);
      if (sent === "unsent") {
        // The answer may have been lost after the site stored the value.
        const now = await storedProfile(getBackendClient(), userId, [column]);
        if (now && (now[column] === true) === value) sent = "done";
      }
      if (sent !== "done") {
        wanted.current[column] = stored.current[column];
        setOn((s) => (s ? { ...s, [column]: stored.current[column] === true } : s));
        setError(sent === "unsent" ? "Couldn't save. Check your connection and try again." : "Couldn't save. Please try again.");
        break;
      }
      stored.current[column] = value;
    }
    sending.current.delete(column);
  };

  const toggle = (column: PrivacyColumn) => {
    if (!on) return;
    setError(null);
    const value = !on[column];
    wanted.current[column] = value;
    setOn((s) => (s ? { ...s, [column]: value } : s));
    if (!sending.current.has(column)) void send(column);
  };

  return (
    <Card title="Privacy">
      <ErrorBox text={error} />
      <ul className="mt-3 divide-y divide-white/5">
        {PRIVACY_ROWS.map((r) => {
          const checked = on?.[r.column] ?? false;
          return (
            <li key={r.column} className="flex items-center justify-between gap-4 py-3">
              <div>
                <p className="text-sm text-white">{r.title}</p>
                <p className="text-xs text-neutral-400">{r.line}</p>
              </div>
              <button
                type="button"
                role="switch"
                aria-label={r.title}
                aria-checked={checked}
                disabled={!on}
                onClick={() => toggle(r.column)}
                className="relative h-6 w-11 shrink-0 rounded-full transition-colors disabled:opacity-50"
                style={{ background: checked ? "#72d98c" : "rgba(255,255,255,0.15)" }}
              >
                <span className={`absolute top-0.5 h-5 w-5 rounded-full bg-white transition-all ${checked ? "left-[22px]" : "left-0.5"}`} />
              </button>
            </li>
          );
        })}
      </ul>
    </Card>
  );
}
