import { describe, expect, it } from "vitest";
import { screenFor, type ScreenInputs } from "./screen-table";

const signedIn: ScreenInputs = { updateRequired: false, sessionLoading: false, signedIn: true, secondFactor: "none" };

describe("what each window shows", () => {
  it.each([
    [{}, "workspace", "palette", "dock"],
    [{ updateRequired: true }, "update-page", "update-card", "locked-dock"],
    [{ sessionLoading: true }, "spinner", "spinner", "locked-dock"],
    [{ signedIn: false }, "sign-in", "sign-in-card", "locked-dock"],
    [{ secondFactor: "verifying" }, "spinner", "sign-in-card", "locked-dock"],
    [{ secondFactor: "required" }, "second-factor", "sign-in-card", "locked-dock"],
    [{ updateRequired: true, signedIn: false }, "update-page", "update-card", "locked-dock"],
  ] as const)("%j: main %s, palette %s, floating %s", (change, main, palette, floating) => {
    const state = { ...signedIn, ...change };
    expect([screenFor("main", state), screenFor("palette", state), screenFor("floating", state)]).toEqual([main, palette, floating]);
  });
});
