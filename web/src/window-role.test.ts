import { describe, expect, it } from "vitest";
import { isConversationSurface, windowLabel, windowRole } from "./window-role";

describe("window role from the route", () => {
  it.each([
    // [hash, role, label]
    ["", "main", "main"],
    ["#/", "main", "main"],
    ["#/settings/floating", "main", "main"],
    ["#/palette", "palette", "palette"],
    ["#/palette?q=x", "palette", "palette"],
    ["#/floating", "floating", "floating"],
    ["#/floating-chat", "floating", "floating-chat"],
    ["#/floating-chat/extra", "floating", "floating"],
    ["#/Palette", "main", "main"],
  ] as const)("%j is %s", (hash, role, label) => {
    expect(windowRole(hash)).toBe(role);
    expect(windowLabel(hash)).toBe(label);
  });

  it("treats a page without a window as main", () => {
    expect(windowRole(undefined)).toBe("main");
    expect(isConversationSurface(undefined)).toBe(false);
  });
});
