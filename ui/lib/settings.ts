// The build's settings (native/config/build-settings.conf), compiled into the
// page by next.config.ts. Read through these functions so that tests can set
// them on process.env.

function setting(name: string): string {
  // Written out so that the bundler replaces each one with its value.
  const values: Record<string, string | undefined> = {
    SONVEX_BACKEND_URL: process.env.SONVEX_BACKEND_URL,
    SONVEX_BACKEND_ANON_KEY: process.env.SONVEX_BACKEND_ANON_KEY,
    SONVEX_SITE_DOMAIN: process.env.SONVEX_SITE_DOMAIN,
    SONVEX_SITE_ORIGIN: process.env.SONVEX_SITE_ORIGIN,
    SONVEX_SUPPORT_EMAIL: process.env.SONVEX_SUPPORT_EMAIL,
    SONVEX_WEBAUTHN_RP_ID: process.env.SONVEX_WEBAUTHN_RP_ID,
  };
  return values[name] ?? "";
}

// The backend project's URL, without a trailing slash.
export const backendUrl = () => setting("SONVEX_BACKEND_URL");
export const backendAnonKey = () => setting("SONVEX_BACKEND_ANON_KEY");
export const siteDomain = () => setting("SONVEX_SITE_DOMAIN");
// The product web site's origin ("https://www.<domain>"), no trailing slash.
export const siteOrigin = () => setting("SONVEX_SITE_ORIGIN") || `https://www.${siteDomain()}`;
export const supportEmail = () => setting("SONVEX_SUPPORT_EMAIL");
export const webauthnRpId = () => setting("SONVEX_WEBAUTHN_RP_ID") || siteDomain();
