import { afterEach, describe, expect, it, vi } from "vitest";
import { desktopBridge } from "./desktop-bridge";
import { getDesktopAPI } from "./desktop-api";
import { onDeepLink } from "./deep-links";
import { emitWakeWord, onKeepAwake } from "./events";
import { notify } from "./notify";
import { isDesktopShell, showContextMenu } from "./shell";

afterEach(() => vi.restoreAllMocks());

describe("outside the shell", () => {
  it("sends nothing and resolves every wrapper to nothing", async () => {
    const fetch = vi.spyOn(window, "fetch");
    expect(isDesktopShell()).toBe(false);
    expect(getDesktopAPI()).toBeUndefined();
    for (const [name, operation] of Object.entries(desktopBridge)) {
      if (name === "openExternal") continue;
      await expect((operation as (...a: unknown[]) => Promise<unknown>)("x", new Uint8Array(1))).resolves.toBeUndefined();
    }
    await expect(notify("t", "b")).resolves.toBe(false);
    await expect(emitWakeWord({ workerId: "w", listening: true })).resolves.toBeUndefined();
    await expect(showContextMenu([{ text: "Copy", action: () => {} }])).resolves.toBeUndefined();
    expect(fetch).not.toHaveBeenCalled();
  });

  it("subscriptions never call back and their unsubscribes do nothing", () => {
    const callback = vi.fn();
    const stopLinks = onDeepLink("navigation", callback);
    const stopKeepAwake = onKeepAwake(callback);
    expect(() => {
      stopLinks();
      stopKeepAwake();
    }).not.toThrow();
    expect(callback).not.toHaveBeenCalled();
  });

  it("opens external links in a new tab", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await desktopBridge.openExternal("https://example.com/");
    expect(open).toHaveBeenCalledWith("https://example.com/", "_blank", "noopener");
  });
});
