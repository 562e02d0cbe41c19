import { render } from "lit-html";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { settings } from "../../config/settings";
import { DEFAULT_POLICY } from "./policy";
import type { UpdateSnapshot, UpdateStatus, UpdateStore } from "./store";
import { requiredUpdatePage, updateBanner } from "./views";

const store = () => ({ dismiss: vi.fn(), downloadAndInstall: vi.fn(), restart: vi.fn(), check: vi.fn() }) as unknown as UpdateStore & Record<string, ReturnType<typeof vi.fn>>;
const snapshot = (status: UpdateStatus, message: string | null = null): UpdateSnapshot => ({
  status,
  dismissed: false,
  policy: { ...DEFAULT_POLICY, message },
});
const texts = (host: HTMLElement, selector: string) => Array.from(host.querySelectorAll(selector)).map((e) => e.textContent.trim());

describe("update banner", () => {
  it.each([
    [{ kind: "available", version: "5.10.0" }, null, ["Update available", "Tavix 5.10.0 is ready to download."], ["Update", "Later"]],
    [{ kind: "available", version: "5.10.0" }, "Fixes sign-in", ["Update available", "Fixes sign-in"], ["Update", "Later"]],
    [{ kind: "downloading", percent: 42 }, null, ["Downloading update…", "42%"], ["Hide"]],
    [{ kind: "ready", version: "5.10.0" }, null, ["Tavix 5.10.0 is ready", "Restart to finish the update."], ["Restart", "Later"]],
    [
      { kind: "error", message: "disk full" },
      null,
      ["Update failed", "Tavix couldn’t download or install the update. Try again in a moment."],
      ["Retry", "Later"],
    ],
  ] as const)("%j (message %s)", (status, message, lines, buttons) => {
    const host = document.createElement("div");
    const s = store();
    render(updateBanner(snapshot(status, message), s), host);
    expect(texts(host, "strong, p")).toEqual(lines);
    expect(texts(host, ".failure-detail code")).toEqual(status.kind === "error" ? ["disk full"] : []);
    expect(texts(host, "button")).toEqual(buttons);
    host.querySelector<HTMLButtonElement>("button:last-child")!.click();
    if (buttons.length > 1) expect(s.dismiss).toHaveBeenCalled();
    if (status.kind === "downloading") expect(host.querySelector("progress")?.getAttribute("aria-label")).toBe("Download progress");
  });

  // The updater's own refusals: this copy cannot replace itself, so no retry is offered.
  const NOT_INSTALLED = "this copy of Tavix was not installed with `make install` (/home/u/src/build), so it cannot update itself";
  const SYSTEM = "Tavix is installed where this user cannot write (/usr/lib/tavix): the system's package manager updates it";
  beforeAll(() => void (settings.webAppUrl = "https://app.tavix.example"));
  it.each([
    ["not laid out by make install", NOT_INSTALLED, "This copy of Tavix can’t update itself. Download the installer to get the new version.", ["Download the installer", "Later"]],
    ["owned by the system", SYSTEM, "Your system installed this copy of Tavix. Update it with your system’s package manager.", ["Later"]],
  ])("a copy %s says what to do instead of a retry", (_, message, text, buttons) => {
    const host = document.createElement("div");
    render(updateBanner(snapshot({ kind: "error", message }), store()), host);
    expect(texts(host, "strong, p")).toEqual(["Update failed", text]);
    expect(texts(host, ".failure-detail code")).toEqual([message]);
    expect(texts(host, "button")).toEqual(buttons);
    render(requiredUpdatePage(snapshot({ kind: "error", message }), store()), host);
    expect(texts(host, ".update-error")).toEqual([text]);
    expect(texts(host, "button")).toEqual(["Download the installer"]);
  });

  it("shows nothing while idle or dismissed", () => {
    const host = document.createElement("div");
    render(updateBanner(snapshot({ kind: "idle" }), store()), host);
    expect(host.querySelector("aside")).toBeNull();
    render(updateBanner({ ...snapshot({ kind: "ready", version: "1" }), dismissed: true }, store()), host);
    expect(host.querySelector("aside")).toBeNull();
  });
});

describe("required-update page", () => {
  beforeAll(() => void (settings.webAppUrl = "https://app.tavix.example"));

  it.each([
    [{ kind: "idle" }, "Update", false],
    [{ kind: "downloading", percent: 7 }, "Downloading… 7%", true],
    [{ kind: "ready", version: "5.10.0" }, "Restart to finish", false],
    [{ kind: "error", message: "disk full" }, "Try again", false],
  ] as const)("%j: %s", (status, primary, disabled) => {
    const host = document.createElement("div");
    render(requiredUpdatePage(snapshot(status), store()), host);
    expect(texts(host, "h1, p:not(.update-error)")).toEqual([
      "Update Tavix to continue",
      "This version of Tavix is no longer supported. Install the update to keep working.",
    ]);
    const first = host.querySelector("button")!;
    expect([first.textContent, first.disabled]).toEqual([primary, disabled]);
    expect(!!host.querySelector("progress")).toBe(status.kind === "downloading");
    expect(texts(host, ".update-error")).toEqual(
      status.kind === "error" ? ["Tavix couldn’t download or install the update. Try again, or download the installer."] : [],
    );
    expect(texts(host, ".failure-detail code")).toEqual(status.kind === "error" ? ["disk full"] : []);
    expect(texts(host, "button.secondary")).toEqual(status.kind === "error" ? ["Download the installer"] : []);
  });
});
