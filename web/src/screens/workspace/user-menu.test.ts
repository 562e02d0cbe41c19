import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../../test/fake-shell";
import { FloatingClient, initialFloatingState } from "../../state/floating-client";
import type { UpdateStore } from "../../features/updates/store";
import { followScheme, SCHEME_STORAGE_KEY } from "../../theme";
import { mountUserMenu } from "./user-menu";

const shell = new FakeShell("main");
beforeAll(() => shell.install());
beforeEach(() => {
  shell.reset();
  shell.on("get_floating_state", () => null);
  shell.on("set_floating_enabled", () => null);
  document.body.innerHTML = "";
  localStorage.clear();
  document.documentElement.classList.remove("dark");
});

const stops: Array<() => void> = [];
afterEach(() => {
  stops.splice(0).forEach((stop) => stop());
  vi.restoreAllMocks();
});

async function menu() {
  const host = document.createElement("span");
  document.body.append(host);
  const floating = new FloatingClient({ inShell: true });
  await floating.start();
  stops.push(() => floating.stop());
  const updates = { check: vi.fn(async () => {}) };
  const signOut = vi.fn();
  const showSettings = vi.fn();
  stops.push(
    mountUserMenu(host, {
      email: () => "ada@example.com",
      signOut,
      floating,
      updates: updates as unknown as UpdateStore,
      appVersion: async () => "5.9.156",
      showSettings,
    }),
  );
  const button = host.querySelector<HTMLButtonElement>(".user-menu-button")!;
  const list = host.querySelector<HTMLElement>("[role=menu]")!;
  const item = (text: string) => Array.from(list.querySelectorAll<HTMLElement>("[role^=menuitem]")).find((el) => el.textContent.includes(text))!;
  const checkedAppearance = () =>
    Array.from(list.querySelectorAll<HTMLElement>("[role=group] [role=menuitemradio][aria-checked=true]")).map((el) => el.textContent.trim());
  return { host, button, list, item, checkedAppearance, updates, signOut, showSettings };
}

describe("user menu", () => {
  it("turns the floating workers on through the shell and shows the state the shell then reports", async () => {
    const m = await menu();
    m.button.click();
    const toggle = m.item("Show floating workers");
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    toggle.click();
    await vi.waitFor(() => expect(shell.callsOf("set_floating_enabled").map((c) => c.args)).toEqual([{ enabled: true }]));
    // The switch follows the shell's state, not the click.
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    shell.deliver("workers://floating-state", { ...initialFloatingState(true), enabled: true, revision: 1 });
    expect(m.item("Show floating workers").getAttribute("aria-checked")).toBe("true");
  });

  it("opens the dock's settings, checks for updates by hand and signs out, closing itself each time", async () => {
    const m = await menu();
    for (const [text, spy] of [
      ["Floating workers settings…", m.showSettings],
      ["Check for updates", m.updates.check],
      ["Sign out", m.signOut],
    ] as const) {
      m.button.click();
      expect(m.list.hidden).toBe(false);
      m.item(text).click();
      expect(spy).toHaveBeenCalledOnce();
      expect(m.list.hidden).toBe(true);
    }
    expect(m.updates.check).toHaveBeenCalledWith(true);
  });

  it("shows the version the shell answers", async () => {
    const m = await menu();
    await vi.waitFor(() => expect(m.list.querySelector(".user-menu-version")?.textContent).toBe("v5.9.156"));
  });

  it("is reachable from the keyboard and Escape closes it, back on its button", async () => {
    const m = await menu();
    m.button.focus();
    m.button.click();
    expect(m.button.getAttribute("aria-expanded")).toBe("true");
    expect(document.activeElement).toBe(m.item("Show floating workers"));
    const key = (k: string) => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
    key("ArrowDown");
    expect(document.activeElement).toBe(m.item("Floating workers settings…"));
    key("ArrowDown");
    expect(document.activeElement).toBe(m.item("Light"));
    key("ArrowDown");
    expect(document.activeElement).toBe(m.item("Dark"));
    // A choice redraws the menu in place: the focus stays on it.
    m.item("Dark").click();
    expect(document.activeElement).toBe(m.item("Dark"));
    key("ArrowUp");
    key("ArrowUp");
    key("ArrowUp");
    key("ArrowUp");
    expect(document.activeElement).toBe(m.item("Sign out"));
    key("Escape");
    expect(m.list.hidden).toBe(true);
    expect(m.button.getAttribute("aria-expanded")).toBe("false");
    expect(document.activeElement).toBe(m.button);
  });

  it("offers Light, Dark and System as one choice: the choice applies here at once and is kept for every window", async () => {
    const m = await menu();
    m.button.click();
    const group = m.list.querySelector("[role=group]")!;
    expect(document.getElementById(group.getAttribute("aria-labelledby")!)?.textContent).toBe("Appearance");
    // Nothing stored reads as Light.
    expect(m.checkedAppearance()).toEqual(["Light"]);
    m.item("Dark").click();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(localStorage.getItem(SCHEME_STORAGE_KEY)).toBe("dark");
    expect(m.checkedAppearance()).toEqual(["Dark"]);
    expect(m.list.hidden).toBe(false);
    m.item("Light").click();
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(m.checkedAppearance()).toEqual(["Light"]);
  });

  it("shows another window's choice, which this window follows through the shared storage", async () => {
    stops.push(followScheme());
    const m = await menu();
    m.button.click();
    localStorage.setItem(SCHEME_STORAGE_KEY, "system");
    window.dispatchEvent(new StorageEvent("storage", { key: SCHEME_STORAGE_KEY }));
    expect(m.checkedAppearance()).toEqual(["System"]);
  });

  it("says so and keeps the look when the choice cannot be stored", async () => {
    const m = await menu();
    m.button.click();
    vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    m.item("Dark").click();
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(m.checkedAppearance()).toEqual(["Light"]);
    expect(document.getElementById("toasts")?.textContent).toContain("Couldn’t save the appearance. Try again.");
  });
});
