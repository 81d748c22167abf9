// @vitest-environment jsdom
import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { AppearanceCard } from "./AppearanceCard";
import { applyStoredTheme, storedTheme } from "./themes";

const root = () => document.documentElement;
const BLUE_COVER = "linear-gradient(135deg, rgb(23,41,92) 0%, rgb(15,20,51) 100%)";

beforeEach(() => {
  localStorage.clear();
  root().removeAttribute("data-theme");
  root().style.removeProperty("--default-cover-bg");
});

describe("themes", () => {
  it.each([[null], ["pink"], [""], ["Blue"]])("a stored value of %s reads as black", (v) => {
    if (v !== null) localStorage.setItem("sonvex-theme", v);
    expect(storedTheme()).toBe("black");
    applyStoredTheme();
    expect(root().hasAttribute("data-theme")).toBe(false);
    expect(root().style.getPropertyValue("--default-cover-bg")).toBe("");
  });

  it("applies the stored theme at start and drops the old cover setting", () => {
    localStorage.setItem("sonvex-theme", "green");
    localStorage.setItem("sonvex-default-cover", "x");
    applyStoredTheme();
    expect(root().getAttribute("data-theme")).toBe("green");
    expect(localStorage.getItem("sonvex-default-cover")).toBeNull();
  });

  it("the card applies and stores a pick at once, and black removes both markers", () => {
    render(<AppearanceCard />);
    expect(screen.getByText("Appearance")).toBeTruthy();
    expect(screen.getByText("Theme color for the background and for covers of tracks and playlists without art.")).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual([
      "Black theme",
      "Sonvex OG theme",
      "Red theme",
      "Green theme",
      "Blue theme",
    ]);
    fireEvent.click(screen.getByLabelText("Blue theme"));
    expect(root().getAttribute("data-theme")).toBe("blue");
    expect(root().style.getPropertyValue("--default-cover-bg")).toBe(BLUE_COVER);
    expect(localStorage.getItem("sonvex-theme")).toBe("blue");
    expect(screen.getByLabelText("Blue theme").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByLabelText("Black theme"));
    expect(root().hasAttribute("data-theme")).toBe(false);
    expect(root().style.getPropertyValue("--default-cover-bg")).toBe("");
    expect(localStorage.getItem("sonvex-theme")).toBe("black");
  });
});
