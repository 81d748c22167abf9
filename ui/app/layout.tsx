import type { Metadata, Viewport } from "next";
import { Suspense, type ReactNode } from "react";
import { geistMono, geistSans } from "./fonts";
import "./globals.css";
import { ApiBridgeInstaller } from "@/features/chrome/ApiBridgeInstaller";
import { Backdrop } from "@/features/chrome/Backdrop";
import { ContextMenuBlocker } from "@/features/chrome/ContextMenuBlocker";
import { PageFade } from "@/features/chrome/PageFade";
import { WindowControls } from "@/features/chrome/WindowControls";
import { DebugLogger } from "@/features/debug/DebugLogger";
import { FolderSyncBanner } from "@/features/folder-sync/FolderSyncBanner";
import { PlayerProvider } from "@/features/player/PlayerProvider";
import { PlayerShell } from "@/features/player/PlayerShell";
import { SessionGuard } from "@/features/session/SessionGuard";
import { ThemeApplier } from "@/features/theme/ThemeApplier";

export const metadata: Metadata = {
  title: "Sonvex",
};

export const viewport: Viewport = {
  width: "device-width",
  initialScale: 1,
  themeColor: "#000000",
};

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="en" className={`${geistSans.variable} ${geistMono.variable}`}>
      <body className="min-h-screen font-sans antialiased">
        <ApiBridgeInstaller />
        <Backdrop />
        <WindowControls />
        <Suspense fallback={null}>
          <DebugLogger />
          <ContextMenuBlocker />
          <PlayerProvider>
            <SessionGuard>
              <ThemeApplier />
              <div className="relative z-[2] pb-36 pt-7">
                <PageFade>{children}</PageFade>
              </div>
            </SessionGuard>
            <PlayerShell />
            <FolderSyncBanner />
          </PlayerProvider>
        </Suspense>
      </body>
    </html>
  );
}
