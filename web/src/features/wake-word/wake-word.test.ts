import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBackend } from "../../test/fake-backend";
import { FakeShell } from "../../test/fake-shell";
import { followSignedIn, handleWakePause, setWakeWordState, WAKE_PAUSE_KEY } from "./pause";
import type { SessionState } from "../../state/session";
import { OFFLINE, type LocalAgentStatus } from "../../state/local-backend/status";
import { updateWorkspaceView } from "../../state/workspace/view";
import { LISTENING_STALE_MS, listeningOf, mountListeningIndicator, startListening } from "./listening";
import { startWakeWordRelay } from "./relay";

const shell = new FakeShell("main");
const backend = new FakeBackend();
const WORKER = "0b7c6a52-1111-4a2b-9c3d-5e6f7a8b9c0d";

beforeAll(() => {
  shell.install();
  backend.install();
  startListening();
});
afterAll(() => backend.uninstall());
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  shell.reset();
  backend.reset();
  localStorage.clear();
  shell.on("local_executor_status", () => "running");
  shell.on("local_executor_token", () => "ab".repeat(32));
  shell.on("set_wake_word_menu", () => null);
  shell.on("show_main_window", () => null);
  backend.on("POST /wake-word/pause", () => ({}));
  backend.on("POST /wake-word/resume", () => ({}));
  backend.on("POST /wake-word/cancel", () => ({}));
});
afterEach(() => vi.useRealTimers());

const menu = () => shell.callsOf("set_wake_word_menu").map((call) => (call.args as { state: string }).state);

describe("wake-word pause", () => {
  // The main window's session as the pause follows it.
  let tell: (state: SessionState) => void = () => {};
  followSignedIn({ subscribe: (listener) => ((tell = listener), () => true) });
  const signedIn = (yes: boolean) =>
    tell({ loading: false, session: yes ? ({ user: { id: "me" } } as SessionState["session"]) : null, secondFactor: "none" });
  beforeEach(() => signedIn(true));

  it("pauses for an hour on \"hour\", toggles on any other payload, and tells the tray and the backend", async () => {
    setWakeWordState(true, true);
    for (const payload of ["toggle", "pause please", null]) handleWakePause(payload);
    await vi.advanceTimersByTimeAsync(0);
    expect(menu()).toEqual(["on", "paused", "on", "paused"]);
    handleWakePause("toggle");
    handleWakePause("hour");
    await vi.advanceTimersByTimeAsync(3_600_000 - 1_000);
    expect(menu().at(-1)).toBe("paused");
    await vi.advanceTimersByTimeAsync(1_100);
    expect(menu().at(-1)).toBe("on");
    expect(backend.calls.map((call) => call.path)).toEqual([
      "/wake-word/resume",
      "/wake-word/pause",
      "/wake-word/resume",
      "/wake-word/pause",
      "/wake-word/resume",
      "/wake-word/pause",
      "/wake-word/resume",
    ]);
    setWakeWordState(false, true);
    expect(menu().at(-1)).toBe("off");
  });

  it("turns the tray's items off at sign-out and keeps no pause chosen while signed out", async () => {
    setWakeWordState(true, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(menu().at(-1)).toBe("on");
    signedIn(false);
    expect(menu().at(-1)).toBe("off");
    const calls = backend.calls.length;
    for (const payload of ["toggle", "hour"]) handleWakePause(payload);
    await vi.advanceTimersByTimeAsync(0);
    expect(localStorage.getItem(WAKE_PAUSE_KEY)).toBeNull();
    expect(menu().at(-1)).toBe("off");
    expect(backend.calls.length).toBe(calls);
    // The next sign-in starts unpaused.
    signedIn(true);
    setWakeWordState(true, true);
    expect(menu().at(-1)).toBe("on");
  });
});

describe("listening indicator", () => {
  it("shows a listening worker with what it heard, clears on listening false, and clears itself after 30 s", async () => {
    updateWorkspaceView({ workers: [{ id: WORKER, name: "Ada" }] });
    const host = document.createElement("div");
    const stop = mountListeningIndicator(host);
    shell.deliver("workers://wake-word", { workerId: WORKER, listening: true, text: "book a" });
    expect(host.textContent).toContain("Ada is listening");
    expect(host.textContent).toContain("book a");
    shell.deliver("workers://wake-word", { workerId: WORKER, listening: false });
    expect(host.textContent?.trim()).toBe("");

    shell.deliver("workers://wake-word", { workerId: WORKER, listening: true });
    await vi.advanceTimersByTimeAsync(LISTENING_STALE_MS - 1);
    shell.deliver("workers://wake-word", { workerId: WORKER, listening: true, text: "book a room", sending: true });
    await vi.advanceTimersByTimeAsync(LISTENING_STALE_MS - 1);
    expect(listeningOf(WORKER)).toEqual({ text: "book a room", sending: true });
    expect(host.textContent).toContain("Ada is sending…");
    await vi.advanceTimersByTimeAsync(1);
    expect(listeningOf(WORKER)).toBeUndefined();
    expect(host.textContent?.trim()).toBe("");
    stop();
  });
});

describe("wake-word relay", () => {
  class FakeSocket {
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onclose: (() => void) | null = null;
    close() {}
    send(message: Record<string, unknown>) {
      this.onmessage?.({ data: JSON.stringify(message) });
    }
  }

  it("passes the backend's wake-word messages to every window, opens a worker when it starts listening, and cancels through the backend", async () => {
    const socket = new FakeSocket();
    const record: LocalAgentStatus = { ...OFFLINE, executorRunning: true, sessionUserId: "me" };
    const opened: string[] = [];
    const relay = startWakeWordRelay({
      status: { record, subscribe: () => () => {} },
      userId: () => "me",
      open: async () => socket as unknown as WebSocket,
      openWorker: (id) => opened.push(id),
    });
    await vi.advanceTimersByTimeAsync(0);
    socket.send({ type: "wake_word", worker_id: WORKER, listening: true, text: "hey" });
    socket.send({ type: "wake_word", worker_id: WORKER, listening: true, text: "hey there" });
    socket.send({ type: "status", worker_id: WORKER });
    await vi.advanceTimersByTimeAsync(0);
    expect(listeningOf(WORKER)).toEqual({ text: "hey there", sending: undefined });
    expect(opened).toEqual([WORKER]);
    socket.send({ type: "wake_word", worker_id: WORKER, listening: false });
    socket.send({ type: "wake_word", worker_id: WORKER, listening: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(opened).toEqual([WORKER, WORKER]);

    shell.deliver("workers://wake-word-cancel", WORKER);
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.callsTo("POST /wake-word/cancel")).toHaveLength(1);
    // A backend that cannot cancel changes nothing the user sees.
    backend.on("POST /wake-word/cancel", () => new Response("", { status: 500 }));
    shell.deliver("workers://wake-word-cancel", WORKER);
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.callsTo("POST /wake-word/cancel")).toHaveLength(2);
    relay.stop();
  });
});
