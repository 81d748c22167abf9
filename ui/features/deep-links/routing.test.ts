import { describe, expect, it } from "vitest";
import { resolveAppLink } from "@/lib/links";
import { authCallbackRoute } from "@/features/auth/oauth";
import { handleLinks, linkAction, type LinkEffects } from "./routing";

const DOMAIN = "sonvex.test";
// Where a link ends: the page route after the router's link resolver.
const landing = (link: string) => {
  const a = linkAction(link, DOMAIN);
  return a === null ? null : a.kind === "auth" ? "auth" : resolveAppLink(a.route).url;
};

describe("links to routes", () => {
  it.each([
    ["sonvex://share/abc", "/open/?share=abc"],
    ["https://sonvex.test/share/abc", "/open/?share=abc"],
    ["https://www.sonvex.test/share/abc", "/open/?share=abc"],
    ["http://www.sonvex.test/share/abc?x=1", "/open/?share=abc"],
    ["sonvex://playlist-share/t0k", "/open/?playlist-share=t0k"],
    ["sonvex://p/8c1e0f", "/open/?p=8c1e0f"],
    ["https://www.sonvex.test/p/8c1e0f/extra", "/open/?p=8c1e0f"],
    ["sonvex://share/a%2Fb", "/open/?share=a%2Fb"],
    ["sonvex://share/a%20b", "/open/?share=a%20b"],
    ["sonvex://u/alice", "/user/?id=alice"],
    ["sonvex://u/alice/some-playlist", "/user/?id=alice"],
    ["https://sonvex.test/alice", "/user/?id=alice"],
    ["https://www.sonvex.test/alice/some-playlist", "/user/?id=alice"],
    // The scheme form checks no reserved words: /home is the home route.
    ["sonvex://u/home", "/home/"],
    ["https://www.sonvex.test/home", null],
    ["https://www.sonvex.test/playlists", null],
    ["https://www.sonvex.test/", null],
    ["sonvex://u/ab", null],
    ["sonvex://u/a-b-c", null],
    ["sonvex://u", null],
    ["sonvex://other/x", null],
    ["sonvex://share", null],
    ["sonvex://share/%E0%A4%A", null],
    ["https://elsewhere.test/share/abc", null],
    ["https://evil.sonvex.test.example/share/abc", null],
    ["ftp://sonvex.test/share/abc", null],
    ["not a url", null],
    ["sonvex://auth/callback?code=c1", "auth"],
  ])("%s", (link, want) => expect(landing(link)).toBe(want));
});

function recorder() {
  const done: string[] = [];
  let exchanges = 0;
  const fx: LinkEffects = {
    siteDomain: DOMAIN,
    authRoute: async (url) => {
      exchanges++;
      return authCallbackRoute(url, { auth: { exchangeCodeForSession: async (code: string) => ({ error: code === "bad" ? new Error("no") : null }) } } as never);
    },
    push: (r) => void done.push(`push ${r}`),
    replace: (r) => void done.push(`replace ${r}`),
    bringForward: () => void done.push("forward"),
  };
  return { fx, done, exchanges: () => exchanges };
}

describe("a list of links", () => {
  it("is handled in order, each route pushed and the window brought forward; the sign-in return replaces without", async () => {
    const r = recorder();
    await handleLinks(["sonvex://share/one", "junk", "sonvex://auth/callback?code=ok-1", "https://www.sonvex.test/p/two"], r.fx);
    expect(r.done).toEqual(["push /share/one", "forward", "replace /home", "push /p/two", "forward"]);
  });

  it("sends a failed or cancelled sign-in back to the sign-in page with the description encoded again", async () => {
    const r = recorder();
    await handleLinks(["sonvex://auth/callback?error=access_denied&error_description=User%20cancelled", "sonvex://auth/callback?error=x", "sonvex://auth/callback?code=bad"], r.fx);
    expect(r.done).toEqual([
      "replace /sign-in?error=oauth_failed&error_description=User%20cancelled",
      "replace /sign-in?error=oauth_failed&error_description=x",
      "replace /sign-in?error=oauth_failed",
    ]);
  });

  it("exchanges a sign-in code once, however often its link comes again", async () => {
    const r = recorder();
    await handleLinks(["sonvex://auth/callback?code=once-only"], r.fx);
    await handleLinks(["sonvex://auth/callback?code=once-only"], r.fx);
    expect(r.exchanges()).toBe(1);
    expect(r.done).toEqual(["replace /home"]);
  });

  it("leaves the route alone for an empty start-up list", async () => {
    const r = recorder();
    await handleLinks([], r.fx);
    expect(r.done).toEqual([]);
  });
});
