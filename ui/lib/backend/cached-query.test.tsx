// @vitest-environment jsdom
import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Listener = (event: string, session?: unknown) => void;
const auth = {
  user: { id: "u1" } as { id: string } | null,
  listeners: [] as Listener[],
};
vi.mock("@/lib/backend/client", () => ({
  getBackendClient: () => ({
    auth: {
      getSession: async () => ({ data: { session: auth.user ? { user: auth.user } : null }, error: null }),
      onAuthStateChange: (fn: Listener) => {
        auth.listeners.push(fn);
        return { data: { subscription: { unsubscribe() {} } } };
      },
    },
  }),
}));

import { clearQueryCache, REFRESH_EVENT, useCachedQuery } from "./cached-query";

function Show({ name, deps, loader }: { name: string; deps?: unknown[]; loader: () => Promise<string> }) {
  const v = useCachedQuery(name, loader, deps);
  return <span data-testid={`${name}-${JSON.stringify(deps ?? [])}`}>{v ?? "none"}</span>;
}

let now = 1_000_000;
beforeEach(() => {
  auth.user = { id: "u1" };
  clearQueryCache();
  vi.spyOn(Date, "now").mockImplementation(() => now);
});
afterEach(() => vi.restoreAllMocks());

describe("useCachedQuery", () => {
  it("shares one entry between hooks of the same name and dependencies", async () => {
    const loader = vi.fn(async () => "value");
    const first = render(<Show name="tracks" loader={loader} />);
    await waitFor(() => expect(screen.getByTestId("tracks-[]").textContent).toBe("value"));
    first.unmount();
    render(<Show name="tracks" loader={loader} />);
    // The second mount shows the cached value from its first render.
    expect(screen.getByTestId("tracks-[]").textContent).toBe("value");
    await act(async () => {});
    expect(loader).toHaveBeenCalledTimes(1);

    // Other dependencies are another entry.
    render(<Show name="tracks" deps={["x"]} loader={loader} />);
    await waitFor(() => expect(loader).toHaveBeenCalledTimes(2));
  });

  it("loads again after 30 seconds, showing the old value meanwhile", async () => {
    let n = 0;
    const loader = vi.fn(async () => `v${++n}`);
    const a = render(<Show name="home" loader={loader} />);
    await waitFor(() => expect(screen.getByTestId("home-[]").textContent).toBe("v1"));
    a.unmount();
    now += 29_999;
    const b = render(<Show name="home" loader={loader} />);
    await act(async () => {});
    expect(loader).toHaveBeenCalledTimes(1);
    b.unmount();
    now += 1;
    render(<Show name="home" loader={loader} />);
    expect(screen.getByTestId("home-[]").textContent).toBe("v1");
    await waitFor(() => expect(screen.getByTestId("home-[]").textContent).toBe("v2"));
  });

  it("reloads every mounted hook on sonvex:refresh", async () => {
    let n = 0;
    const loader = vi.fn(async () => `v${++n}`);
    render(<Show name="settings" loader={loader} />);
    await waitFor(() => expect(screen.getByTestId("settings-[]").textContent).toBe("v1"));
    await act(async () => {
      window.dispatchEvent(new Event(REFRESH_EVENT));
    });
    await waitFor(() => expect(screen.getByTestId("settings-[]").textContent).toBe("v2"));
  });

  it("never shows one user's value to another, and empties on sign-out", async () => {
    const loader = vi.fn(async () => `for ${auth.user?.id}`);
    const a = render(<Show name="profile" loader={loader} />);
    await waitFor(() => expect(screen.getByTestId("profile-[]").textContent).toBe("for u1"));
    a.unmount();

    // Another user signs in: the first user's entry is neither shown nor
    // taken, even on the first render.
    auth.user = { id: "u2" };
    await act(async () => auth.listeners.forEach((l) => l("SIGNED_IN", { user: auth.user })));
    const b = render(<Show name="profile" loader={loader} />);
    expect(screen.getByTestId("profile-[]").textContent).toBe("none");
    await waitFor(() => expect(screen.getByTestId("profile-[]").textContent).toBe("for u2"));
    b.unmount();

    await act(async () => auth.listeners.forEach((l) => l("SIGNED_OUT")));
    render(<Show name="profile" loader={() => new Promise<string>(() => {})} />);
    expect(screen.getByTestId("profile-[]").textContent).toBe("none");
  });

  it("loads nothing without a session", async () => {
    auth.user = null;
    const loader = vi.fn(async () => "x");
    render(<Show name="user" loader={loader} />);
    await act(async () => {});
    expect(loader).not.toHaveBeenCalled();
    expect(screen.getByTestId("user-[]").textContent).toBe("none");
  });
});
