import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FloatingClient, PREVIEW_KEY, applyPanel, initialFloatingState } from "./floating-client";

const panel = (workerId: string | null) => ({ userId: "u", orgId: "o", workerId, channelId: null });

beforeEach(() => {
  localStorage.clear();
  window.location.hash = "";
});
afterEach(() => vi.restoreAllMocks());

describe("FloatingClient outside the shell", () => {
  it("starts switched on only in the dock's own window", () => {
    expect(initialFloatingState(false, "floating").enabled).toBe(true);
    expect(initialFloatingState(false, "main").enabled).toBe(false);
    expect(initialFloatingState(true, "floating").enabled).toBe(false);
  });

  it("switching on in the main window stores the choice and opens the preview popup", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const client = new FloatingClient({ inShell: false });
    await client.setEnabled(true);
    expect(localStorage.getItem(PREVIEW_KEY)).toBe("true");
    expect(client.state.enabled).toBe(true);
    expect(open).toHaveBeenCalledWith(expect.stringMatching(/#\/floating$/), "workers-floating-preview", "width=520,height=620");
  });

  it("a second window follows the stored switch, and a cleared storage", async () => {
    const other = new FloatingClient({ inShell: false });
    await other.start();
    localStorage.setItem(PREVIEW_KEY, "true");
    window.dispatchEvent(new StorageEvent("storage", { key: PREVIEW_KEY, newValue: "true" }));
    expect(other.state.enabled).toBe(true);
    localStorage.clear();
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    expect(other.state.enabled).toBe(false);
    other.stop();
  });

  it("applies the panel rule locally", () => {
    const start = { ...initialFloatingState(false, "floating"), revision: 4 };
    const opened = applyPanel(start, panel("w"), true);
    expect(opened).toMatchObject({ panel: panel("w"), expanded: true, revision: 5 });
    // Toggling the open panel closes it; a different one replaces it.
    expect(applyPanel(opened, panel("w"), true)).toMatchObject({ panel: null, expanded: false, revision: 6 });
    expect(applyPanel(opened, panel("x"), true).panel).toEqual(panel("x"));
    expect(applyPanel(opened, panel("w"), false).panel).toEqual(panel("w"));
    // A stale expected revision changes nothing.
    expect(applyPanel(start, null, false, 3)).toBe(start);
    expect(applyPanel(start, null, false, 4)).toMatchObject({ panel: null, revision: 5 });
  });
});
