import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, ShellRejection } from "../../test/fake-shell";
import { downloadStoredFile } from "./downloads";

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

  // The user reads what failed for them; the shell's or the engine's own text is the detail.
  const shown = () => ({
    title: document.querySelector(".toast-error strong")?.textContent,
    detail: document.querySelector(".toast-error .failure-detail code")?.textContent ?? null,
    actions: Array.from(document.querySelectorAll(".toast-error .toast-action")).map((b) => b.textContent.trim()),
  });
  it.each([
    ["a refused fetch", bytes(403), () => null, "Download failed (403)", null],
    ["an unreachable file", vi.fn(async () => { throw new TypeError("Load failed"); }), () => null, "Download failed", "Load failed"],
    ["a refused save", bytes(200), () => { throw new ShellRejection("disk full"); }, "Couldn’t save the file to Downloads", "disk full"],
  ])("%s", async (_, fetcher, save, title, detail) => {
    shell.on("save_download", save);
    await downloadStoredFile({ url: "https://files.example/r", name: "r" }, "open", fetcher as unknown as typeof fetch);
    expect(shown()).toEqual({ title, detail, actions: [] });
    expect(shell.callsOf("open_path")).toEqual([]);
  });

  it("a saved file the desktop cannot show says so", async () => {
    shell
      .on("save_download", () => "/d/r.pdf")
      .on("reveal_path_in_finder", () => { throw new ShellRejection("explorer /select spawn failed: No application is registered as handling this file"); });
    await downloadStoredFile({ url: "https://files.example/r", name: "r.pdf" }, "download", bytes(200));
    document.querySelector<HTMLButtonElement>(".toast .toast-action")!.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shown()).toEqual({
      title: "Couldn’t show the file in Files",
      detail: "explorer /select spawn failed: No application is registered as handling this file",
      actions: [],
    });
  });

  it("a file no program opens is still saved: the failure offers to show it", async () => {
    shell
      .on("save_download", () => "/d/r.odt")
      .on("open_path", () => { throw new ShellRejection("explorer spawn failed: Unable to find terminal required for application"); })
      .on("reveal_path_in_finder", () => { throw new ShellRejection("explorer /select spawn failed: no file manager"); });
    await downloadStoredFile({ url: "https://files.example/r", name: "r.odt" }, "open", bytes(200));
    expect(shown()).toEqual({
      title: "Couldn’t open the file",
      detail: "explorer spawn failed: Unable to find terminal required for application",
      actions: ["Show in Files"],
    });
    document.querySelector<HTMLButtonElement>(".toast-error .toast-action")!.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.callsOf("reveal_path_in_finder")[0]?.args).toEqual({ path: "/d/r.odt" });
    expect(shown()).toEqual({ title: "Couldn’t show the file in Files", detail: "explorer /select spawn failed: no file manager", actions: [] });
  });
});
