"use client";
import { useCallback, useEffect, useRef, useState } from "react";
import QRCode from "qrcode";
import { beginLink, cancelLink, EXPIRED, expiryLabel, pollLink, type DeviceLink, type LinkResult } from "./device-link";

export const POLL_MS = 2000;

type Props = {
  purpose: "signIn" | "unlock";
  onLinked: (result: LinkResult) => void;
  variant?: "card" | "hero";
};

// The code that the phone scans to hand this computer the account key (and
// a session, when signed out), polled until the phone approved it.
export function DeviceLinkCard({ purpose, onLinked, variant = "card" }: Props) {
  const [link, setLink] = useState<DeviceLink | null>(null);
  const [picture, setPicture] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [attempt, setAttempt] = useState(0);
  const polling = useRef(false);
  const done = useRef(false);
  const linked = useRef(onLinked);
  linked.current = onLinked;

  useEffect(() => {
    let live = true;
    done.current = false;
    polling.current = false;
    setLink(null);
    setPicture(null);
    setError(null);
    beginLink()
      .then(async (l) => {
        const url = await QRCode.toDataURL(l.qr, {
          margin: 1,
          width: 480,
          errorCorrectionLevel: "M",
          color: { dark: "#000000", light: "#ffffff" },
        });
        if (!live) return;
        setLink(l);
        setPicture(url);
        setNow(Date.now());
      })
      .catch((e: Error) => {
        if (live) setError(`Couldn't create a code. ${e.message}`);
      });
    return () => {
      live = false;
      done.current = true;
      void cancelLink();
    };
  }, [attempt]);

  useEffect(() => {
    if (!link || error) return;
    const timer = setInterval(() => {
      const at = Date.now();
      setNow(at);
      if (at >= link.expiresAt || polling.current || done.current) return;
      polling.current = true;
      pollLink(link)
        .then((result) => {
          if (!result || done.current) return;
          done.current = true;
          clearInterval(timer);
          linked.current(result);
        })
        .catch((e: Error) => {
          if (done.current) return;
          done.current = true;
          clearInterval(timer);
          setError(e.message);
        })
        .finally(() => {
          polling.current = false;
        });
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [link, error]);

  const expired = link !== null && now >= link.expiresAt;
  const renew = useCallback(() => setAttempt((n) => n + 1), []);
  const status = error ?? (expired ? EXPIRED : expiryLabel(link, now));
  const hero = variant === "hero";

  return (
    <div className={hero ? "flex flex-col items-center gap-4" : "flex flex-col items-center gap-4 rounded-2xl bg-white/5 p-6"}>
      <div className={`relative overflow-hidden rounded-xl bg-white ${hero ? "h-64 w-64" : "h-48 w-48"}`}>
        {picture ? (
          // eslint-disable-next-line @next/next/no-img-element
          <img src={picture} alt="Code to scan with your iPhone" className="h-full w-full" />
        ) : (
          <div className="h-full w-full animate-pulse bg-neutral-300" />
        )}
        {(expired || error) && (
          <div className="absolute inset-0 flex items-center justify-center bg-black/70">
            <button type="button" onClick={renew} className="rounded-full bg-white px-4 py-2 text-sm font-medium text-black">
              Show new code
            </button>
          </div>
        )}
      </div>
      <p role="status" className={`text-sm ${error ? "text-red-400" : "text-neutral-400"}`}>
        {status}
      </p>
      {hero ? (
        <p className="text-center text-sm text-neutral-300">
          Open Sonvex on your iPhone → Settings → Encryption → <strong>Link desktop app</strong>
        </p>
      ) : (
        <ol className="list-decimal space-y-1 pl-5 text-sm text-neutral-300">
          <li>Open Sonvex on your iPhone</li>
          <li>
            Go to Settings → Encryption → <strong>Link desktop app</strong>
          </li>
          <li>{purpose === "signIn" ? "Scan this code to sign in" : "Scan this code"}</li>
        </ol>
      )}
    </div>
  );
}
