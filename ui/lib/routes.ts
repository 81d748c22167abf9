// The page's own routes (paths without trailing slash). Each one is exported
// as its own directory: /home → out/home/index.html.
export const APP_ROUTES = [
  "/",
  "/home",
  "/dashboard",
  "/tracks",
  "/tracks/upload",
  "/track",
  "/playlists",
  "/playlist",
  "/settings",
  "/profile",
  "/search",
  "/shares",
  "/analytics",
  "/sign-in",
  "/sign-in/mfa",
  "/sign-in/forgot",
  "/sign-up",
  "/sign-up/check-email",
  "/setup-username",
  "/encryption",
  "/user",
  "/open",
] as const;

export type AppRoute = (typeof APP_ROUTES)[number];
