import { beforeEach, describe, expect, it } from "vitest";
import { applyWakePause, isWakeWordPaused, wakeWordMenuState, WAKE_PAUSE_KEY } from "./pause";

beforeEach(() => localStorage.clear());

describe("wake word menu and pause", () => {
  it.each([
    [false, true, false, "off"],
    [true, false, false, "off"],
    [true, true, true, "paused"],
    [true, true, false, "on"],
  ] as const)("enabled %s, enrolled %s, paused %s: %s", (enabled, enrolled, paused, state) => {
    expect(wakeWordMenuState(enabled, enrolled, paused)).toBe(state);
  });

  it("pauses for an hour or until toggled back, and an elapsed pause clears itself", () => {
    applyWakePause("hour", 1000);
    expect(isWakeWordPaused(1000 + 3_599_999)).toBe(true);
    expect(isWakeWordPaused(1000 + 3_600_000)).toBe(false);
    expect(localStorage.getItem(WAKE_PAUSE_KEY)).toBeNull();
    applyWakePause("toggle");
    expect(localStorage.getItem(WAKE_PAUSE_KEY)).toBe("forever");
    applyWakePause("toggle");
    expect(isWakeWordPaused()).toBe(false);
  });
});
