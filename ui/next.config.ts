import type { NextConfig } from "next";
// The same resolver as the native build's, so both compile in the same values.
import { resolveBuildSettings } from "../native/config/build-settings.mjs";

const settings = resolveBuildSettings();

const nextConfig: NextConfig = {
  // A static single-page site: the native build embeds ui/out. The page's
  // browser tests build a second export, against the local backend, into
  // the directory SONVEX_EXPORT_DIR names (relative to ui/).
  output: "export",
  ...(process.env.SONVEX_EXPORT_DIR ? { distDir: process.env.SONVEX_EXPORT_DIR } : {}),
  trailingSlash: true,
  images: { unoptimized: true },
  // Compiled into the page; the updater's key stays with the native build.
  env: {
    SONVEX_BACKEND_URL: settings.SONVEX_BACKEND_URL,
    SONVEX_BACKEND_ANON_KEY: settings.SONVEX_BACKEND_ANON_KEY,
    SONVEX_SITE_DOMAIN: settings.SONVEX_SITE_DOMAIN,
    SONVEX_SITE_ORIGIN: settings.SONVEX_SITE_ORIGIN,
    SONVEX_SUPPORT_EMAIL: settings.SONVEX_SUPPORT_EMAIL,
    SONVEX_WEBAUTHN_RP_ID: settings.SONVEX_WEBAUTHN_RP_ID,
  },
  // Keep `next dev` from writing agent files into the project.
  agentRules: false,
  experimental: { agentUpgrade: false },
};

export default nextConfig;
