import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, ShellRejection } from "../../test/fake-shell";
import { updateWorkspaceView, type WorkspaceView } from "../../state/workspace/view";
import { freshWorkspaceView } from "../../test/workspace-view";
import { FloatingClient, initialFloatingState, type FloatingState } from "../../state/floating-client";
import { FADE_IDLE_MS, renderFloatingPage } from "./dock-page";
import { pinsKey } from "./pins";

const mounts = vi.hoisted(() => ({ log: [] as string[] }));
vi.mock("../conversation/view", () => ({
  mountConversationView: (host: HTMLElement, target: { orgId: string; conversationId: string }) => {
    mounts.log.push(`mount ${target.orgId}/${target.conversationId}`);
    host.innerHTML = `<textarea class="composer"></textarea>`;
    return () => mounts.log.push(`stop ${target.conversationId}`);
  },
}));

const heard = vi.hoisted(() => ({ now: new Map<string, { text?: string }>(), listeners: new Set<() => void>() }));
vi.mock("../wake-word/listening", () => ({
  listeningOf: (id: string) => heard.now.get(id),
  onListeningChange: (cb: () => void) => (heard.listeners.add(cb), () => heard.listeners.delete(cb)),
}));

const actions = vi.hoisted(() => ({ reload: vi.fn(), signOut: vi.fn(async () => {}) }));
vi.mock("../../state/workspace/feed", () => ({ reloadWorkspaceFeed: actions.reload }));
vi.mock("../../state/session", () => ({ signOut: actions.signOut }));

const shell = new FakeShell("floating");
beforeAll(() => shell.install());

const workers = [
  { id: "w1", name: "Ada Lovelace", unread: 1 },
  { id: "w2", name: "Bob" },
  { id: "w3", name: "Cy", working: true },
  { id: "w4", name: "Dee" },
];
const conversations = [
  { id: "c-bob", label: "Bob", kind: "worker" as const, workerId: "w2" },
  { id: "c1", label: "general", kind: "channel" as const },
];

let stop = () => {};
beforeEach(() => {
  stop();
  shell.reset();
  for (const command of ["set_floating_layout", "set_floating_activity", "set_floating_panel", "show_floating_panel"]) {
    shell.on(command, () => null);
  }
  localStorage.clear();
  freshWorkspaceView();
  document.body.replaceChildren();
  window.location.hash = "#/floating";
  mounts.log.length = 0;
  heard.now.clear();
  actions.reload.mockClear();
  actions.signOut.mockClear();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function mount(state: Partial<FloatingState>, inShell = true) {
  const client = new FloatingClient({ inShell });
  client.adopt({ ...initialFloatingState(inShell), enabled: true, revision: 3, ...state });
  const root = document.createElement("div");
  document.body.append(root);
  stop = renderFloatingPage(root, client);
  return { client, root };
}

const signedIn = (change: Partial<WorkspaceView> = {}) =>
  updateWorkspaceView({ status: "ready", userId: "u", workspaceId: "o", workers, conversations, workspaces: "ready", ...change });
const pinNames = (root: HTMLElement) => Array.from(root.querySelectorAll(".dock-pin")).map((b) => b.getAttribute("aria-label"));
const panelOf = (workerId: string | null, channelId: string | null = null) => ({ userId: "u", orgId: "o", workerId, channelId });

describe("dock window", () => {
  it("pins the first three workers and reports rail height and activity", async () => {
    signedIn();
    const { root } = mount({});
    await settle();
    expect(pinNames(root)).toEqual(["Ada Lovelace", "Bob", "Cy"]);
    expect(shell.callsOf("set_floating_layout").map((c) => c.args)).toEqual([{ railHeight: 128 + 3 * 48 }]);
    expect(shell.callsOf("set_floating_activity").map((c) => c.args)).toEqual([{ active: true, attention: true }]);
  });

  it("follows pins stored by another window", async () => {
    signedIn();
    const { root } = mount({});
    localStorage.setItem(pinsKey("u", "o"), JSON.stringify(["w4"]));
    window.dispatchEvent(new StorageEvent("storage", { key: pinsKey("u", "o") }));
    await settle();
    expect(pinNames(root)).toEqual(["Dee"]);
    expect(shell.callsOf("set_floating_layout").at(-1)?.args).toEqual({ railHeight: 176 });
  });

  it("marks a pinned worker listening from the wake word, and the dock asks for attention", async () => {
    localStorage.setItem(pinsKey("u", "o"), JSON.stringify(["w4"]));
    signedIn();
    const { root } = mount({});
    await settle();
    expect(shell.callsOf("set_floating_activity").map((c) => c.args)).toEqual([{ active: false, attention: false }]);
    const pin = root.querySelector(".dock-pin")!;
    heard.now.set("w4", { text: "hey dee" });
    for (const cb of heard.listeners) cb();
    await settle();
    expect(root.querySelector(".dock-pin")).toBe(pin);
    expect(pin.classList.contains("listening")).toBe(true);
    expect(pin.querySelector(".dock-listening")?.textContent).toBe("hey dee");
    expect(pin.querySelector(".dock-badge")).not.toBeNull();
    heard.now.clear();
    for (const cb of heard.listeners) cb();
    await settle();
    expect(pin.classList.contains("listening")).toBe(false);
    expect(shell.callsOf("set_floating_activity").map((c) => c.args)).toEqual([
      { active: false, attention: false },
      { active: true, attention: true },
      { active: false, attention: false },
    ]);
  });

  it("with names shown, what a listening worker heard takes its name's line, not its avatar's foot", async () => {
    localStorage.setItem(pinsKey("u", "o"), JSON.stringify(["w4"]));
    signedIn();
    const { root } = mount({ settings: { ...initialFloatingState(true).settings, showNames: true } });
    await settle();
    const line = () => Array.from(root.querySelectorAll(".dock-pin > span:not(.dock-avatar, .dock-badge)")).map((e) => [e.className, e.textContent]);
    expect(line()).toEqual([["dock-name", "Dee"]]);
    heard.now.set("w4", {});
    for (const cb of heard.listeners) cb();
    await settle();
    expect(line()).toEqual([["dock-name dock-heard", "Listening…"]]);
    expect(root.querySelector(".dock-pin")?.getAttribute("aria-label")).toBe("Dee");
  });

  it.each([
    [false, false, "Dee"],
    [true, false, null],
    [false, true, null],
    [true, true, null],
  ])("names shown %s, magnified %s: the system's tooltip on a pin is %s", async (showNames, magnify, tooltip) => {
    localStorage.setItem(pinsKey("u", "o"), JSON.stringify(["w4"]));
    signedIn();
    const { root } = mount({ settings: { ...initialFloatingState(true).settings, showNames, magnify } });
    await settle();
    const pin = root.querySelector(".dock-pin")!;
    expect([pin.getAttribute("title"), pin.getAttribute("aria-label")]).toEqual([tooltip, "Dee"]);
  });

  it("a click on a pin toggles its panel; Escape closes with the held revision", async () => {
    signedIn();
    const { root, client } = mount({});
    (root.querySelector(".dock-pin") as HTMLButtonElement).click();
    await settle();
    expect(shell.callsOf("set_floating_panel")[0]?.args).toEqual({ panel: panelOf("w1"), toggle: true });
    client.adopt({ ...client.state, revision: 4, panel: panelOf("w1") });
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    expect(shell.callsOf("set_floating_panel")[1]?.args).toEqual({ panel: null, toggle: false, expectedRevision: 4 });
  });

  it.each([
    ["another workspace", { ...panelOf("w1"), orgId: "elsewhere" }],
    ["a worker no longer listed", panelOf("gone")],
    ["a conversation no longer listed", panelOf(null, "gone")],
  ])("closes a panel of %s", async (_, panel) => {
    signedIn();
    mount({ panel, revision: 9 });
    await settle();
    expect(shell.callsOf("set_floating_panel")[0]?.args).toEqual({ panel: null, toggle: false, expectedRevision: 9 });
  });

  it("keeps an open panel while the lists are still loading", async () => {
    signedIn({ workspaces: "loading", workers: [], conversations: [] });
    const { root } = mount({ panel: panelOf("w1"), revision: 9 });
    await settle();
    expect(root.querySelector(".dock-locked [role=status]")).not.toBeNull();
    expect(shell.callsOf("set_floating_panel")).toEqual([]);
    expect(shell.callsOf("set_floating_layout").map((c) => c.args)).toEqual([{ railHeight: 160 }]);
  });

  it("locked: sign-in button, closes the open panel, reports 160", async () => {
    updateWorkspaceView({ status: "signed-out" });
    const { root } = mount({ panel: panelOf("w1"), revision: 2 });
    await settle();
    expect(root.querySelector(".dock-sign-in")?.textContent).toBe("Open Tavix to sign in");
    expect(root.querySelector(".dock-pin")).toBeNull();
    expect(shell.callsOf("set_floating_layout").map((c) => c.args)).toEqual([{ railHeight: 160 }]);
    expect(shell.callsOf("set_floating_panel")[0]?.args).toEqual({ panel: null, toggle: false, expectedRevision: 2 });
  });

  it.each([
    ["empty", null, false, "No workspace yet", "Open the main Tavix window to set up your workspace.", ["Open Tavix"]],
    ["failed", "/v1/organisations answered 503", false, "Couldn’t load your workspaces", "Check your connection, then try again.", ["Try again", "Sign out"]],
    ["failed", "/v1/organisations answered 401", true, "Couldn’t load your workspaces", "Session no longer valid. Sign in again.", ["Try again", "Sign out"]],
  ] as const)("workspaces %s (%s): says so in the rail", async (workspaces, error, refused, title, text, buttons) => {
    signedIn({ workspaces, workspacesError: error, workspacesRefused: refused, workspaceId: null, workers: [], conversations: [] });
    shell.on("show_main_window", () => null);
    const { root } = mount({ panel: panelOf("w1"), revision: 2 });
    await settle();
    expect(root.querySelector(".dock-state strong")?.textContent).toBe(title);
    expect(root.querySelector(".dock-state p")?.textContent).toBe(text);
    const shown = Array.from(root.querySelectorAll<HTMLButtonElement>(".dock-state button"));
    expect(shown.map((b) => b.textContent)).toEqual(buttons);
    expect(shell.callsOf("set_floating_layout").map((c) => c.args)).toEqual([{ railHeight: 320 }]);
    expect(shell.callsOf("set_floating_panel")[0]?.args).toEqual({ panel: null, toggle: false, expectedRevision: 2 });
    for (const button of shown) button.click();
    await settle();
    if (workspaces === "failed") {
      expect(actions.reload).toHaveBeenCalledTimes(1);
      expect(actions.signOut).toHaveBeenCalledTimes(1);
    } else expect(shell.callsOf("show_main_window").map((c) => c.args)).toEqual([{ workerId: null, channelId: null, place: null }]);
  });

  // The shell sizes the dock window by the reported height: the card laid out from its rows
  // must be exactly that tall, for every size and pin count and in its locked forms.
  const px = (rail: HTMLElement, name: string) => parseFloat(rail.style.getPropertyValue(name));
  const cardHeight = (rail: HTMLElement) =>
    rail.style
      .getPropertyValue("--rail-rows")
      .trim()
      .split(/\s+/)
      .reduce((sum, row) => sum + parseFloat(row), 2 * px(rail, "--rail-padding"));
  const six = ["a", "b", "c", "d", "e", "f"].map((id) => ({ id, name: `Worker ${id}` }));
  const sizes = ["small", "medium", "large"] as const;
  it.each(sizes.flatMap((size) => [false, true].flatMap((showNames) => [0, 1, 3, 6].map((n) => [size, showNames, n] as const))))(
    "the card is as tall as the rail height it reports: %s, names %s, %i pins",
    async (size, showNames, n) => {
      localStorage.setItem(pinsKey("u", "o"), JSON.stringify(six.slice(0, n).map((w) => w.id)));
      signedIn({ workers: six, conversations: [] });
      const { root } = mount({ settings: { ...initialFloatingState(true).settings, size, showNames } });
      await settle();
      const rail = root.querySelector<HTMLElement>(".dock-rail")!;
      const reported = shell.callsOf("set_floating_layout").at(-1)?.args as { railHeight: number };
      expect(root.querySelectorAll(".dock-pin").length).toBe(n);
      expect(cardHeight(rail)).toBe(reported.railHeight);
      expect(px(rail, "--rail-height")).toBe(reported.railHeight);
      // Each pin row holds its avatar, its padding and, when shown, the name line the CSS
      // takes from the same figures.
      expect(px(rail, "--pin-row")).toBe(px(rail, "--avatar") + 2 * px(rail, "--pin-padding") + (showNames ? px(rail, "--name-line") : 0));
    },
  );

  it.each([
    ["signed out", { status: "signed-out" } as Partial<WorkspaceView>, 160],
    ["workspaces failed", { status: "ready", userId: "u", workspaces: "failed", workspacesError: "503" } as Partial<WorkspaceView>, 320],
  ])("%s: the locked card is as tall as the height it reports", async (_, change, height) => {
    updateWorkspaceView(change);
    const { root } = mount({});
    await settle();
    const rail = root.querySelector<HTMLElement>(".dock-rail")!;
    expect(shell.callsOf("set_floating_layout").at(-1)?.args).toEqual({ railHeight: height });
    expect(cardHeight(rail)).toBe(height);
  });

  it("shows nothing while switched off", () => {
    signedIn();
    const { root } = mount({ enabled: false });
    expect(root.querySelector(".dock")).toBeNull();
  });
});

describe("magnify on hover", () => {
  const withSettings = (change: Partial<FloatingState["settings"]>) => ({ settings: { ...initialFloatingState(true).settings, ...change } });
  const lifts = (root: HTMLElement) =>
    Array.from(root.querySelectorAll<HTMLElement>(".dock-pin")).map((pin) => pin.style.getPropertyValue("--lift-scale") || "rest");
  const pin = (root: HTMLElement, name: string) => root.querySelector<HTMLElement>(`.dock-pin[aria-label='${name}']`)!;

  it("the pin under the pointer grows, its neighbours less, and all come back when it leaves; the rail keeps its height", async () => {
    localStorage.setItem(pinsKey("u", "o"), JSON.stringify(["w1", "w2", "w3", "w4"]));
    signedIn();
    const { root } = mount(withSettings({ magnify: true, showNames: true }));
    await settle();
    pin(root, "Bob").dispatchEvent(new PointerEvent("pointerenter"));
    expect(lifts(root)).toEqual(["1.15", "1.4", "1.15", "1"]);
    // The pins below step aside, and the name under the grown avatar moves down with its foot.
    expect(pin(root, "Cy").style.getPropertyValue("--lift-shift")).not.toBe("0px");
    expect(pin(root, "Bob").style.getPropertyValue("--lift-grow")).toBe("8px");
    // From one pin to the next.
    pin(root, "Bob").dispatchEvent(new PointerEvent("pointerleave"));
    pin(root, "Dee").dispatchEvent(new PointerEvent("pointerenter"));
    expect(lifts(root)).toEqual(["1", "1", "1.15", "1.4"]);
    root.querySelector(".dock-rail")!.dispatchEvent(new PointerEvent("pointerleave"));
    expect(lifts(root)).toEqual(["rest", "rest", "rest", "rest"]);
    await settle();
    expect(shell.callsOf("set_floating_layout").map((c) => c.args)).toEqual([{ railHeight: 128 + 4 * 62 }]);
  });

  it("nothing grows while it is off, and a pin under the pointer grows once it is turned on", async () => {
    signedIn();
    const { root, client } = mount(withSettings({ magnify: false }));
    pin(root, "Bob").dispatchEvent(new PointerEvent("pointerenter"));
    expect(lifts(root)).toEqual(["rest", "rest", "rest"]);
    client.adopt({ ...client.state, revision: 4, ...withSettings({ magnify: true }) });
    expect(lifts(root)).toEqual(["1.15", "1.4", "1.15"]);
  });
});

describe("fade when idle", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => vi.useRealTimers());

  const fadeOn = (change: Partial<FloatingState> = {}) => ({
    settings: { ...initialFloatingState(true).settings, fadeWhenIdle: true },
    ...change,
  });
  const faded = (root: HTMLElement) => root.querySelector(".dock")!.classList.contains("dock-faded");
  const rail = (root: HTMLElement) => root.querySelector(".dock-rail")!;
  // Bob and Dee ask nothing of the user.
  const quietPins = () => localStorage.setItem(pinsKey("u", "o"), JSON.stringify(["w2", "w4"]));

  it("fades once the pointer has stayed away, back at once when it comes over the dock", () => {
    quietPins();
    signedIn();
    const { root } = mount(fadeOn());
    vi.advanceTimersByTime(FADE_IDLE_MS - 1);
    expect(faded(root)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(faded(root)).toBe(true);

    rail(root).dispatchEvent(new PointerEvent("pointerenter"));
    expect(faded(root)).toBe(false);
    // While the pointer stays over the dock it does not fade, however long.
    vi.advanceTimersByTime(10 * FADE_IDLE_MS);
    expect(faded(root)).toBe(false);
    rail(root).dispatchEvent(new PointerEvent("pointerleave"));
    vi.advanceTimersByTime(FADE_IDLE_MS);
    expect(faded(root)).toBe(true);
  });

  it.each([
    ["a pinned worker needs the user", ["w1", "w2"], {}],
    ["a conversation is open", ["w2", "w4"], { panel: panelOf("w2"), expanded: true }],
  ] as const)("stays awake while %s", (_, pinned, state) => {
    localStorage.setItem(pinsKey("u", "o"), JSON.stringify(pinned));
    signedIn();
    const { root } = mount(fadeOn(state));
    vi.advanceTimersByTime(3 * FADE_IDLE_MS);
    expect(faded(root)).toBe(false);
  });

  it("a faded dock comes back when a worker comes to need the user, and when the shell reveals it", () => {
    quietPins();
    signedIn();
    const { root, client } = mount(fadeOn({ revealed: false }));
    vi.advanceTimersByTime(FADE_IDLE_MS);
    expect(faded(root)).toBe(true);
    signedIn({ workers: workers.map((w) => (w.id === "w4" ? { ...w, needsUser: true } : w)) });
    expect(faded(root)).toBe(false);
    // Once it no longer does, the wait starts over.
    signedIn();
    vi.advanceTimersByTime(FADE_IDLE_MS - 1);
    expect(faded(root)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(faded(root)).toBe(true);
    // The pointer watcher reveals an auto-hidden dock as the pointer comes near its edge.
    client.adopt({ ...client.state, revealed: true, revision: 4 });
    expect(faded(root)).toBe(false);
  });

  it("nothing fades while it is off, and turning it on starts the wait", () => {
    quietPins();
    signedIn();
    const { root, client } = mount({});
    vi.advanceTimersByTime(3 * FADE_IDLE_MS);
    expect(faded(root)).toBe(false);
    client.adopt({ ...client.state, ...fadeOn(), revision: 4 });
    expect(faded(root)).toBe(false);
    vi.advanceTimersByTime(FADE_IDLE_MS);
    expect(faded(root)).toBe(true);
    client.adopt({ ...client.state, settings: { ...client.state.settings, fadeWhenIdle: false }, revision: 5 });
    expect(faded(root)).toBe(false);
  });
});

describe("conversation surface", () => {
  beforeEach(() => (window.location.hash = "#/floating-chat"));

  it("shows the open conversation and reports it ready at each new revision", async () => {
    signedIn();
    const { root, client } = mount({ panel: panelOf(null, "c1"), revision: 5 });
    expect(root.querySelector(".dock-rail")).toBeNull();
    expect(root.querySelector(".dock-panel h1")?.textContent).toBe("general");
    client.adopt({ ...client.state, revision: 6 });
    await settle();
    expect(shell.callsOf("show_floating_panel").map((c) => c.args)).toEqual([{ revision: 5 }, { revision: 6 }]);
    expect(shell.callsOf("set_floating_layout")).toEqual([]);
  });

  it("mounts the conversation view once per conversation, a worker's through its conversation", async () => {
    signedIn();
    const { root, client } = mount({ panel: panelOf(null, "c1"), revision: 5 });
    expect(mounts.log).toEqual(["mount o/c1"]);
    // A change of the lists or the state keeps the view, its composer and its focus.
    const composer = root.querySelector<HTMLTextAreaElement>(".dock-conversation .composer")!;
    composer.focus();
    signedIn({ workers: [...workers] });
    client.adopt({ ...client.state, revision: 6 });
    expect(root.querySelector(".composer")).toBe(composer);
    expect(document.activeElement).toBe(composer);
    client.adopt({ ...client.state, revision: 7, panel: panelOf("w2") });
    expect(root.querySelector(".dock-panel h1")?.textContent).toBe("Bob");
    client.adopt({ ...client.state, revision: 8, panel: panelOf("w4") });
    expect(root.querySelector(".dock-no-conversation")?.textContent).toBe("No conversation with Dee yet.");
    client.adopt({ ...client.state, revision: 9, panel: null });
    expect(mounts.log).toEqual(["mount o/c1", "stop c1", "mount o/c-bob", "stop c-bob"]);
  });

  it("'Open conversation in Tavix' closes the panel only once window main came forward", async () => {
    signedIn();
    shell.on("show_main_window", () => {
      throw new ShellRejection("no main window");
    });
    const { root, client } = mount({ panel: panelOf("w2"), revision: 5 });
    (root.querySelector(".dock-open-main") as HTMLButtonElement).click();
    await settle();
    await settle();
    expect(shell.callsOf("set_floating_panel")).toEqual([]);
    expect(document.querySelector(".toast-error")?.textContent).toContain("Couldn’t open Tavix.");
    expect(root.querySelector(".dock-panel")).not.toBeNull();

    shell.on("show_main_window", () => null);
    client.adopt({ ...client.state, revision: 6 });
    (root.querySelector(".dock-open-main") as HTMLButtonElement).click();
    await settle();
    await settle();
    expect(shell.callsOf("show_main_window").map((c) => c.args)).toEqual([
      { workerId: "w2", channelId: null, place: null },
      { workerId: "w2", channelId: null, place: null },
    ]);
    expect(shell.callsOf("set_floating_panel").map((c) => c.args)).toEqual([{ panel: null, toggle: false, expectedRevision: 6 }]);
  });

  it("the pin chooser keeps the box just changed, and its focus", async () => {
    signedIn();
    const { root } = mount({ panel: panelOf(null), revision: 5 });
    const boxes = () => Array.from(root.querySelectorAll<HTMLInputElement>(".dock-chooser input"));
    expect(boxes().map((b) => b.checked)).toEqual([true, true, true, false, false]);
    const dee = boxes()[3]!;
    dee.focus();
    dee.click();
    expect(JSON.parse(localStorage.getItem(pinsKey("u", "o"))!)).toEqual(["w1", "w2", "w3", "w4"]);
    expect(boxes()[3]).toBe(dee);
    expect(document.activeElement).toBe(dee);
    expect(dee.checked).toBe(true);
  });
});

describe("outside the shell", () => {
  it("one window shows the rail and the panel together", () => {
    signedIn();
    const { root } = mount({ panel: panelOf(null, "c1") }, false);
    expect(root.querySelector(".dock-rail")).not.toBeNull();
    expect(root.querySelector(".dock-panel h1")?.textContent).toBe("general");
  });
});
