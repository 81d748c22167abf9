import type { Metadata, Viewport } from "next";
import { Suspense, type ReactNode } from "react";
import { geistMono, geistSans } from "./fonts";
import "./globals.css";
import { ApiBridgeInstaller } from "@/features/chrome/ApiBridgeInstaller";
import { Backdrop } from "@/features/chrome/Backdrop";
import { BackdropFilters } from "@/features/chrome/BackdropFilters";
import { EncryptedShareHost, FolderSyncBanner, PlayerShell, UpdatePrompt } from "@/features/chrome/Deferred";
import { ContextMenuBlocker } from "@/features/chrome/ContextMenuBlocker";
import { MissingSettingsPage } from "@/features/chrome/MissingSettingsPage";
import { PageFade } from "@/features/chrome/PageFade";
import { WindowControls } from "@/features/chrome/WindowControls";
import { DebugLogger } from "@/features/debug/DebugLogger";
import { DeepLinkRouter } from "@/features/deep-links/DeepLinkRouter";
import { PlayerProvider } from "@/features/player/PlayerProvider";
import { SessionGuard } from "@/features/session/SessionGuard";
import { ThemeApplier } from "@/features/theme/ThemeApplier";
import { TopBar } from "@/features/topbar/TopBar";
import { missingBackendSettings } from "@/lib/backend/client";
import { backendAnonKey, backendUrl } from "@/lib/settings";

export const metadata: Metadata = {
  title: "Sonvex",
  // The window shows no page icon; naming an empty one keeps the engine
  // from asking for /favicon.ico (the page itself) after every route change.
  icons: { icon: "data:," },
};

export const viewport: Viewport = {
  width: "device-width",
  initialScale: 1,
  themeColor: "#000000",
};

export default function RootLayout({ children }: { children: ReactNode }) {
  const missing = missingBackendSettings(backendUrl(), backendAnonKey());
  if (missing.length > 0) {
    return (
      <WindowFrame>
        <MissingSettingsPage missing={missing} url={backendUrl()} />
      </WindowFrame>
    );
  }
  return (
    <WindowFrame>
      <Suspense fallback={null}>
        <DebugLogger />
        <ContextMenuBlocker />
        <DeepLinkRouter />
        <PlayerProvider>
          <SessionGuard>
            <ThemeApplier />
            <div className="relative z-[2] pb-36 pt-7">
              <TopBar />
              <PageFade>{children}</PageFade>
            </div>
          </SessionGuard>
          <PlayerShell />
          <FolderSyncBanner />
          <EncryptedShareHost />
          <UpdatePrompt />
        </PlayerProvider>
      </Suspense>
    </WindowFrame>
  );
}

// The document, the bridge, the background and the window's own controls:
// what every page of the window has, whatever it shows.
function WindowFrame({ children }: { children: ReactNode }) {
  return (
    <html lang="en" className={`${geistSans.variable} ${geistMono.variable}`}>
      <body className="min-h-screen font-sans antialiased">
        <ApiBridgeInstaller />
        <BackdropFilters />
        <Backdrop />
        <WindowControls />
        {children}
      </body>
    </html>
  );
}
