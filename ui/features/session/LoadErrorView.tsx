"use client";
import { useAppRouter } from "@/lib/router";

// Shown instead of a page's content when its data could not be loaded.
export function LoadErrorView({ what }: { what: string }) {
  const router = useAppRouter();
  return (
    <div className="flex flex-col items-center justify-center gap-2 py-24 text-center">
      <p className="text-base text-white">Couldn&apos;t load {what}.</p>
      <p className="text-sm text-neutral-400">Check your connection and try again.</p>
      <button
        type="button"
        onClick={() => router.refresh()}
        className="mt-3 rounded-full bg-white/10 px-4 py-1.5 text-sm text-white hover:bg-white/15"
      >
        Try again
      </button>
    </div>
  );
}
