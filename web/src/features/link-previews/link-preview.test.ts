import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeShell, ShellRejection } from "../../test/fake-shell";
import { asWebPreview, linkPreview } from "./link-preview";

const shell = new FakeShell("main");
beforeAll(() => shell.install());
beforeEach(() => {
  shell.reset();
  document.body.replaceChildren();
  localStorage.clear();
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
