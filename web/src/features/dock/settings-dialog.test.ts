import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeShell } from "../../test/fake-shell";
import { DEFAULT_FLOATING_SETTINGS, FloatingClient, initialFloatingState } from "../../state/floating-client";
import { settingsFields, showFloatingSettings } from "./settings-dialog";

const shell = new FakeShell("main");
beforeAll(() => shell.install());
beforeEach(() => {
  shell.reset();
  shell.on("set_floating_settings", () => null).on("set_floating_enabled", () => null);
  document.body.replaceChildren();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const rowControl = (dialog: HTMLElement, label: string) =>
  Array.from(dialog.querySelectorAll("label")).find((row) => row.textContent.trim().startsWith(label))!.querySelector<HTMLInputElement & HTMLSelectElement>("input, select")!;

describe("floating workers settings", () => {
  it.each([
    ["linux", false, "Ctrl+Alt+W"],
    ["macos", true, "⌃⌥W"],
  ])("on %s: over fullscreen offered %s, shortcut %s", (platform, fullscreen, hint) => {
    const fields = settingsFields(platform);
    expect(fields.some((f) => f.key === "overFullscreen")).toBe(fullscreen);
    expect(fields.find((f) => f.key === "shortcut")).toMatchObject({ hint });
  });

  it("sends the whole record with the changed key, and keeps the control and its focus as the answer comes", async () => {
    const client = new FloatingClient({ inShell: true });
    client.adopt({ ...initialFloatingState(true), enabled: true, revision: 1 });
    const dialog = showFloatingSettings(client);
    const size = rowControl(dialog, "Size");
    expect(size.value).toBe("medium");
    size.focus();
    size.value = "large";
    size.dispatchEvent(new Event("change"));
    await settle();
    expect(shell.callsOf("set_floating_settings").map((c) => c.args)).toEqual([{ settings: { ...DEFAULT_FLOATING_SETTINGS, size: "large" } }]);
    client.adopt({ ...client.state, revision: 2, settings: { ...DEFAULT_FLOATING_SETTINGS, size: "large", autoHide: true } });
    expect(rowControl(dialog, "Size")).toBe(size);
    expect(document.activeElement).toBe(size);
    expect([size.value, rowControl(dialog, "Hide automatically").checked]).toEqual(["large", true]);

    const show = rowControl(dialog, "Show floating workers");
    expect(show.checked).toBe(true);
    show.click();
    await settle();
    expect(shell.callsOf("set_floating_enabled").map((c) => c.args)).toEqual([{ enabled: false }]);
    // Opened again while shown: the same dialog, not a second one.
    expect(showFloatingSettings(client)).toBe(dialog);
    expect(document.querySelectorAll("dialog").length).toBe(1);
  });
});
