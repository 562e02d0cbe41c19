import { describe, expect, it } from "vitest";
import { pinLifts, pinsRailLayout } from "./rail-layout";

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

describe("magnified pins", () => {
  // The dock window's width for each size, which the shell sets; the grown avatar keeps a
  // margin of 8 pixels to either side of it.
  const railWidth = { small: 68, medium: 80, large: 96 } as const;
  const sizes = ["small", "medium", "large"] as const;
  const cases = sizes.flatMap((size) =>
    [false, true].flatMap((showNames) => [1, 2, 3, 6].flatMap((count) => Array.from({ length: count }, (_, at) => [size, showNames, count, at] as const))),
  );

  it.each(cases)("%s, names %s, %i pins, pointer on pin %i: grows clearly within the rail's rows", (size, showNames, count, at) => {
    const style = pinsRailLayout(count, { size, showNames }).style;
    const figure = (name: string) => parseFloat(new RegExp(`${name}: ([\\d.]+)px`).exec(style)![1]!);
    const [avatar, row, padding, gap] = ["--avatar", "--pin-row", "--pin-padding", "--pins-gap"].map(figure) as [number, number, number, number];
    const lifts = pinLifts(count, at, size);

    expect(lifts[at]!.scale).toBeGreaterThanOrEqual(1.3);
    expect(avatar * lifts[at]!.scale).toBeLessThanOrEqual(railWidth[size] - 16);
    for (const [i, lift] of lifts.entries()) {
      expect(lift.scale).toBeLessThanOrEqual(lifts[at]!.scale);
      expect(lift.scale === 1).toBe(Math.abs(i - at) > 1);
    }
    // Each face (the avatar, its badge at its top and its name under it) as it stands grown
    // and moved, from the top of the pins' list, which is `gap` taller than its rows at each end.
    const faces = lifts.map((lift, i) => {
      const top = gap + i * row + padding + lift.shift - lift.grow;
      return { top, bottom: top + row - 2 * padding + 2 * lift.grow };
    });
    for (let i = 1; i < count; i++) expect(faces[i]!.top - faces[i - 1]!.bottom).toBeGreaterThanOrEqual(2 - 1e-9);
    expect(faces[0]!.top).toBeGreaterThanOrEqual(0);
    expect(faces.at(-1)!.bottom).toBeLessThanOrEqual(2 * gap + count * row);
  });

  it("leaves every pin at rest without a pin under the pointer", () => {
    expect(pinLifts(3, -1, "medium")).toEqual(Array(3).fill({ scale: 1, shift: 0, grow: 0 }));
  });
});
