// "This computer": the backend's switches, what it watches, its recent tool activity, the
// events socket that keeps them current, and the tray's keep-awake item and pause shortcut.

import { desktopBridge } from "../../bridge/desktop-bridge";
import { onKeepAwake, onPauseShortcut } from "../../bridge/events";
import { computerName } from "../../bridge/platform";
import * as v from "valibot";
import { describeIssues } from "../../outside/read";
import { LOCAL_JSON_TIMEOUT_MS, localFetch, localJson, localSocket, tokenForBackend } from "./client";
import { FollowingSocket, type StatusSource } from "./socket";
import { statusPoll } from "./status";

export interface Switches {
  keep_awake: boolean;
  paused: boolean;
  [name: string]: unknown;
}

export interface ToolActivity {
  id: string;
  tool: string;
  args: unknown;
  startedAt: string | number | null;
  finishedAt: string | number | null;
  ok: boolean | null;
}

// What the agent may do on this computer that the system must allow, by kind: granted or not.
export type Permissions = Record<string, boolean>;

export interface ComputerState {
  switches: Switches;
  watching?: unknown;
  device_id?: string;
  permissions?: Permissions;
  [flag: string]: unknown;
}

export const UNREACHABLE = "Could not reach this computer’s Tavix agent";
export const keepAwakeRefused = () => `Could not keep ${computerName} awake`;
export const ACTIVITY_LIMIT = 30;

const SWITCHES = v.looseObject({ keep_awake: v.boolean(), paused: v.boolean() });
const PERMISSIONS = v.record(v.string(), v.boolean());
const COMPUTER_STATE = v.looseObject({
  switches: SWITCHES,
  watching: v.optional(v.unknown()),
  device_id: v.optional(v.string()),
  // Flags of a shape this interface does not know are left out rather than fail the state.
  permissions: v.fallback(v.optional(PERMISSIONS), undefined),
});
const AT = v.fallback(v.nullable(v.union([v.string(), v.number()])), null);
const TOOL_STARTED = v.looseObject({ id: v.optional(v.unknown()), tool: v.fallback(v.string(), ""), args: v.optional(v.unknown()), at: AT });
const TOOL_FINISHED = v.looseObject({ id: v.optional(v.unknown()), at: AT, ok: v.optional(v.unknown()) });

export function readComputerState(): Promise<ComputerState> {
  return localJson("/api/computer/state", COMPUTER_STATE);
}

export function postSwitches(change: Partial<Switches>): Promise<Switches> {
  return localJson("/api/computer/switches", SWITCHES, { method: "POST", body: JSON.stringify(change) });
}

// Asks the agent to obtain a permission (the system may ask the user); the state tells the outcome.
export async function requestPermission(kind: string): Promise<void> {
  const path = "/api/computer/permissions/request";
  const response = await localFetch(path, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ kind }),
    timeoutMs: LOCAL_JSON_TIMEOUT_MS,
  });
  if (!response.ok) throw new Error(`Executor ${path} answered ${response.status}`);
}

// Applies one events-socket message to the activity list, newest first.
export function applyActivity(list: readonly ToolActivity[], message: Record<string, unknown>): ToolActivity[] {
  if (message.type === "tool_started") {
    const started = v.safeParse(TOOL_STARTED, message);
    if (!started.success) return [...list];
    const entry: ToolActivity = {
      id: String(started.output.id),
      tool: started.output.tool,
      args: started.output.args,
      startedAt: started.output.at,
      finishedAt: null,
      ok: null,
    };
    return [entry, ...list].slice(0, ACTIVITY_LIMIT);
  }
  if (message.type === "tool_finished") {
    const finished = v.safeParse(TOOL_FINISHED, message);
    if (!finished.success) return [...list];
    const { id, at, ok } = finished.output;
    return list.map((entry) => (entry.id === String(id) ? { ...entry, finishedAt: at, ok: Boolean(ok) } : entry));
  }
  return [...list];
}

// The switches as last heard from the backend, shared by the panels and the tray's
// keep-awake item, so a change made in one place shows everywhere at once.
type SwitchesListener = (switches: Switches) => void;
const switchesListeners = new Set<SwitchesListener>();

export function publishSwitches(switches: Switches): void {
  for (const listener of Array.from(switchesListeners)) listener(switches);
}

export function onSwitches(listener: SwitchesListener): () => void {
  switchesListeners.add(listener);
  return () => switchesListeners.delete(listener);
}

export type ComputerEvents = FollowingSocket;

export function computerEventsFor(
  status: StatusSource,
  open: (token: string | null) => WebSocket = (token) => localSocket("/api/computer/events", token),
): ComputerEvents {
  return new FollowingSocket({
    status,
    wanted: (record) => record.executorRunning,
    open: async () => open(await tokenForBackend().catch(() => null)),
    received(message) {
      if (message.type !== "switches") return;
      const switches = v.safeParse(SWITCHES, message.switches);
      if (switches.success) publishSwitches(switches.output);
      else console.error("[workers] switches event could not be read:", describeIssues(switches.issues));
    },
  });
}

// The page's one events socket, open only while the status says the backend runs.
export const computerEvents = computerEventsFor(statusPoll);

export interface ComputerPanelsHooks {
  toast(text: string, options?: { body?: string; action?: { label: string; run: () => void } }): void;
}

// The main workspace's keep-awake and pause handling, alive while the backend runs.
export function startKeepAwakeAndPause(hooks: ComputerPanelsHooks, events: ComputerEvents = computerEvents): () => void {
  let held: boolean | null = null;
  const mirror = (value: boolean | null) => {
    held = value;
    desktopBridge.setKeepAwakeMenu(value).catch(() => undefined);
  };
  const stopSwitches = onSwitches((switches) => mirror(Boolean(switches.keep_awake)));
  const stopEvents = events.subscribe({
    message() {},
    closed: () => mirror(null),
  });
  const stopKeepAwake = onKeepAwake((value) => {
    const wanted = Boolean(value);
    postSwitches({ keep_awake: wanted }).then(
      (switches) => {
        publishSwitches(switches);
        if (wanted && !switches.keep_awake) hooks.toast(keepAwakeRefused());
      },
      () => {
        mirror(held);
        hooks.toast(UNREACHABLE);
      },
    );
  });
  const resume = () => {
    postSwitches({ paused: false }).then(publishSwitches, () => undefined);
  };
  const stopPause = onPauseShortcut(() => {
    postSwitches({ paused: true }).then(
      (switches) => {
        publishSwitches(switches);
        hooks.toast("Workers paused on this computer", {
          body: "Nothing runs here until you resume.",
          action: { label: "Resume", run: resume },
        });
      },
      () => undefined,
    );
  });
  return () => {
    stopSwitches();
    stopEvents();
    stopKeepAwake();
    stopPause();
    desktopBridge.setKeepAwakeMenu(null).catch(() => undefined);
  };
}

export const pauseShortcutLabel = (platform: string) => (platform === "macos" ? "⌃⌥⎋" : "Ctrl+Alt+Esc");
