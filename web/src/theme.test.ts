import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "./test/fake-shell";
import { chooseScheme, COLOR_SCHEME_EVENT, followScheme, keepingScheme, onSchemeChange, SCHEME_STORAGE_KEY, schemePreference } from "./theme";

const shell = new FakeShell("main").install();

// The desktop's colour-scheme setting, which the tests flip while the page runs.
class SystemScheme extends EventTarget {
  matches = false;
  set(dark: boolean): void {
    this.matches = dark;
    this.dispatchEvent(new Event("change"));
  }
}

let system: SystemScheme;
const stops: Array<() => void> = [];
const dark = () => document.documentElement.classList.contains("dark");
// What another window's write looks like here: the value is in the shared storage, and only
// the storage event tells this window.
const otherWindowStores = (value: string | null) => {
  if (value === null) localStorage.clear();
  else localStorage.setItem(SCHEME_STORAGE_KEY, value);
  window.dispatchEvent(new StorageEvent("storage", { key: value === null ? null : SCHEME_STORAGE_KEY }));
};

beforeEach(() => {
  shell.reset();
  localStorage.clear();
  document.documentElement.classList.remove("dark");
  system = new SystemScheme();
  vi.stubGlobal("matchMedia", () => system);
  stops.push(followScheme());
});
afterEach(() => {
  stops.splice(0).forEach((stop) => stop());
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the colour scheme in a running window", () => {
  it("applies a choice here at once and stores it for the other windows", () => {
    const seen: string[] = [];
    stops.push(onSchemeChange((scheme) => seen.push(scheme)));
    expect(chooseScheme("dark")).toBe(true);
    expect(dark()).toBe(true);
    expect(localStorage.getItem(SCHEME_STORAGE_KEY)).toBe("dark");
    expect(chooseScheme("light")).toBe(true);
    expect(dark()).toBe(false);
    expect(seen).toEqual(["dark", "light"]);
  });

  it("follows another window's choice, and a cleared storage back to light", () => {
    otherWindowStores("dark");
    expect(dark()).toBe(true);
    expect(schemePreference()).toBe("dark");
    otherWindowStores(null);
    expect(dark()).toBe(false);
    expect(schemePreference()).toBe("light");
    // Another key's change leaves the scheme alone.
    localStorage.setItem(SCHEME_STORAGE_KEY, "dark");
    window.dispatchEvent(new StorageEvent("storage", { key: "workers-desktop-last-org" }));
    expect(dark()).toBe(false);
  });

  it("looks again when focused, after a clear that no storage event announced", () => {
    chooseScheme("dark");
    // The shell's clearing of the web views' data reaches no page as an event.
    localStorage.clear();
    expect(dark()).toBe(true);
    window.dispatchEvent(new Event("focus"));
    expect(dark()).toBe(false);
  });

  it.each(["dark", "system"])("keeps the choice %s through the clearing of every window's storage at sign-out", async (choice) => {
    system.matches = true;
    chooseScheme(choice as "dark" | "system");
    localStorage.setItem("workers-desktop-auth", "{}");
    await keepingScheme(async () => localStorage.clear());
    expect(localStorage.getItem("workers-desktop-auth")).toBeNull();
    expect(schemePreference()).toBe(choice);
    window.dispatchEvent(new Event("focus"));
    expect(dark()).toBe(true);
  });

  it("leaves nothing chosen as it was, and keeps the choice when the clear fails", async () => {
    await keepingScheme(async () => localStorage.clear());
    expect(localStorage.getItem(SCHEME_STORAGE_KEY)).toBeNull();
    chooseScheme("dark");
    await expect(
      keepingScheme(async () => {
        localStorage.clear();
        throw new Error("the loop is gone");
      }),
    ).rejects.toThrow("the loop is gone");
    expect(schemePreference()).toBe("dark");
  });

  it("follows the desktop's setting only under System", () => {
    chooseScheme("system");
    expect(dark()).toBe(false);
    system.set(true);
    expect(dark()).toBe(true);
    system.set(false);
    expect(dark()).toBe(false);
    chooseScheme("light");
    system.set(true);
    expect(dark()).toBe(false);
  });

  it("tells the program each new choice once, so what it draws for the page follows", () => {
    const told = () =>
      shell
        .callsOf("plugin:event|emit")
        .map((call) => call.args as { event: string; payload: unknown })
        .filter((args) => args.event === COLOR_SCHEME_EVENT)
        .map((args) => args.payload);
    chooseScheme("dark");
    window.dispatchEvent(new Event("focus"));
    system.set(true);
    chooseScheme("system");
    system.set(false);
    otherWindowStores("light");
    expect(told()).toEqual(["dark", "system", "light"]);
  });

  it.each([
    [null, "light"],
    ["purple", "light"],
    ["system", "system"],
  ])("shows the stored %s as the choice %s", (stored, shown) => {
    if (stored !== null) localStorage.setItem(SCHEME_STORAGE_KEY, stored);
    expect(schemePreference()).toBe(shown);
  });

  it("changes nothing when the choice cannot be stored", () => {
    vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(chooseScheme("dark")).toBe(false);
    expect(dark()).toBe(false);
  });
});
