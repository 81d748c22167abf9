"use client";
import { useEffect, useState } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { savePrivacy } from "./api";
import { Card, ErrorBox } from "./parts";
import { PRIVACY_ROWS, type PrivacyColumn } from "./rules";

type Switches = Record<PrivacyColumn, boolean>;

// What the public profile shows; each switch is saved at once and put back
// when the site does not confirm it.
export function PrivacyCard({ userId }: { userId: string }) {
  const [on, setOn] = useState<Switches | null>(null);
  const [error, setError] = useState<string | null>(null);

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
      setOn({
        is_public: row.is_public === true,
        show_top_tracks: row.show_top_tracks === true,
        show_top_playlists: row.show_top_playlists === true,
        show_hours: row.show_hours === true,
      });
    })();
    return () => {
      alive = false;
    };
  }, [userId]);

  const toggle = async (column: PrivacyColumn) => {
    if (!on) return;
    setError(null);
    const value = !on[column];
    setOn((s) => (s ? { ...s, [column]: value } : s));
    if (!(await savePrivacy(column, value))) {
      setOn((s) => (s ? { ...s, [column]: !value } : s));
      setError("Couldn't save. Please try again.");
    }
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
                onClick={() => void toggle(r.column)}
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
