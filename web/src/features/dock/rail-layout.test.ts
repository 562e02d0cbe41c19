import { describe, expect, it } from "vitest";
import { pinsRailLayout } from "./rail-layout";

describe("rail height", () => {
  it.each([
    [0, "medium", false, 128],
    [6, "medium", true, 500],
    [6, "medium", false, 416],
    [3, "small", false, 248],
    [3, "small", true, 290],
    [2, "large", true, 276],
  ] as const)("%i pins of size %s, names %s: %i", (pins, size, showNames, height) => {
    expect(pinsRailLayout(pins, { size, showNames }).height).toBe(height);
  });
});
