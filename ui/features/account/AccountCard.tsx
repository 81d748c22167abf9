"use client";
import { useRef, useState } from "react";
import { useAppRouter } from "@/lib/router";
import { getBackendClient } from "@/lib/backend/client";
import { avatarUrl } from "@/features/library/widgets/track-rules";
import { AvatarCropDialog } from "@/features/profile/AvatarCropDialog";
import { REMOVE_PHOTO_FAILED, REMOVE_PHOTO_UNSENT, removeAvatar, storedProfile, uploadAvatar } from "./api";
import { Card, textButton } from "./parts";
import { AVATAR_HINT, avatarInitial, avatarTooLarge, longDate } from "./rules";

type Props = {
  userId: string;
  email: string | null;
  createdAt: string | null;
  username: string | null;
  avatarPath: string | null;
  onAvatarPath(path: string | null): void;
};

// The photo (chosen, cropped, uploaded; or removed), the address, the
// username and the day the account was made.
export function AccountCard({ userId, email, createdAt, username, avatarPath, onAvatarPath }: Props) {
  const router = useAppRouter();
  const picker = useRef<HTMLInputElement | null>(null);
  const [cropping, setCropping] = useState<File | null>(null);
  const [uploading, setUploading] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A new photo may keep the old path: the address changes so it is fetched.
  const [version, setVersion] = useState(0);

  const chosen = (file: File | undefined) => {
    if (picker.current) picker.current.value = "";
    if (!file) return;
    if (avatarTooLarge(file)) {
      setError("Image is too large.");
      return;
    }
    setCropping(file);
  };

  const upload = async (jpeg: Blob) => {
    setError(null);
    setUploading(true);
    const result = await uploadAvatar(jpeg);
    setUploading(false);
    if (!result.ok) {
      setError(result.error);
      return;
    }
    onAvatarPath(result.path);
    setVersion(Date.now());
    setCropping(null);
    router.refresh();
  };

  const remove = async () => {
    if (!window.confirm("Remove your profile photo?")) return;
    setRemoving(true);
    setError(null);
    let sent = await removeAvatar();
    if (sent === "unsent") {
      // The answer may have been lost after the photo went: the profile tells.
      const now = await storedProfile(getBackendClient(), userId, ["avatar_path"]);
      if (now && !now.avatar_path) sent = "done";
    }
    setRemoving(false);
    if (sent !== "done") {
      setError(sent === "unsent" ? REMOVE_PHOTO_UNSENT : REMOVE_PHOTO_FAILED);
      return;
    }
    onAvatarPath(null);
    router.refresh();
  };

  const photo = avatarUrl(avatarPath);
  return (
    <Card title="Account">
      <div className="mt-4 flex items-center gap-4">
        <button
          type="button"
          aria-label="Upload avatar"
          onClick={() => picker.current?.click()}
          className="group relative h-16 w-16 shrink-0 overflow-hidden rounded-full bg-neutral-800 text-xl font-semibold text-white"
        >
          {photo ? (
            // eslint-disable-next-line @next/next/no-img-element
            <img src={version ? `${photo}?v=${version}` : photo} alt="" className="h-full w-full object-cover" />
          ) : (
            <span>{avatarInitial(username, email)}</span>
          )}
          <span
            className={`absolute inset-0 flex items-center justify-center bg-black/50 ${uploading ? "opacity-100" : "opacity-0 group-hover:opacity-100"}`}
            aria-hidden="true"
          >
            {uploading ? (
              <span className="inline-block h-5 w-5 animate-spin rounded-full border-2 border-white/40 border-t-white" />
            ) : (
              <svg viewBox="0 0 24 24" className="h-5 w-5" fill="none" stroke="currentColor" strokeWidth={2}>
                <path d="M12 16V4M7 9l5-5 5 5M5 20h14" />
              </svg>
            )}
          </span>
        </button>
        <input ref={picker} type="file" accept="image/*" className="hidden" data-testid="avatar-file" onChange={(e) => chosen(e.target.files?.[0])} />
        <div className="min-w-0">
          <p className="text-sm font-medium text-white">Profile photo</p>
          <p className="text-xs text-neutral-400">{AVATAR_HINT}</p>
          {error ? <p className="mt-1 text-xs text-red-400">{error}</p> : null}
          {avatarPath ? (
            <button type="button" className={`${textButton} mt-1 text-xs`} onClick={() => void remove()} disabled={removing}>
              {removing ? "Removing…" : "Remove photo"}
            </button>
          ) : null}
        </div>
      </div>
      <dl className="mt-5 space-y-2 text-sm">
        <Row label="Email" value={email ?? ""} />
        {username ? <Row label="Username" value={`@${username}`} /> : null}
        <Row label="Joined" value={createdAt ? longDate(createdAt) : ""} />
      </dl>
      {cropping ? (
        <AvatarCropDialog file={cropping} onCancel={() => setCropping(null)} onConfirm={(jpeg) => void upload(jpeg)} confirming={uploading} error={error} />
      ) : null}
    </Card>
  );
}

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex justify-between gap-4">
      <dt className="text-neutral-400">{label}</dt>
      <dd className="truncate text-white">{value}</dd>
    </div>
  );
}
