import { describe, expect, it } from "vitest";
import { countText } from "./text";

describe("countText", () => {
  it.each([
    [1, "play", "plays", "1 play"],
    [0, "play", "plays", "0 plays"],
    [2, "person", "people", "2 people"],
    [1, "audio file", undefined, "1 audio file"],
    [3, "audio file", undefined, "3 audio files"],
  ])("%s %s", (n, one, many, text) => {
    expect(countText(n, one, many)).toBe(text);
  });
});
