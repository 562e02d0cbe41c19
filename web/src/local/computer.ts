// "This computer": the backend's switches, what it watches, its recent tool activity, the
// events socket that keeps them current, and the tray's keep-awake item and pause shortcut.

import { desktopBridge } from "../bridge/desktop-bridge";
import { onKeepAwake, onPauseShortcut } from "../bridge/events";
import { computerName } from "../bridge/platform";
import { localJson, localSocket, tokenForBackend } from "./client";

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

export interface ComputerState {
  switches: Switches;
  watching: unknown;
  device_id?: string;
  [flag: string]: unknown;
}

export const UNREACHABLE = "Could not reach this computer’s Tavix agent";
export const keepAwakeRefused = () => `Could not keep ${computerName} awake`;
export const ACTIVITY_LIMIT = 30;
export const RECONNECT_MS = 2_000;

export function readComputerState(): Promise<ComputerState> {
  return localJson<ComputerState>("/api/computer/state");
}

export function postSwitches(change: Partial<Switches>): Promise<Switches> {
  return localJson<Switches>("/api/computer/switches", { method: "POST", body: JSON.stringify(change) });
}

// Applies one events-socket message to the activity list, newest first.
export function applyActivity(list: readonly ToolActivity[], message: Record<string, unknown>): ToolActivity[] {
  if (message.type === "tool_started") {
    const entry: ToolActivity = {
      id: String(message.id),
      tool: String(message.tool ?? ""),
      args: message.args,
      startedAt: (message.at as string | number | undefined) ?? null,
      finishedAt: null,
      ok: null,
    };
    return [entry, ...list].slice(0, ACTIVITY_LIMIT);
  }
  if (message.type === "tool_finished") {
    return list.map((entry) =>
      entry.id === String(message.id)
        ? { ...entry, finishedAt: (message.at as string | number | undefined) ?? null, ok: Boolean(message.ok) }
        : entry,
    );
  }
  return list as ToolActivity[];
}

export interface EventsHandlers {
  message(message: Record<string, unknown>): void;
  closed(): void;
}

// The events socket, opened again 2,000 ms after each close until stopped.
export function openComputerEvents(
  handlers: EventsHandlers,
  open: (token: string | null) => WebSocket = (token) => localSocket("/api/computer/events", token),
): () => void {
  let stopped = false;
  let socket: WebSocket | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const connect = async () => {
    const token = await tokenForBackend().catch(() => null);
    if (stopped) return;
    socket = open(token);
    socket.onmessage = (event) => {
      let message: unknown;
      try {
        message = JSON.parse(String(event.data));
      } catch {
        return;
      }
      if (message && typeof message === "object") handlers.message(message as Record<string, unknown>);
    };
    socket.onclose = () => {
      if (stopped) return;
      handlers.closed();
      timer = setTimeout(() => void connect(), RECONNECT_MS);
    };
  };
  void connect();
  return () => {
    stopped = true;
    clearTimeout(timer);
    socket?.close();
  };
}

export interface ComputerPanelsHooks {
  toast(text: string, options?: { body?: string; action?: { label: string; run: () => void } }): void;
  switchesChanged(switches: Switches): void;
  message?(message: Record<string, unknown>): void;
}

// The main workspace's keep-awake and pause handling, alive while the backend runs.
export function startKeepAwakeAndPause(hooks: ComputerPanelsHooks): () => void {
  let held: boolean | null = null;
  const mirror = (value: boolean | null) => {
    held = value;
    desktopBridge.setKeepAwakeMenu(value).catch(() => undefined);
  };
  const stopEvents = openComputerEvents({
    message(message) {
      if (message.type === "switches" && message.switches && typeof message.switches === "object") {
        const switches = message.switches as Switches;
        mirror(Boolean(switches.keep_awake));
        hooks.switchesChanged(switches);
      }
      hooks.message?.(message);
    },
    closed: () => mirror(null),
  });
  const stopKeepAwake = onKeepAwake((value) => {
    const wanted = Boolean(value);
    postSwitches({ keep_awake: wanted }).then(
      (switches) => {
        mirror(Boolean(switches.keep_awake));
        hooks.switchesChanged(switches);
        if (wanted && !switches.keep_awake) hooks.toast(keepAwakeRefused());
      },
      () => {
        mirror(held);
        hooks.toast(UNREACHABLE);
      },
    );
  });
  const resume = () => {
    postSwitches({ paused: false }).then(hooks.switchesChanged, () => undefined);
  };
  const stopPause = onPauseShortcut(() => {
    postSwitches({ paused: true }).then(
      (switches) => {
        hooks.switchesChanged(switches);
        hooks.toast("Workers paused on this computer", {
          body: "Nothing runs here until you resume.",
          action: { label: "Resume", run: resume },
        });
      },
      () => undefined,
    );
  });
  return () => {
    stopEvents();
    stopKeepAwake();
    stopPause();
    desktopBridge.setKeepAwakeMenu(null).catch(() => undefined);
  };
}

export const pauseShortcutLabel = (platform: string) => (platform === "macos" ? "⌃⌥⎋" : "Ctrl+Alt+Esc");
