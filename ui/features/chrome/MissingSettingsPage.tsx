import type { BackendSetting } from "@/lib/backend/client";

const DESCRIPTION: Record<BackendSetting, string> = {
  SONVEX_BACKEND_URL: "the backend project's URL",
  SONVEX_BACKEND_ANON_KEY: "the backend's anonymous key",
};

// Shown instead of every route when the page was built without a backend to
// talk to: nothing else of the page can work, so it says which settings the
// build lacked and how to give them. Static markup, decided at build time.
export function MissingSettingsPage({ missing, url }: { missing: BackendSetting[]; url: string }) {
  return (
    <main
      data-missing-settings
      className="relative z-[2] mx-auto flex min-h-screen max-w-xl flex-col justify-center gap-4 px-6 pt-7 text-neutral-300"
    >
      <h1 className="text-2xl font-semibold text-white">Sonvex has no backend to talk to</h1>
      <p>This copy of the page was built without these settings:</p>
      <ul className="flex flex-col gap-2">
        {missing.map((name) => (
          <li key={name}>
            <code className="font-mono text-white">{name}</code>, {DESCRIPTION[name]}:{" "}
            {name === "SONVEX_BACKEND_URL" && url !== "" ? (
              <>
                still the placeholder <code className="font-mono text-white">{url}</code>
              </>
            ) : (
              "empty"
            )}
          </li>
        ))}
      </ul>
      <p>
        Set them in <code className="font-mono text-white">native/config/build-settings.conf</code> or in the
        environment and build again, or start <code className="font-mono text-white">scripts/run</code> without
        them to use the local backend.
      </p>
    </main>
  );
}
