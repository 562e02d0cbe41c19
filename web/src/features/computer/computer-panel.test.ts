import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBackend } from "../../test/fake-backend";
import { FakeShell } from "../../test/fake-shell";
import { setErrorToastPresenter } from "../../bridge/toast";
import type { ComputerEvents } from "../../state/local-backend/computer";
import type { SocketHandlers } from "../../state/local-backend/socket";
import { OFFLINE, StatusPoll, type LocalAgentStatus } from "../../state/local-backend/status";
import { computerPanel, permissionName } from "./computer-panel";

const shell = new FakeShell("main");
const backend = new FakeBackend();
const RUNNING: LocalAgentStatus = { ...OFFLINE, executorRunning: true, tavixConnected: true };
// The panel's own reads and changes are what is tested here, not the events socket.
const noEvents = { subscribe: () => () => undefined } as unknown as ComputerEvents;

beforeAll(() => {
  shell.install();
  backend.install();
});
afterAll(() => backend.uninstall());
beforeEach(() => {
  shell.reset();
  backend.reset();
  shell.on("local_executor_status", () => "running");
  shell.on("local_executor_token", () => "ab".repeat(32));
  backend.on("GET /api/computer/state", () => ({ switches: { keep_awake: true, paused: true } }));
  backend.on("POST /api/computer/switches", () => ({ keep_awake: false, paused: false }));
});
afterEach(() => document.body.replaceChildren());

describe("this computer's switches", () => {
  it("show off and disabled while the agent does not run, as the tray does, and come back with it", async () => {
    let record = RUNNING;
    const poll = new StatusPoll(async () => record);
    await poll.refresh();
    const toasts: string[] = [];
    setErrorToastPresenter((text) => toasts.push(text));
    const panel = computerPanel(poll, async () => null, noEvents);
    document.body.append(panel.element);
    const boxes = () => Array.from(panel.element.querySelectorAll<HTMLInputElement>(".switch input"));
    const shown = () => boxes().map((box) => ({ checked: box.checked, disabled: box.disabled }));
    await vi.waitFor(() => expect(shown()).toEqual([{ checked: true, disabled: false }, { checked: true, disabled: false }]));

    record = OFFLINE;
    await poll.refresh();
    expect(panel.element.querySelector(".status-line")!.textContent).toBe("Tavix is not running on this computer.");
    expect(shown()).toEqual([{ checked: false, disabled: true }, { checked: false, disabled: true }]);
    // A click changes nothing and asks nothing of the agent.
    boxes()[0]!.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shown()[0]).toEqual({ checked: false, disabled: true });
    expect(backend.callsTo("POST /api/computer/switches")).toHaveLength(0);
    expect(toasts).toEqual([]);

    // An agent that comes back is asked for its switches before they can be changed again.
    backend.on("GET /api/computer/state", () => ({ switches: { keep_awake: false, paused: false } }));
    record = RUNNING;
    await poll.refresh();
    await vi.waitFor(() => expect(shown()).toEqual([{ checked: false, disabled: false }, { checked: false, disabled: false }]));
    panel.stop();
  });
});

async function mountRunning(events: ComputerEvents = noEvents) {
  let record = RUNNING;
  const poll = new StatusPoll(async () => record);
  await poll.refresh();
  const panel = computerPanel(poll, async () => null, events);
  document.body.append(panel.element);
  const stop = async () => {
    record = OFFLINE;
    await poll.refresh();
  };
  return { panel, stop };
}

describe("this computer's events socket", () => {
  it("turns the switches off at once when it closes, and believes only a read made after", async () => {
    let handlers: SocketHandlers | undefined;
    const events = { subscribe: (h: SocketHandlers) => ((handlers = h), () => undefined) } as unknown as ComputerEvents;
    const { panel } = await mountRunning(events);
    const shown = () => Array.from(panel.element.querySelectorAll<HTMLInputElement>(".switch input")).map((b) => [b.checked, b.disabled]);
    await vi.waitFor(() => expect(shown()).toEqual([[true, false], [true, false]]));

    // A read under way when the socket closes answers afterwards.
    let answer: (value: unknown) => void = () => {};
    backend.on("GET /api/computer/state", () => new Promise((resolve) => (answer = resolve)));
    panel.element.remove();
    document.body.append(panel.element);
    await vi.waitFor(() => expect(backend.callsTo("GET /api/computer/state").length).toBeGreaterThan(1));
    handlers!.closed();
    expect(shown()).toEqual([[false, true], [false, true]]);
    answer({ switches: { keep_awake: true, paused: true } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shown()).toEqual([[false, true], [false, true]]);

    // The next read finds the agent still there.
    backend.on("GET /api/computer/state", () => ({ switches: { keep_awake: false, paused: true } }));
    panel.element.remove();
    document.body.append(panel.element);
    await vi.waitFor(() => expect(shown()).toEqual([[false, false], [true, false]]));
    panel.stop();
  });

  it.each([
    ["answers", () => ({ keep_awake: true, paused: true })],
    ["fails", () => Promise.reject(new TypeError("Load failed"))],
  ])("keeps the switches off when it closes while a change is on its way, and the change %s", async (_, answer) => {
    let handlers: SocketHandlers | undefined;
    const events = { subscribe: (h: SocketHandlers) => ((handlers = h), () => undefined) } as unknown as ComputerEvents;
    setErrorToastPresenter(() => undefined);
    const { panel } = await mountRunning(events);
    const shown = () => Array.from(panel.element.querySelectorAll<HTMLInputElement>(".switch input")).map((b) => [b.checked, b.disabled]);
    await vi.waitFor(() => expect(shown()).toEqual([[true, false], [true, false]]));
    let reply: () => void = () => {};
    backend.on("POST /api/computer/switches", () => new Promise((resolve) => (reply = () => resolve(answer()))));
    panel.element.querySelector<HTMLInputElement>("#switch-keep_awake")!.click();
    await vi.waitFor(() => expect(backend.callsTo("POST /api/computer/switches")).toHaveLength(1));
    handlers!.closed();
    reply();
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(shown()).toEqual([[false, true], [false, true]]);
    panel.stop();
  });
});

describe("this computer's permissions", () => {
  it("shows each flag by name; one not granted is requested and the state read again", async () => {
    let granted = false;
    backend.on("GET /api/computer/state", () => ({
      switches: { keep_awake: false, paused: false },
      permissions: { microphone: true, screen_recording: granted },
    }));
    backend.on("POST /api/computer/permissions/request", () => {
      granted = true;
      return {};
    });
    const { panel, stop } = await mountRunning();
    const rows = () =>
      Array.from(panel.element.querySelectorAll<HTMLElement>(".permissions li")).map((row) => [
        row.querySelector(".permission-name")!.textContent,
        row.querySelector(".permission-state")!.textContent,
        row.querySelector("button")?.disabled ?? null,
      ]);
    await vi.waitFor(() => expect(rows()).toEqual([["Microphone", "Granted", null], ["Screen recording", "Not granted", false]]));

    panel.element.querySelector<HTMLButtonElement>(".permissions button")!.click();
    await vi.waitFor(() => expect(rows()[1]).toEqual(["Screen recording", "Granted", null]));
    const asked = backend.callsTo("POST /api/computer/permissions/request");
    expect(asked.map((call) => [JSON.parse(call.body!) as unknown, call.headers.get("content-type")])).toEqual([[{ kind: "screen_recording" }, "application/json"]]);

    // Without the agent the flags stay in sight, and nothing can be requested.
    granted = false;
    panel.element.remove();
    document.body.append(panel.element);
    await vi.waitFor(() => expect(rows()[1]).toEqual(["Screen recording", "Not granted", false]));
    await stop();
    expect(rows()[1]).toEqual(["Screen recording", "Not granted", true]);
    panel.element.querySelector<HTMLButtonElement>(".permissions button")!.click();
    expect(backend.callsTo("POST /api/computer/permissions/request")).toHaveLength(1);
    panel.stop();
  });

  it("says a request that does not reach the agent, and the button is offered again", async () => {
    backend.on("GET /api/computer/state", () => ({ switches: { keep_awake: false, paused: false }, permissions: { camera: false } }));
    backend.on("POST /api/computer/permissions/request", () => new Response("down", { status: 502 }));
    const toasts: string[] = [];
    setErrorToastPresenter((text) => toasts.push(text));
    const { panel } = await mountRunning();
    await vi.waitFor(() => expect(panel.element.querySelector(".permissions button")).not.toBeNull());
    panel.element.querySelector<HTMLButtonElement>(".permissions button")!.click();
    await vi.waitFor(() => expect(toasts).toEqual(["Could not reach this computer’s Tavix agent"]));
    expect(panel.element.querySelector<HTMLButtonElement>(".permissions button")!.disabled).toBe(false);
    panel.stop();
  });

  it.each([
    ["screen_recording", "Screen recording"],
    ["full-disk-access", "Full disk access"],
    ["camera", "Camera"],
  ])("names %s as %s", (kind, name) => expect(permissionName(kind)).toBe(name));
});
