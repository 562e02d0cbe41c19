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
