// @vitest-environment jsdom
import { act, render, screen } from "@testing-library/react";
import { useEffect, useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const nav = { path: "/", replace: vi.fn(), push: vi.fn() };
vi.mock("next/navigation", () => {
  const router = { push: (...a: unknown[]) => nav.push(...a), replace: (...a: unknown[]) => nav.replace(...a), refresh() {}, prefetch() {} };
  return { usePathname: () => nav.path, useSearchParams: () => new URLSearchParams(), useRouter: () => router };
});

// The session read waits until the test lets it go; `session` is what it
// then answers.
let releaseSession: (() => void) | null = null;
let session: { user: { id: string } } | null = { user: { id: "u1" } };
vi.mock("@/lib/backend/client", () => {
  const client = {
    auth: {
      getSession: () => new Promise((resolve) => (releaseSession = () => resolve({ data: { session } }))),
      onAuthStateChange: () => ({ data: { subscription: { unsubscribe() {} } } }),
      mfa: { getAuthenticatorAssuranceLevel: async () => ({ data: { currentLevel: "aal1", nextLevel: "aal1" }, error: null }) },
    },
    from: () => ({ select: () => ({ eq: () => ({ maybeSingle: async () => ({ data: { username: "alice" }, error: null }) }) }) }),
  };
  return { getBackendClient: () => client, loadBackendClient: async () => client };
});
vi.mock("@/features/keys/key-status", () => ({ keyStatus: async () => "ready", syncPublicKey: async () => {} }));
vi.mock("@/lib/native", () => ({ isNativeShell: () => false, invokeCommand: async () => null, openExternalUrl: async () => {} }));

import { SessionGuard } from "./SessionGuard";
import { setReadyUser } from "./guard";

beforeEach(() => {
  setReadyUser(null);
  nav.replace.mockClear();
  session = { user: { id: "u1" } };
});

// A page with state of its own, which counts its mounts.
const mounts: string[] = [];
function Page({ name }: { name: string }) {
  const [typed] = useState(() => `${name} state`);
  useEffect(() => void mounts.push(name), [name]);
  return <p>{typed}</p>;
}

describe("SessionGuard", () => {
  it("keeps a route pushed while the check of the previous one runs", async () => {
    nav.path = "/";
    const view = render(<SessionGuard><p>page</p></SessionGuard>);
    // Each check reads the session once the client has loaded.
    await act(async () => {});
    const first = releaseSession!;
    // A deep link arrives while the start-up check for "/" waits.
    nav.path = "/playlists/p9";
    view.rerender(<SessionGuard><p>page</p></SessionGuard>);
    await act(async () => {});
    const second = releaseSession!;
    expect(second).not.toBe(first);
    await act(async () => first());
    await act(async () => second());
    // The old check for "/" would have gone to /home; only the new one
    // counts, and it shows the playlist.
    expect(nav.replace).not.toHaveBeenCalled();
    expect(screen.getByText("page")).toBeTruthy();
  });

  it("draws a route that needs its check only once the check passes, and then once", async () => {
    session = null;
    mounts.length = 0;
    nav.path = "/sign-up/";
    const view = render(<SessionGuard><Page key="/sign-up/" name="sign-up" /></SessionGuard>);
    await act(async () => {});
    await act(async () => releaseSession!());
    expect(screen.getByText("sign-up state")).toBeTruthy();
    // Signing up leads on to the code page; the route before it passed its
    // check, this one has not yet.
    nav.path = "/sign-up/check-email/";
    view.rerender(<SessionGuard><Page key="/sign-up/check-email/" name="code" /></SessionGuard>);
    expect(screen.queryByText("code state")).toBeNull();
    await act(async () => {});
    expect(screen.queryByText("code state")).toBeNull();
    await act(async () => releaseSession!());
    expect(screen.getByText("code state")).toBeTruthy();
    expect(mounts).toEqual(["sign-up", "code"]);
    expect(nav.replace).not.toHaveBeenCalled();
  });
});
