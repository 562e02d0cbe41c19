import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, ShellRejection } from "../test/fake-shell";
import { desktopBridge, fileNameHeader } from "./desktop-bridge";
import { getDesktopAPI, FILE_PICKER_FAILED } from "./desktop-api";
import { emitConversationsUpdated, onBeforeExit, onConversationsUpdated } from "./events";
import { isDesktopShell } from "./shell";

const shell = new FakeShell("main");
beforeAll(() => shell.install());
beforeEach(() => {
  shell.reset();
  document.body.replaceChildren();
});

// What the shell answers the commands whose answers are read.
const ANSWERS: Record<string, unknown> = { start_oauth_listener: 4711, local_executor_token: "t", get_app_version: "5.9.156" };

describe("desktop bridge inside the shell", () => {
  it("knows it is inside the shell", () => {
    expect(isDesktopShell()).toBe(true);
    expect(getDesktopAPI()?.isWorkersShell).toBe(true);
  });

  it.each([
    ["startOAuthListener", [], "start_oauth_listener", {}],
    ["localExecutorToken", [], "local_executor_token", {}],
    ["appVersion", [], "get_app_version", {}],
    ["hidePalette", [], "hide_palette", {}],
    ["clearStorage", [], "clear_webview_storage", {}],
    ["showMain", [], "show_main_window", { workerId: null, channelId: null, place: null }],
    ["showMain", [{ place: "home" }], "show_main_window", { workerId: null, channelId: null, place: "home" }],
    ["showMain", [{ workerId: "w", channelId: "c" }], "show_main_window", { workerId: "w", channelId: "c", place: null }],
    ["showMain", [{ place: undefined }], "show_main_window", { workerId: null, channelId: null, place: null }],
    ["setBadgeCount", [3], "set_badge_count", { count: 3 }],
    ["setBadgeCount", [0], "set_badge_count", { count: null }],
    ["setBadgeCount", [-2], "set_badge_count", { count: null }],
    ["linkPreview", ["https://a.example/x"], "link_preview", { url: "https://a.example/x" }],
    ["setWakeWordMenu", ["paused"], "set_wake_word_menu", { state: "paused" }],
    ["setKeepAwakeMenu", [null], "set_keep_awake_menu", { held: null }],
    ["openPath", ["/tmp/a b"], "open_path", { path: "/tmp/a b" }],
    ["revealPath", ["/tmp/a"], "reveal_path_in_finder", { path: "/tmp/a" }],
  ] as const)("%s(%j) sends %s %j", async (operation, args, command, sent) => {
    shell.on(command, () => ANSWERS[command] ?? null);
    await (desktopBridge[operation] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(shell.calls).toEqual([expect.objectContaining({ command, args: sent })]);
  });

  it("sends a download as raw bytes with its name in x-file-name", async () => {
    shell.on("save_download", () => "/home/u/Downloads/a.txt");
    const saved = await desktopBridge.saveDownload("résumé 1.txt", new Uint8Array([1, 2, 3]));
    expect(saved).toBe("/home/u/Downloads/a.txt");
    const [call] = shell.calls;
    expect(call!.args).toEqual(new Uint8Array([1, 2, 3]));
    expect(call!.headers["content-type"]).toBe("application/octet-stream");
    expect(call!.headers["x-file-name"]).toBe("r%C3%A9sum%C3%A9%201.txt");
  });

  it("passes the shell's rejection text to the caller unchanged", async () => {
    shell.on("open_path", () => {
      throw new ShellRejection("open_path is not available in this build");
    });
    await expect(desktopBridge.openPath("/x")).rejects.toBe("open_path is not available in this build");
  });

  it("opens external links through the shell", async () => {
    shell.on("plugin:shell|open", () => null);
    await desktopBridge.openExternal("https://example.com/");
    expect(shell.calls[0]).toMatchObject({ command: "plugin:shell|open", args: { path: "https://example.com/" } });
  });
});

describe("x-file-name encoding", () => {
  it.each([
    ["plain.txt", "plain.txt"],
    ["a b", "a%20b"],
    ["-_.!~*'()", "-_.!~*'()"],
    ["ü/?#&=+", "%C3%BC%2F%3F%23%26%3D%2B"],
    ["日本.pdf", "%E6%97%A5%E6%9C%AC.pdf"],
    ["😀", "%F0%9F%98%80"],
    // A lone surrogate would make the encoder throw; it travels as U+FFFD.
    ["a\uD800b", "a%EF%BF%BDb"],
    ["\uDC00", "%EF%BF%BD"],
    ["\uDE00\uD83D", "%EF%BF%BD%EF%BF%BD"],
  ])("%j -> %s", (name, header) => {
    expect(fileNameHeader(name)).toBe(header);
  });
});

describe("desktop-API adapter", () => {
  it("answers the shell's platform", async () => {
    shell.on("get_platform", () => "linux");
    await expect(getDesktopAPI()!.getPlatform()).resolves.toBe("linux");
  });

  it("sends the picker's extensions, or null without them", async () => {
    shell.on("pick_files", () => ["/a.png"]);
    const api = getDesktopAPI()!;
    await expect(api.selectFiles(["png"])).resolves.toEqual(["/a.png"]);
    await api.selectFiles();
    expect(shell.callsOf("pick_files").map((c) => c.args)).toEqual([{ extensions: ["png"] }, { extensions: null }]);
  });

  it("shows the picker error and answers null when a picker fails", async () => {
    shell.on("pick_folder", () => {
      throw new ShellRejection("no dialog");
    });
    await expect(getDesktopAPI()!.selectFolder()).resolves.toBeNull();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(FILE_PICKER_FAILED);
  });

  it("swallows the errors of opening and revealing files", async () => {
    const api = getDesktopAPI()!;
    await expect(api.openFile("/x")).resolves.toBeUndefined();
    await expect(api.revealInFinder("/x")).resolves.toBeUndefined();
    expect(shell.calls.map((c) => c.command)).toEqual(["open_path", "reveal_path_in_finder"]);
  });
});

describe("events between windows", () => {
  it("ignores the window's own conversation updates and hears the others'", async () => {
    const heard: unknown[] = [];
    const stop = onConversationsUpdated((update) => heard.push(update));
    await emitConversationsUpdated("c1");
    await Promise.resolve();
    shell.deliver("rpz:conversations-updated", { conversationId: "c2", source: "floating-chat" });
    stop();
    shell.deliver("rpz:conversations-updated", { conversationId: "c3", source: "palette" });
    expect(shell.callsOf("plugin:event|emit")[0]!.args).toEqual({
      event: "rpz:conversations-updated",
      payload: { conversationId: "c1", source: "main" },
    });
    expect(heard).toEqual([{ conversationId: "c2", source: "floating-chat" }]);
  });
});

describe("the program's exit", () => {
  it("is answered once every window's handler is done, a failing one included, and at once without one", async () => {
    await expect(shell.deliverAwaited("workers://before-exit", null)).resolves.toBeNull();

    vi.spyOn(console, "error").mockImplementation(() => undefined);
    let finish: () => void = () => undefined;
    const done: string[] = [];
    const stops = [
      onBeforeExit(() => void done.push("at once")),
      onBeforeExit(() => new Promise<void>((resolve) => (finish = resolve)).then(() => void done.push("later"))),
      onBeforeExit(() => Promise.reject(new Error("storage gone"))),
      onBeforeExit(() => {
        throw new Error("broken");
      }),
    ];
    let answered = false;
    const answer = shell.deliverAwaited("workers://before-exit", null).then(() => (answered = true));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(done).toEqual(["at once"]);
    expect(answered).toBe(false);
    finish();
    await answer;
    expect(done).toEqual(["at once", "later"]);
    for (const stop of stops) stop();
    vi.restoreAllMocks();
  });
});
