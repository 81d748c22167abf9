"use client";
import { useEffect, useRef, useState } from "react";
import { useAppRouter } from "@/lib/router";
import { postProfile } from "./api";
import { Card, ErrorBox, inputClass, Notice, primaryButton } from "./parts";

const SAVED_MS = 2_500;

// The display name and the bio of the public profile.
export function ProfileCard({ username, displayName, bio }: { username: string; displayName: string | null; bio: string | null }) {
  const router = useAppRouter();
  const [name, setName] = useState(displayName ?? "");
  const [text, setText] = useState(bio ?? "");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const save = async () => {
    setSaving(true);
    setError(null);
    const problem = await postProfile(
      { username, display_name: name.trim() || null, bio: text.trim() || null },
      "Something went wrong. Please try again.",
    );
    setSaving(false);
    if (problem) {
      setError(problem);
      return;
    }
    setSaved(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setSaved(false), SAVED_MS);
    router.refresh();
  };

  return (
    <Card title="Profile">
      <ErrorBox text={error} />
      <Notice text={saved && "Profile saved."} />
      <label className="mt-4 block text-sm text-neutral-300">
        Display name
        <input className={inputClass} value={name} placeholder={username} maxLength={50} onChange={(e) => setName(e.target.value.slice(0, 50))} />
      </label>
      <label className="mt-4 block text-sm text-neutral-300">
        Bio
        <textarea
          className={`${inputClass} resize-none`}
          rows={3}
          value={text}
          placeholder="Tell people about yourself…"
          maxLength={200}
          onChange={(e) => setText(e.target.value.slice(0, 200))}
        />
      </label>
      <p className="mt-1 text-right text-xs text-neutral-500">{text.length}/200</p>
      <button type="button" className={`${primaryButton} mt-3`} disabled={saving} onClick={() => void save()}>
        {saving ? "Saving…" : "Save profile"}
      </button>
    </Card>
  );
}
