// @vitest-environment jsdom
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Listener = (event: string, session?: unknown) => void;
const auth = {
  user: { id: "u1" } as { id: string } | null,
  listeners: [] as Listener[],
};
vi.mock("@/lib/backend/client", () => {
  const client = {
    auth: {
      getSession: async () => ({ data: { session: auth.user ? { user: auth.user } : null }, error: null }),
      onAuthStateChange: (fn: Listener) => {
        auth.listeners.push(fn);
        return { data: { subscription: { unsubscribe() {} } } };
      },
    },
  };
  return { getBackendClient: () => client, loadBackendClient: async () => client };
});

import { clearQueryCache, REFRESH_EVENT, startQueries, useCachedQuery } from "./cached-query";
import type { SupabaseClient, User } from "@supabase/supabase-js";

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

  it("never shows another key's value: a new key shows its own cached value, or nothing until it loads", async () => {
    const answers = new Map<string, (v: string) => void>();
    const loader = (id: string) => () => new Promise<string>((resolve) => answers.set(id, resolve));
    const view = render(<Show name="playlist" deps={["a"]} loader={loader("a")} />);
    await waitFor(() => expect(answers.has("a")).toBe(true));
    await act(async () => answers.get("a")!("list A"));
    expect(screen.getByTestId('playlist-["a"]').textContent).toBe("list A");

    view.rerender(<Show name="playlist" deps={["b"]} loader={loader("b")} />);
    expect(screen.getByTestId('playlist-["b"]').textContent).toBe("none");
    await waitFor(() => expect(answers.has("b")).toBe(true));
    expect(screen.getByTestId('playlist-["b"]').textContent).toBe("none");
    await act(async () => answers.get("b")!("list B"));
    expect(screen.getByTestId('playlist-["b"]').textContent).toBe("list B");

    // Back to a key loaded before: its own value at once.
    view.rerender(<Show name="playlist" deps={["a"]} loader={loader("a")} />);
    expect(screen.getByTestId('playlist-["a"]').textContent).toBe("list A");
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

describe("a query started before its page shows", () => {
  const client = {} as SupabaseClient;
  const u1 = { id: "u1" } as User;
  beforeEach(cleanup);
  afterEach(cleanup);
  // A loader whose answers the test releases one by one.
  function held() {
    const answers: ((v: string) => void)[] = [];
    const loader = vi.fn(() => new Promise<string>((resolve) => answers.push(resolve)));
    return { loader, answer: (i: number, v: string) => answers[i](v) };
  }

  it.each([
    ["the page takes the load under way", [], 1, "early"],
    ["a refresh meanwhile makes the page load again", ["refresh"], 2, "after refresh"],
    ["a sign-out meanwhile makes the page load again", ["sign-out"], 2, "after refresh"],
  ])("%s", async (_what, between, loads, shown) => {
    const { loader, answer } = held();
    startQueries([{ name: "tracks", loader }], client, u1);
    for (const step of between) {
      if (step === "refresh") window.dispatchEvent(new Event(REFRESH_EVENT));
      else clearQueryCache();
    }
    render(<Show name="tracks" loader={loader} />);
    await waitFor(() => expect(loader).toHaveBeenCalledTimes(loads));
    await act(async () => answer(0, "early"));
    if (loads === 2) await act(async () => answer(1, "after refresh"));
    await waitFor(() => expect(screen.getByTestId("tracks-[]").textContent).toBe(shown));
    expect(loader).toHaveBeenCalledTimes(loads);
  });

  it("is not started again while its value is fresh", async () => {
    const loader = vi.fn(async () => "value");
    render(<Show name="tracks" loader={loader} />);
    await waitFor(() => expect(screen.getByTestId("tracks-[]").textContent).toBe("value"));
    startQueries([{ name: "tracks", loader }], client, u1);
    expect(loader).toHaveBeenCalledTimes(1);
  });
});
