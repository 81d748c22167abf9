import { describe, expect, it } from "vitest";
import { TEXT } from "@/features/playback/sources";
import { noticeLink } from "./notice";

describe("the player notice's link", () => {
  it.each<[string, string, boolean, boolean]>([
    ["a listener without a key, in the desktop program", TEXT.noKey, true, true],
    ["a listener without a key, in a browser", TEXT.noKey, false, false],
    ["a grant not made yet", TEXT.noGrant, true, false],
    ["a connection failure", TEXT.noConnection, true, false],
  ])("%s: links to the setup %s", (_what, text, native, linked) => {
    expect(noticeLink(text, native)).toEqual(linked ? { href: "/encryption", label: "Set up encryption" } : null);
  });
});
