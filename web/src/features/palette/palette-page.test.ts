import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../../test/fake-shell";
import { updateWorkspaceView } from "../../state/workspace/view";
import { freshWorkspaceView } from "../../test/workspace-view";
import { filterEntries, paletteEntries, renderPalettePage } from "./palette-page";

const actions = vi.hoisted(() => ({ reload: vi.fn(), signOut: vi.fn(async () => {}) }));
vi.mock("../../state/workspace/feed", () => ({ reloadWorkspaceFeed: actions.reload }));
vi.mock("../../state/session", () => ({ signOut: actions.signOut }));

const shell = new FakeShell("palette");
beforeAll(() => shell.install());

const view = {
  workspaces: "ready" as const,
  workspacesError: null,
  status: "ready" as const,
  userId: "u",
  workspaceId: "o",
  workers: [{ id: "w1", name: "Research Helper" }],
  conversations: [
    { id: "d1", label: "Ada", kind: "direct" as const },
    { id: "c1", label: "general", kind: "channel" as const },
    { id: "x1", label: "Worker chat", kind: "worker" as const },
  ],
};

let stop = () => {};
beforeEach(() => {
  stop();
  shell.reset();
  shell.on("show_main_window", () => null).on("hide_palette", () => null);
  freshWorkspaceView();
  document.body.replaceChildren();
  actions.reload.mockClear();
  actions.signOut.mockClear();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

it("shows a spinner, not the search, while the session loads", () => {
  updateWorkspaceView({ status: "loading" });
  const root = document.createElement("div");
  stop = renderPalettePage(root);
  expect(root.querySelector("[role=status] .spinner")).not.toBeNull();
  expect(root.querySelector("input")).toBeNull();
  updateWorkspaceView({ ...view, updateRequired: false });
  expect(root.querySelector("input")).not.toBeNull();
});

describe("palette entries", () => {
  it("groups places, workers, people and channels", () => {
    expect(paletteEntries({ ...view, updateRequired: false }).map((e) => [e.group, e.label, e.target])).toEqual([
      ["Places", "New Assistant chat", { place: "assistant" }],
      ["Places", "Home", { place: "home" }],
      ["Places", "Drive", { place: "drive" }],
      ["Workers", "Research Helper", { workerId: "w1" }],
      ["People", "Ada", { channelId: "d1" }],
      ["Channels", "general", { channelId: "c1" }],
    ]);
  });

  it("filters by every word of the query", () => {
    const entries = paletteEntries({ ...view, updateRequired: false });
    expect(filterEntries(entries, "  HELP res ").map((e) => e.label)).toEqual(["Research Helper"]);
    expect(filterEntries(entries, "zzz")).toEqual([]);
  });
});

describe("palette page", () => {
  it("opens the chosen entry in the main window, then hides", async () => {
    updateWorkspaceView(view);
    const root = document.createElement("div");
    document.body.append(root);
    stop = renderPalettePage(root);
    const field = root.querySelector("input")!;
    expect(field.placeholder).toBe("Jump to a worker, conversation, or place…");
    field.value = "gen";
    field.dispatchEvent(new Event("input"));
    expect(Array.from(root.querySelectorAll("[role=option]")).map((o) => o.textContent)).toEqual(["general"]);
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await settle();
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ["show_main_window", { workerId: null, channelId: "c1", place: null }],
      ["hide_palette", {}],
    ]);
    field.value = "nothing like it";
    field.dispatchEvent(new Event("input"));
    expect(root.textContent).toContain("Nothing matches that.");
  });

  it.each([
    [{ status: "signed-out" as const }, "Sign in to Tavix first"],
    [{ status: "second-factor" as const }, "Sign in to Tavix first"],
    [{ ...view, updateRequired: true }, "Update Tavix first"],
    [{ status: "loading" as const, updateRequired: true }, "Update Tavix first"],
  ])("stands aside with a card: %j", async (change, title) => {
    updateWorkspaceView(change);
    const root = document.createElement("div");
    document.body.append(root);
    stop = renderPalettePage(root);
    expect(root.querySelector("h1")?.textContent).toBe(title);
    (root.querySelector("button") as HTMLButtonElement).click();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    expect(shell.calls.map((c) => c.command)).toEqual(["show_main_window", "hide_palette", "hide_palette"]);
  });

  it("keeps the search field, its text, caret and focus when the lists change", () => {
    updateWorkspaceView(view);
    const root = document.createElement("div");
    document.body.append(root);
    stop = renderPalettePage(root);
    const field = root.querySelector("input")!;
    expect(document.activeElement).toBe(field);
    // Half-way through an input method's composition: the text so far is in the field.
    field.dispatchEvent(new CompositionEvent("compositionstart"));
    field.value = "res";
    field.dispatchEvent(new Event("input"));
    field.setSelectionRange(1, 2);
    updateWorkspaceView({ workers: [...view.workers, { id: "w2", name: "Resolver" }] });
    expect(root.querySelector("input")).toBe(field);
    expect(document.activeElement).toBe(field);
    expect([field.value, field.selectionStart, field.selectionEnd]).toEqual(["res", 1, 2]);
    expect(Array.from(root.querySelectorAll("[role=option]")).map((o) => o.textContent)).toEqual(["Research Helper", "Resolver"]);
    // Enter that ends the composition is the input method's.
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true }));
    expect(shell.calls).toEqual([]);
  });

  it.each([
    ["empty", null, "No workspace yet", "Open the main Tavix window to set up your workspace.", ["Open Tavix"], false],
    ["failed", "/v1/organisations answered 503", "Couldn’t load your workspaces", "Tavix couldn’t reach your workspaces just now. Check your connection, then try again.", ["Try again", "Sign out"], false],
    ["failed", "/v1/organisations answered 401", "Couldn’t load your workspaces", "Your session is no longer valid. Sign out, then sign in again to see your workspaces.", ["Try again", "Sign out"], true],
  ] as const)("workspaces %s: a card says so, the technical text only as its detail", async (workspaces, error, title, text, buttons, refused) => {
    updateWorkspaceView({ ...view, workspaces, workspacesError: error, workspacesRefused: refused, workspaceId: null, workers: [], conversations: [] });
    const root = document.createElement("div");
    document.body.append(root);
    stop = renderPalettePage(root);
    expect(root.querySelector("input")).toBeNull();
    expect([root.querySelector("h1")?.textContent, root.querySelector("p")?.textContent]).toEqual([title, text]);
    expect(root.querySelector(".failure-detail code")?.textContent ?? null).toBe(error);
    const shown = Array.from(root.querySelectorAll("button"));
    expect(shown.map((b) => b.textContent)).toEqual(buttons);
    expect(document.activeElement).toBe(shown[0]);
    for (const button of shown) button.click();
    await settle();
    if (workspaces === "failed") {
      expect([actions.reload.mock.calls.length, actions.signOut.mock.calls.length]).toEqual([1, 1]);
      // Loaded after all: the search takes the card's place.
      updateWorkspaceView({ ...view });
      expect(document.activeElement).toBe(root.querySelector("input"));
    } else expect(shell.calls.map((c) => c.command)).toEqual(["show_main_window", "hide_palette"]);
  });
});
