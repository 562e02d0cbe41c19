import { html, nothing, render } from "lit-html";
import { ref } from "lit-html/directives/ref.js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { keepClearOfToasts } from "./toast-placement";
import { clearToasts, toast } from "./toasts";

// Where things stand in a window of `innerHeight`: the toasts in their corner, a box to write in.
type Box = { left: number; top: number; width: number; height: number };
const rect = ({ left, top, width, height }: Box) => new DOMRect(left, top, width, height);
let formBox: Box;
let noticeBox: Box | undefined;

beforeEach(() => {
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    if (this.id === "toasts") return rect(corner());
    if (this.tagName === "ASIDE" && noticeBox) return rect(noticeBox);
    return rect(this.tagName === "FORM" ? formBox : { left: 0, top: 0, width: 0, height: 0 });
  });
});
afterEach(() => {
  clearToasts();
  render(nothing, document.body);
  vi.restoreAllMocks();
});

let toastsHeight = 150;
const corner = (): Box => ({ left: innerWidth - 372, top: innerHeight - 12 - toastsHeight, width: 360, height: toastsHeight });

function drawBox(box: Box): HTMLFormElement {
  formBox = box;
  render(html`<form ${ref(keepClearOfToasts())}><textarea></textarea><button>Send</button></form>`, document.body);
  return document.querySelector("form")!;
}

describe("toasts and the boxes the user writes in", () => {
  const region = () => document.getElementById("toasts")!;

  it.each([
    ["a box under the toasts lifts them above it", { left: 260, top: innerHeight - 90, width: innerWidth - 280, height: 70 }, "102px"],
    ["a box beside them leaves them in their corner", { left: 20, top: innerHeight - 90, width: 300, height: 70 }, ""],
    ["a hidden box leaves them in their corner", { left: 0, top: 0, width: 0, height: 0 }, ""],
    ["a box above them leaves them in their corner", { left: 260, top: 40, width: innerWidth - 280, height: 70 }, ""],
  ])("%s", async (_, box, bottom) => {
    toastsHeight = 150;
    toast("error", "Couldn’t save the file to Downloads", { detail: "save_download: not a folder" });
    drawBox(box);
    await Promise.resolve();
    expect(region().style.bottom).toBe(bottom);
  });

  it("is placed when a toast comes, scrolls among the toasts when the room above is short, and lets go when the box goes", () => {
    const top = innerHeight - 300;
    const form = drawBox({ left: 260, top, width: innerWidth - 280, height: 70 });
    toastsHeight = 500;
    toast("error", "Download failed", { detail: "network" });
    expect(region().style.bottom).toBe(`${innerHeight - top + 12}px`);
    expect(region().style.maxHeight).toBe(`${top - 12 - 12}px`);
    expect(region().style.overflowY).toBe("auto");

    render(nothing, document.body);
    expect(form.isConnected).toBe(false);
    toast("info", "Saved to Downloads");
    expect(region().style.bottom).toBe("");
    expect(region().style.maxHeight).toBe("");
  });

  it("rises above a notice just over the box it was lifted clear of", async () => {
    toastsHeight = 90;
    formBox = { left: 260, top: innerHeight - 115, width: innerWidth - 280, height: 62 };
    noticeBox = { left: 260, top: innerHeight - 183, width: innerWidth - 280, height: 60 };
    render(
      html`<aside ${ref(keepClearOfToasts())}><button>Start & connect</button></aside>
        <form ${ref(keepClearOfToasts())}><textarea></textarea></form>`,
      document.body,
    );
    toast("error", "Tavix couldn’t start on this computer.", { detail: "no program" });
    expect(region().style.bottom).toBe(`${183 + 12}px`);
    noticeBox = undefined;
  });

  it("keeps the corner when a window is too small to have room above the box", () => {
    toastsHeight = innerHeight - 60;
    drawBox({ left: 260, top: 100, width: innerWidth - 280, height: 70 });
    toast("error", "Download failed", { detail: "network" });
    expect(region().style.bottom).toBe("");
  });
});
