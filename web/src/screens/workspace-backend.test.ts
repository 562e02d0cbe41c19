import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBackend, json, type BackendCall } from "../test/fake-backend";
import { assistantRequest } from "../state/local-backend/assistant-request";
import { FakeShell } from "../test/fake-shell";
import { computerEventsFor } from "../state/local-backend/computer";
import { FAILURE_RETRY_MS, type PageSession } from "../state/local-backend/handover";
import { StatusPoll, statusPoll } from "../state/local-backend/status";
import { setInstallingUpdate } from "../state/local-backend/installing";
import { computerPanel } from "../features/computer/computer-panel";
import { AGENT_NOT_CONNECTED } from "../state/local-backend/start-connect";
import { errorToast } from "../ui/toasts";
import { startMainWindowBackend, startWorkspaceBackend } from "./workspace-backend";

const shell = new FakeShell("main");
const backend = new FakeBackend();
const NOW = 1_800_000_000_000;
let executor = "running";

// A socket to the backend: refused (closed at once) while the backend does not run.
class FakeSocket {
  static opened: FakeSocket[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  closed = false;
  constructor(readonly url: string) {
    FakeSocket.opened.push(this);
    if (executor !== "running") setTimeout(() => this.close(), 5);
  }
  close() {
    if (this.closed) return;
    this.closed = true;
    this.onclose?.();
  }
}
const eventSockets = () => FakeSocket.opened.filter((socket) => socket.url.endsWith("/api/computer/events"));

// The backend answers after 10 ms, as a real one on this machine does at best.
const slow =
  (answer: (call: BackendCall) => unknown) =>
  (call: BackendCall): Promise<unknown> =>
    new Promise((resolve) => setTimeout(() => resolve(answer(call)), 10));

beforeAll(() => {
  shell.install();
  backend.install();
  vi.stubGlobal("WebSocket", FakeSocket);
});
afterAll(() => {
  backend.uninstall();
  vi.unstubAllGlobals();
});
beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  shell.reset();
  backend.reset();
  FakeSocket.opened = [];
  executor = "running";
  shell.on("local_executor_token", () => "cd".repeat(32));
  shell.on("local_executor_status", () => executor);
  shell.on("set_keep_awake_menu", () => null);
  shell.on("start_local_executor", () => 18751);
  backend.on("GET /health", slow(() => ({ ok: true })));
  backend.on("GET /api/tavix/status", slow(() => ({ tunnel: { connected: true }, has_supabase_token: false })));
  backend.on("GET /api/computer/state", slow(() => ({ switches: { keep_awake: false, paused: false }, watching: null })));
});
afterEach(() => {
  vi.useRealTimers();
  setInstallingUpdate(false);
});

const me: PageSession = { access_token: "at", refresh_token: "rt", expires_in: 3600, expires_at: NOW / 1000 + 3600, user: { id: "me" } };
const store = { state: { session: { user: { id: "me" } } }, onUserChange: () => () => {} } as unknown as Parameters<typeof startWorkspaceBackend>[0];

// The main window as it runs: the real status poll, its reads of the shell and the backend.
function workspace() {
  const poll = new StatusPoll();
  const events = computerEventsFor(poll);
  const stop = startWorkspaceBackend(store, undefined, { poll, session: async () => me, events, openWakeSocket: async () => new FakeSocket("/ws") as unknown as WebSocket });
  poll.start();
  return { poll, events, stop: () => (stop(), poll.stop()) };
}

const handOvers = () => backend.callsTo("POST /api/tavix/callback").length;

describe("the hand-over loop under the real status poll", () => {
  it.each([
    ["refuses the session", () => ({ success: false, error: "bad session" })],
    ["takes it but never reports the user", () => ({ success: true })],
  ])("hands over at most once per 15 s while the backend %s", async (_name, answer) => {
    backend.on("POST /api/tavix/callback", slow(answer));
    const { stop } = workspace();
    await vi.advanceTimersByTimeAsync(FAILURE_RETRY_MS - 100);
    expect(handOvers()).toBe(1);
    await vi.advanceTimersByTimeAsync(FAILURE_RETRY_MS);
    expect(handOvers()).toBe(2);
    // The status reads stay at the poll's pace too: one every 2 s, plus one after each run.
    expect(backend.callsTo("GET /api/tavix/status").length).toBeLessThan(20);
    stop();
  });

  it("hands the session over again when the backend refuses the assistant's requests although it reports the user", async () => {
    backend.on("GET /api/tavix/status", slow(() => ({ tunnel: { connected: true }, has_supabase_token: true, user_id: "me" })));
    backend.on("POST /api/tavix/callback", slow(() => ({ success: true })));
    backend.on("GET /memory", () => json(401, { detail: "expired" }));
    backend.on("POST /api/tavix/force-refresh", () => ({ oauth: false, supabase: false }));
    const { stop } = workspace();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(handOvers()).toBe(0);
    await expect(assistantRequest("/memory")).rejects.toThrow("expired");
    await vi.advanceTimersByTimeAsync(100);
    expect(handOvers()).toBe(1);
    stop();
  });

  it("does not start the backend while an update installs, and does once it is done", async () => {
    executor = "stopped";
    setInstallingUpdate(true);
    const { stop } = workspace();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(shell.callsOf("start_local_executor")).toHaveLength(0);
    setInstallingUpdate(false);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(shell.callsOf("start_local_executor")).toHaveLength(1);
    stop();
  });
});

describe("a failed start's toast", () => {
  it("leaves once the poll finds the agent come up with the user's session and reaching Tavix, not while it already was", async () => {
    executor = "stopped";
    const { stop } = workspace();
    await vi.advanceTimersByTimeAsync(2_000);
    const failed = () => errorToast("Tavix couldn’t start on this computer.", { detail: "spawn failed", reports: AGENT_NOT_CONNECTED });
    const shown = () => document.querySelectorAll(".toast-error").length;
    failed();
    // Up, but holding no one's session yet.
    executor = "running";
    await vi.advanceTimersByTimeAsync(4_000);
    expect(shown()).toBe(1);
    backend.on("GET /api/tavix/status", slow(() => ({ tunnel: { connected: true }, has_supabase_token: true, user_id: "me" })));
    await vi.advanceTimersByTimeAsync(4_000);
    expect(shown()).toBe(0);

    // A failure while the last record says all is well is the newer news.
    failed();
    await vi.advanceTimersByTimeAsync(65_000);
    expect(shown()).toBe(1);
    stop();
    document.body.replaceChildren();
  });
});

describe("this computer's events socket", () => {
  it("stays closed while the backend is stopped, and is one socket for the panel and the tray while it runs", async () => {
    executor = "stopped";
    const { poll, events, stop } = workspace();
    const panel = computerPanel(poll, async () => me, events);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(eventSockets()).toHaveLength(0);

    executor = "running";
    await vi.advanceTimersByTimeAsync(4_000);
    expect(eventSockets()).toHaveLength(1);
    // A close while it runs reopens it after 2 s, still one at a time.
    eventSockets()[0]!.close();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(eventSockets()).toHaveLength(2);
    expect(eventSockets().filter((socket) => !socket.closed)).toHaveLength(1);

    executor = "stopped";
    await vi.advanceTimersByTimeAsync(10_000);
    expect(eventSockets().filter((socket) => !socket.closed)).toHaveLength(0);
    expect(eventSockets()).toHaveLength(2);
    expect(shell.callsOf("set_keep_awake_menu").at(-1)?.args).toEqual({ held: null });
    panel.stop();
    stop();
  });

  it("reads this computer's state only while the panel is in the page", async () => {
    const { poll, events, stop } = workspace();
    const panel = computerPanel(poll, async () => me, events);
    const reads = () => backend.callsTo("GET /api/computer/state").length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reads()).toBe(0);
    // Put in the page (home shown): read at once, then every 2 s.
    document.body.append(panel.element);
    await vi.advanceTimersByTimeAsync(100);
    expect(reads()).toBe(1);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(reads()).toBe(3);
    // Taken out (another place shown): no more reads, whatever the status says.
    panel.element.remove();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reads()).toBe(3);
    document.body.append(panel.element);
    await vi.advanceTimersByTimeAsync(100);
    expect(reads()).toBe(4);
    panel.stop();
    panel.element.remove();
    stop();
  });

  it("shows a keep-awake change from the tray in the panel at once", async () => {
    backend.on("POST /api/computer/switches", () => ({ keep_awake: true, paused: false }));
    const { poll, events, stop } = workspace();
    const panel = computerPanel(poll, async () => me, events);
    document.body.append(panel.element);
    await vi.advanceTimersByTimeAsync(100);
    const box = () => panel.element.querySelector<HTMLInputElement>("#switch-keep_awake")!;
    expect(box().checked).toBe(false);
    shell.deliver("workers://keep-awake", true);
    // Well before the panel's next read of the state, which would still say false.
    await vi.advanceTimersByTimeAsync(50);
    expect(box().checked).toBe(true);
    expect(shell.callsOf("set_keep_awake_menu").at(-1)?.args).toEqual({ held: true });
    panel.stop();
    panel.element.remove();
    stop();
  });
});

describe("the tray's keep-awake item", () => {
  const keepAwakeMenu = () => shell.callsOf("set_keep_awake_menu").map((call) => (call.args as { held: unknown }).held);

  it("is taken away when the page starts, and follows the switches while the workspace handles it", async () => {
    // A reloaded page: the tray still shows what the page before it set.
    startMainWindowBackend();
    statusPoll.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(keepAwakeMenu()).toEqual([null]);

    const { stop } = workspace();
    await vi.advanceTimersByTimeAsync(100);
    eventSockets()[0]!.onmessage?.({ data: JSON.stringify({ type: "switches", switches: { keep_awake: true, paused: false } }) });
    await vi.advanceTimersByTimeAsync(0);
    expect(keepAwakeMenu()).toEqual([null, true]);
    stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(keepAwakeMenu()).toEqual([null, true, null]);
  });
});
