"use client";
import { useEffect, useState } from "react";
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { useCachedQuery } from "@/lib/backend/cached-query";
import { LoadErrorView } from "@/features/session/LoadErrorView";
import { AppearanceCard } from "@/features/theme/AppearanceCard";
import { PlaybackCard } from "@/features/settings/PlaybackCard";
import { SupportCard } from "@/features/settings/SupportCard";
import { SyncedFoldersCard } from "@/features/settings/SyncedFoldersCard";
import { AccountCard } from "./AccountCard";
import { FeaturedTrackCard } from "./FeaturedTrackCard";
import { PasswordCard } from "./PasswordCard";
import { PrivacyCard } from "./PrivacyCard";
import { ProfileCard } from "./ProfileCard";
import { DeleteAccountCard, SignOutCard } from "./SessionCards";
import { TwoFactorCard } from "./TwoFactorCard";
import { UsernameCard } from "./UsernameCard";

type ProfileRow = {
  username: string | null;
  display_name: string | null;
  bio: string | null;
  username_changed_at: string | null;
  password_changed_at: string | null;
  avatar_path: string | null;
};

export type SettingsData =
  | { ok: true; user: { id: string; email: string | null; created_at: string | null }; profile: ProfileRow | null }
  | { ok: false };

export async function loadSettings(client: SupabaseClient, user: User): Promise<SettingsData> {
  const { data, error } = await client
    .from("profiles")
    .select("username, display_name, bio, username_changed_at, password_changed_at, avatar_path")
    .eq("id", user.id)
    .maybeSingle();
  if (error) return { ok: false };
  return { ok: true, user: { id: user.id, email: user.email ?? null, created_at: user.created_at ?? null }, profile: (data as ProfileRow | null) ?? null };
}

// /settings: the account and everything the user can change about it.
export function AccountSettingsPage() {
  const data = useCachedQuery("settings", loadSettings);
  return (
    <main className="mx-auto w-full max-w-2xl px-6 py-8">
      <h1 className="text-2xl font-semibold text-white">Account settings</h1>
      {data === null ? null : data.ok ? <Cards data={data} /> : <LoadErrorView what="your settings" />}
    </main>
  );
}

function Cards({ data }: { data: Extract<SettingsData, { ok: true }> }) {
  const { user, profile } = data;
  const [avatarPath, setAvatarPath] = useState(profile?.avatar_path ?? null);
  const [editor, setEditor] = useState<"username" | "password" | null>(null);
  useEffect(() => setAvatarPath(profile?.avatar_path ?? null), [profile?.avatar_path]);
  const username = profile?.username ?? null;
  // Opening one editor closes the other; closing one (the password editor
  // closes itself a while after a change) leaves the other as it is.
  const opener = (which: "username" | "password") => (open: boolean) =>
    setEditor((current) => (open ? which : current === which ? null : current));

  return (
    <div className="mt-6 flex flex-col gap-4">
      <AccountCard userId={user.id} email={user.email} createdAt={user.created_at} username={username} avatarPath={avatarPath} onAvatarPath={setAvatarPath} />
      {username ? <ProfileCard key={username} username={username} displayName={profile?.display_name ?? null} bio={profile?.bio ?? null} /> : null}
      <UsernameCard username={username} changedAt={profile?.username_changed_at ?? null} open={editor === "username"} onOpen={opener("username")} />
      <PasswordCard email={user.email} changedAt={profile?.password_changed_at ?? null} open={editor === "password"} onOpen={opener("password")} />
      <TwoFactorCard />
      <PlaybackCard />
      <PrivacyCard userId={user.id} />
      <FeaturedTrackCard userId={user.id} />
      <AppearanceCard />
      <SyncedFoldersCard />
      <SupportCard />
      <SignOutCard />
      <DeleteAccountCard />
    </div>
  );
}
