import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBackend, json } from "../../test/fake-backend";
import { FakeShell } from "../../test/fake-shell";
import { applyActivity, computerEventsFor, startKeepAwakeAndPause, UNREACHABLE, type ToolActivity } from "./computer";
import { RECONNECT_MS } from "./socket";
import { OFFLINE } from "./status";

// A backend the status says runs.
const runningStatus = { record: { ...OFFLINE, executorRunning: true }, subscribe: () => () => {} };

const shell = new FakeShell("main");
const backend = new FakeBackend();

class FakeSocket {
  static opened: FakeSocket[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(
    readonly url: string,
    readonly protocols?: string[],
  ) {
    FakeSocket.opened.push(this);
  }
  close() {
    this.onclose?.();
  }
}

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
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  FakeSocket.opened = [];
  shell.reset();
  backend.reset();
  shell.on("local_executor_status", () => "running");
  shell.on("local_executor_token", () => "ef".repeat(32));
  shell.on("set_keep_awake_menu", () => null);
});
afterEach(() => vi.useRealTimers());

const keepAwakeMenu = () => shell.callsOf("set_keep_awake_menu").map((call) => (call.args as { held: unknown }).held);

describe("this computer's events", () => {
  it("reopens a socket that closes, every 2 s, and clears the tray item on each close", async () => {
    const stop = startKeepAwakeAndPause({ toast: vi.fn() }, computerEventsFor(runningStatus));
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeSocket.opened).toHaveLength(1);
    expect(FakeSocket.opened[0]!.protocols).toEqual(["rpz-agent", "ef".repeat(32)]);
    FakeSocket.opened[0]!.onmessage?.({ data: "not json" });
    FakeSocket.opened[0]!.onmessage?.({ data: JSON.stringify({ type: "switches", switches: { keep_awake: true, paused: false } }) });
    FakeSocket.opened[0]!.close();
    await vi.advanceTimersByTimeAsync(RECONNECT_MS);
    FakeSocket.opened[1]!.close();
    await vi.advanceTimersByTimeAsync(RECONNECT_MS);
    expect(FakeSocket.opened).toHaveLength(3);
    stop();
    await vi.advanceTimersByTimeAsync(RECONNECT_MS * 2);
    expect(FakeSocket.opened).toHaveLength(3);
    expect(keepAwakeMenu()).toEqual([true, null, null, null]);
  });

  it("keeps the last value in the tray when the keep-awake change fails, and says when it is refused", async () => {
    const toast = vi.fn();
    startKeepAwakeAndPause({ toast }, computerEventsFor(runningStatus));
    await vi.advanceTimersByTimeAsync(0);
    FakeSocket.opened[0]!.onmessage?.({ data: JSON.stringify({ type: "switches", switches: { keep_awake: false, paused: false } }) });
    backend.on("POST /api/computer/switches", () => json(503, {}));
    shell.deliver("workers://keep-awake", true);
    await vi.advanceTimersByTimeAsync(0);
    expect(toast).toHaveBeenLastCalledWith(UNREACHABLE);
    expect(keepAwakeMenu().at(-1)).toBe(false);

    backend.on("POST /api/computer/switches", () => ({ keep_awake: false, paused: false }));
    shell.deliver("workers://keep-awake", true);
    await vi.advanceTimersByTimeAsync(0);
    expect(toast).toHaveBeenLastCalledWith("Could not keep this computer awake");
  });

  it("keeps the 30 newest tool runs and completes them by id", () => {
    let list: ToolActivity[] = [];
    for (let i = 0; i < 31; i++) list = applyActivity(list, { type: "tool_started", id: `t${i}`, tool: "shell", at: i });
    list = applyActivity(list, { type: "tool_finished", id: "t30", at: 99, ok: true });
    expect(list).toHaveLength(30);
    expect(list[0]).toMatchObject({ id: "t30", finishedAt: 99, ok: true });
    expect(list.at(-1)!.id).toBe("t1");
  });
});

