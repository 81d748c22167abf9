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
    expect(last()).toEqual({ results: found("Rock"), failed: false, loading: false });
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
    expect(last()).toEqual({ results: found("newer"), failed: false, loading: false });
  });

  it("clears for a field of spaces, sends nothing, and drops answers on their way", async () => {
    const f = deferredFetch();
    const c = make(f.fetch);
    c.setText("ab");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    c.setText("   ");
    expect(last()).toEqual({ results: null, failed: false, loading: false });
    f.calls[0].answer(found("late"));
    await vi.runAllTimersAsync();
    expect(f.calls).toHaveLength(1);
    expect(last()).toEqual({ results: null, failed: false, loading: false });
  });

  it("shows only the text in the field's answer or its failure, never another text's results, and stops when the page goes", async () => {
    const f = deferredFetch();
    const c = make(f.fetch);
    // A failed first search is a failure, not a blank.
    c.setText("a");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    f.calls[0].answer(null);
    await vi.runAllTimersAsync();
    expect(last()).toEqual({ results: null, failed: true, loading: false });

    c.setText("ab");
    expect(last()).toEqual({ results: null, failed: false, loading: true });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    f.calls[1].answer(found("first"));
    await vi.runAllTimersAsync();
    expect(last()).toEqual({ results: found("first"), failed: false, loading: false });
    // Another text: the results of "ab" go at once, and its failure shows alone.
    c.setText("abc");
    expect(last()).toEqual({ results: null, failed: false, loading: true });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    f.calls[2].answer(null);
    await vi.runAllTimersAsync();
    expect(last()).toEqual({ results: null, failed: true, loading: false });
    // The same text again (a space added) keeps what stands while it asks.
    c.setText("abc ");
    expect(last()).toEqual({ results: null, failed: true, loading: true });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    f.calls[3].answer(found("third"));
    await vi.runAllTimersAsync();
    expect(last()).toEqual({ results: found("third"), failed: false, loading: false });
    c.setText("abcd");
    c.dispose();
    await vi.runAllTimersAsync();
    expect(f.calls).toHaveLength(4);
  });

  it("encodes the text so that & and # reach the server", () => {
    expect(searchPath("R&B #1")).toBe("/api/search?q=R%26B%20%231");
  });
});
