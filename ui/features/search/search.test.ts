import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SEARCH_DELAY_MS, SearchController, searchPath, type SearchResults, type SearchState } from "./search";

const found = (title: string): SearchResults => ({ tracks: [{ id: title, title } as SearchResults["tracks"][number]], playlists: [], profiles: [] });

// A fetch whose answers the test releases one by one, in any order.
function deferredFetch() {
  const calls: { text: string; answer: (r: SearchResults | null) => void }[] = [];
  const fetch = (text: string) => new Promise<SearchResults | null>((resolve) => calls.push({ text, answer: resolve }));
  return { calls, fetch };
}

describe("the search field", () => {
  let states: SearchState[];
  beforeEach(() => {
    vi.useFakeTimers();
    states = [];
  });
  afterEach(() => vi.useRealTimers());

  const make = (fetch: (t: string) => Promise<SearchResults | null>) =>
    new SearchController({ fetch, timers: { set: (f, ms) => setTimeout(f, ms), clear: (h) => clearTimeout(h as number) }, onChange: (s) => states.push(s) });
  const last = () => states.at(-1)!;

  it("sends one request for letters typed within the pause, for the whole trimmed text", async () => {
    const f = deferredFetch();
    const c = make(f.fetch);
    for (const t of ["r", "ro", "roc", "rock "]) {
      c.setText(t);
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 1);
    }
    expect(f.calls).toEqual([]);
    expect(last().loading).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.calls.map((x) => x.text)).toEqual(["rock"]);
    f.calls[0].answer(found("Rock"));
    await vi.runAllTimersAsync();
    expect(last()).toEqual({ results: found("Rock"), loading: false });
  });

  it("never lets an older, slower answer replace the newer one", async () => {
    const f = deferredFetch();
    const c = make(f.fetch);
    c.setText("ab");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    c.setText("abc");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(f.calls.map((x) => x.text)).toEqual(["ab", "abc"]);
    f.calls[1].answer(found("newer"));
    await vi.runAllTimersAsync();
    f.calls[0].answer(found("older"));
    await vi.runAllTimersAsync();
    expect(last()).toEqual({ results: found("newer"), loading: false });
  });

  it("clears for a field of spaces, sends nothing, and drops answers on their way", async () => {
    const f = deferredFetch();
    const c = make(f.fetch);
    c.setText("ab");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    c.setText("   ");
    expect(last()).toEqual({ results: null, loading: false });
    f.calls[0].answer(found("late"));
    await vi.runAllTimersAsync();
    expect(f.calls).toHaveLength(1);
    expect(last()).toEqual({ results: null, loading: false });
  });

  it("keeps the results of before when a request fails, and stops when the page goes", async () => {
    const f = deferredFetch();
    const c = make(f.fetch);
    c.setText("ab");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    f.calls[0].answer(found("first"));
    await vi.runAllTimersAsync();
    c.setText("abc");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    f.calls[1].answer(null);
    await vi.runAllTimersAsync();
    expect(last()).toEqual({ results: found("first"), loading: false });
    c.setText("abcd");
    c.dispose();
    await vi.runAllTimersAsync();
    expect(f.calls).toHaveLength(2);
  });

  it("encodes the text so that & and # reach the server", () => {
    expect(searchPath("R&B #1")).toBe("/api/search?q=R%26B%20%231");
  });
});
