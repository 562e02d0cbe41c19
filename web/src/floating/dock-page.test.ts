import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeShell } from "../test/fake-shell";
import { resetWorkspaceView, updateWorkspaceView } from "../workspace/view";
import { FloatingClient, initialFloatingState, type FloatingState } from "./client";
import { renderFloatingPage } from "./dock-page";
import { pinsKey } from "./pins";

const shell = new FakeShell("floating");
beforeAll(() => shell.install());

const workers = [
  { id: "w1", name: "Ada Lovelace", unread: 1 },
  { id: "w2", name: "Bob" },
  { id: "w3", name: "Cy", working: true },
  { id: "w4", name: "Dee" },
];

let stop = () => {};
beforeEach(() => {
  stop();
  shell.reset();
  for (const command of ["set_floating_layout", "set_floating_activity", "set_floating_panel", "show_floating_panel"]) {
    shell.on(command, () => null);
  }
  localStorage.clear();
  resetWorkspaceView();
  document.body.replaceChildren();
  window.location.hash = "#/floating";
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function mount(state: Partial<FloatingState>) {
  const client = new FloatingClient({ inShell: true });
  client.adopt({ ...initialFloatingState(true), enabled: true, revision: 3, ...state });
  const root = document.createElement("div");
  document.body.append(root);
  stop = renderFloatingPage(root, client);
  return { client, root };
}

const signedIn = () => updateWorkspaceView({ status: "ready", userId: "u", workspaceId: "o", workers, conversations: [] });

describe("dock window", () => {
  it("pins the first three workers and reports rail height and activity", async () => {
    signedIn();
    const { root } = mount({});
    await settle();
    expect(Array.from(root.querySelectorAll(".dock-pin")).map((b) => b.getAttribute("aria-label"))).toEqual(["Ada Lovelace", "Bob", "Cy"]);
    expect(shell.callsOf("set_floating_layout").map((c) => c.args)).toEqual([{ railHeight: 128 + 3 * 48 }]);
    expect(shell.callsOf("set_floating_activity").map((c) => c.args)).toEqual([{ active: true, attention: true }]);
  });

  it("follows pins stored by another window", async () => {
    signedIn();
    const { root } = mount({});
    localStorage.setItem(pinsKey("u", "o"), JSON.stringify(["w4"]));
    window.dispatchEvent(new StorageEvent("storage", { key: pinsKey("u", "o") }));
    await settle();
    expect(Array.from(root.querySelectorAll(".dock-pin")).map((b) => b.getAttribute("aria-label"))).toEqual(["Dee"]);
    expect(shell.callsOf("set_floating_layout").at(-1)?.args).toEqual({ railHeight: 176 });
  });

  it("a click on a pin toggles its panel; Escape closes with the held revision", async () => {
    signedIn();
    const { root, client } = mount({});
    (root.querySelector(".dock-pin") as HTMLButtonElement).click();
    await settle();
    expect(shell.callsOf("set_floating_panel")[0]?.args).toEqual({
      panel: { userId: "u", orgId: "o", workerId: "w1", channelId: null },
      toggle: true,
    });
    client.adopt({ ...client.state, revision: 4, panel: { userId: "u", orgId: "o", workerId: "w1", channelId: null } });
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    expect(shell.callsOf("set_floating_panel")[1]?.args).toEqual({ panel: null, toggle: false, expectedRevision: 4 });
  });

  it.each([
    ["another workspace", { userId: "u", orgId: "elsewhere", workerId: "w1", channelId: null }],
    ["a worker no longer listed", { userId: "u", orgId: "o", workerId: "gone", channelId: null }],
    ["a conversation no longer listed", { userId: "u", orgId: "o", workerId: null, channelId: "gone" }],
  ])("closes a panel of %s", async (_, panel) => {
    signedIn();
    mount({ panel, revision: 9 });
    await settle();
    expect(shell.callsOf("set_floating_panel")[0]?.args).toEqual({ panel: null, toggle: false, expectedRevision: 9 });
  });

  it("locked: sign-in button, closes the open panel, reports 160", async () => {
    updateWorkspaceView({ status: "signed-out" });
    const { root } = mount({ panel: { userId: "u", orgId: "o", workerId: "w1", channelId: null }, revision: 2 });
    await settle();
    expect(root.querySelector(".dock-sign-in")?.textContent).toBe("Open Tavix to sign in");
    expect(root.querySelector(".dock-pin")).toBeNull();
    expect(shell.callsOf("set_floating_layout").map((c) => c.args)).toEqual([{ railHeight: 160 }]);
    expect(shell.callsOf("set_floating_panel")[0]?.args).toEqual({ panel: null, toggle: false, expectedRevision: 2 });
  });

  it("shows nothing while switched off", () => {
    signedIn();
    const { root } = mount({ enabled: false });
    expect(root.childElementCount).toBe(0);
  });
});

describe("conversation surface", () => {
  it("shows the open conversation and reports it ready at each new revision", async () => {
    window.location.hash = "#/floating-chat";
    signedIn();
    const { root, client } = mount({ panel: { userId: "u", orgId: "o", workerId: "w2", channelId: null }, revision: 5 });
    expect(root.querySelector(".dock-rail")).toBeNull();
    expect(root.querySelector(".dock-panel h1")?.textContent).toBe("Bob");
    client.adopt({ ...client.state, revision: 6 });
    await settle();
    expect(shell.callsOf("show_floating_panel").map((c) => c.args)).toEqual([{ revision: 5 }, { revision: 6 }]);
    expect(shell.callsOf("set_floating_layout")).toEqual([]);
  });
});
