import { beforeAll, beforeEach, expect, it } from "vitest";
import { FakeShell } from "../test/fake-shell";
import { installDragRegions } from "./drag-region";

const shell = new FakeShell("main");
beforeAll(() => {
  shell.install();
  installDragRegions();
});
beforeEach(() => {
  shell.reset();
  shell.on("plugin:window|start_dragging", () => null);
  document.body.innerHTML = `
    <header data-workers-drag-region><span id="bar-text">Workspace</span><button id="bar-button">x</button></header>
    <main id="wall" data-workers-drag-region><section id="form" data-no-drag><p id="form-text">Sign in</p></section><p id="wall-text">t</p></main>
    <main id="column" data-workers-drag-region="self"><p id="column-text">Status</p>
      <section id="assistant" data-workers-drag-region="self"><p id="assistant-text">Starting</p></section></main>
    <p id="outside">elsewhere</p>`;
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

it.each([
  ["bar-text", true],
  ["bar-button", false],
  ["wall", true],
  ["wall-text", true],
  ["form-text", false],
  ["column", true],
  ["column-text", false],
  ["assistant", true],
  ["assistant-text", false],
  ["outside", false],
])("a press on #%s moves the window: %s", async (id, moves) => {
  document.getElementById(id)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
  await settle();
  expect(shell.calls.map((c) => c.command)).toEqual(moves ? ["plugin:window|start_dragging"] : []);
});

it("only the primary button moves the window", async () => {
  document.getElementById("wall")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2 }));
  await settle();
  expect(shell.calls).toEqual([]);
});
