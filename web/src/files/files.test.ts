import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, ShellRejection } from "../test/fake-shell";
import { asWebPreview, downloadStoredFile, linkPreview, unreadTotal } from "./downloads";
import { applyWakePause, isWakeWordPaused, wakeWordMenuState, WAKE_PAUSE_KEY } from "./wake-word";

const shell = new FakeShell("main");
beforeAll(() => shell.install());
beforeEach(() => {
  shell.reset();
  document.body.replaceChildren();
  localStorage.clear();
});

const bytes = (status: number) => vi.fn(async () => new Response(new Uint8Array([1, 2]), { status })) as unknown as typeof fetch;

describe("downloads", () => {
  it("saves under the file's name and opens the saved path", async () => {
    shell.on("save_download", () => "/home/u/Downloads/r.pdf").on("open_path", () => null);
    await downloadStoredFile({ url: "https://files.example/r", name: "r.pdf" }, "open", bytes(200));
    expect(shell.calls.map((c) => [c.command, c.command === "save_download" ? c.headers["x-file-name"] : c.args])).toEqual([
      ["save_download", "r.pdf"],
      ["open_path", { path: "/home/u/Downloads/r.pdf" }],
    ]);
  });

  it("offers to show a download in the file manager", async () => {
    shell.on("save_download", () => "/d/download").on("reveal_path_in_finder", () => null);
    await downloadStoredFile({ url: "https://files.example/r" }, "download", bytes(200));
    expect(shell.calls[0]!.headers["x-file-name"]).toBe("download");
    expect(document.body.textContent).toContain("Saved to Downloads");
    (document.querySelector(".toast button") as HTMLButtonElement).click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.callsOf("reveal_path_in_finder")[0]?.args).toEqual({ path: "/d/download" });
  });

  it.each([
    ["a failed fetch", bytes(403), () => null, "Download failed (403)"],
    ["a refused save", bytes(200), () => { throw new ShellRejection("disk full"); }, "disk full"],
  ])("%s shows its text", async (_, fetcher, save, text) => {
    shell.on("save_download", save);
    await downloadStoredFile({ url: "https://files.example/r", name: "r" }, "open", fetcher);
    expect(document.querySelector(".toast-error")?.textContent).toContain(text);
    expect(shell.callsOf("open_path")).toEqual([]);
  });
});

describe("link previews", () => {
  it("caches each answer, failures too, for an hour", async () => {
    let n = 0;
    shell.on("link_preview", () => {
      n++;
      throw new ShellRejection("blocked");
    });
    expect(await linkPreview("https://x.example/a", 0)).toBeNull();
    expect(await linkPreview("https://x.example/a", 3_599_999)).toBeNull();
    expect(n).toBe(1);
    await linkPreview("https://x.example/a", 3_600_000);
    expect(n).toBe(2);
  });

  it("maps to the web preview record", () => {
    expect(asWebPreview({ domain: "", title: "T", description: null, image: null }, "https://news.example/x")).toMatchObject({
      type: "generic",
      title: "T",
      description: null,
      image: null,
      domain: "news.example",
    });
    expect(asWebPreview({ domain: "given.example", title: null, description: null, image: null }, "https://news.example/x").domain).toBe("given.example");
  });
});

describe("badge and wake word", () => {
  it("adds the unread counts of conversations that are not muted", () => {
    expect(unreadTotal([{ unread: 2 }, { unread: 5, muted: true }, {}, { unread: 1 }])).toBe(3);
  });

  it.each([
    [false, true, false, "off"],
    [true, false, false, "off"],
    [true, true, true, "paused"],
    [true, true, false, "on"],
  ] as const)("enabled %s, enrolled %s, paused %s: %s", (enabled, enrolled, paused, state) => {
    expect(wakeWordMenuState(enabled, enrolled, paused)).toBe(state);
  });

  it("pauses for an hour or until toggled back, and an elapsed pause clears itself", () => {
    applyWakePause("hour", 1000);
    expect(isWakeWordPaused(1000 + 3_599_999)).toBe(true);
    expect(isWakeWordPaused(1000 + 3_600_000)).toBe(false);
    expect(localStorage.getItem(WAKE_PAUSE_KEY)).toBeNull();
    applyWakePause("toggle");
    expect(localStorage.getItem(WAKE_PAUSE_KEY)).toBe("forever");
    applyWakePause("toggle");
    expect(isWakeWordPaused()).toBe(false);
  });
});
