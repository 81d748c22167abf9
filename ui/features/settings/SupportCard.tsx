"use client";
// The settings page's "Help & Support" card: the web site's help pages and
// a bug report prepared in the user's mail program.

import { useState } from "react";
import { AppLink } from "@/lib/components/AppLink";
import { invokeCommand, openExternalUrl } from "@/lib/native";
import { supportEmail } from "@/lib/settings";
import { bugReportBody, bugReportUrl, type DeviceInfo } from "./settings";

async function programVersion(): Promise<string> {
  try {
    const { getVersion } = await import("@/lib/shell/app");
    return await getVersion();
  } catch {
    return "unknown";
  }
}

async function deviceInfo(): Promise<DeviceInfo | null> {
  try {
    return await invokeCommand<DeviceInfo>("device_info");
  } catch {
    return null;
  }
}

export function SupportCard() {
  const [working, setWorking] = useState(false);

  const report = async () => {
    setWorking(true);
    try {
      const [version, device] = await Promise.all([programVersion(), deviceInfo()]);
      const body = bugReportBody(version, device, navigator.userAgent);
      await openExternalUrl(bugReportUrl(supportEmail(), version, body));
    } finally {
      setWorking(false);
    }
  };

  return (
    <section className="rounded-2xl border border-white/10 bg-white/[0.03] p-5">
      <h2 className="text-base font-semibold text-white">Help & Support</h2>
      <p className="mt-1 text-sm text-neutral-400">Guides and answers to common questions are on the Sonvex website.</p>
      <div className="mt-4 flex flex-wrap gap-3">
        <AppLink href="/help" className="rounded-full bg-white/10 px-4 py-2 text-sm text-white hover:bg-white/15">
          Help & Support
        </AppLink>
        <button
          type="button"
          disabled={working}
          onClick={() => void report()}
          className="rounded-full bg-white/10 px-4 py-2 text-sm text-white hover:bg-white/15 disabled:opacity-50"
        >
          Report a bug
        </button>
      </div>
    </section>
  );
}
