// The interface's mirror of the floating dock's state. Inside the shell the shell owns the
// state and every window adopts its snapshots by revision; outside it this window keeps a
// local emulation so the dock can be tried in a browser.

import * as v from "valibot";
import { invoke, isDesktopShell, listen } from "../bridge/shell";
import { readOutside } from "../outside/read";
import { EVENTS } from "../bridge/events";
import { errorToast } from "../ui/toasts";
import { windowRole } from "../window-role";

export type Edge = "left" | "right";
export type ScreenChoice = "main" | "pointer" | "primary";
export type DockSize = "small" | "medium" | "large";
export type Attention = "badge" | "pulse";

export interface FloatingSettings {
  autoHide: boolean;
  edge: Edge;
  screen: ScreenChoice;
  onlyWhenActive: boolean;
  size: DockSize;
  showNames: boolean;
  magnify: boolean;
  overFullscreen: boolean;
  hideWithMain: boolean;
  fadeWhenIdle: boolean;
  shortcut: boolean;
  attention: Attention;
}

export interface FloatingPanel {
  userId: string;
  orgId: string;
  workerId: string | null;
  channelId: string | null;
}

export interface FloatingState {
  enabled: boolean;
  expanded: boolean;
  railHeight: number;
  ready: boolean;
  panel: FloatingPanel | null;
  revision: number;
  revealed: boolean;
  settings: FloatingSettings;
}

export const DEFAULT_FLOATING_SETTINGS: FloatingSettings = {
  autoHide: false,
  edge: "right",
  screen: "main",
  onlyWhenActive: false,
  size: "medium",
  showNames: false,
  magnify: false,
  overFullscreen: true,
  hideWithMain: false,
  fadeWhenIdle: false,
  shortcut: false,
  attention: "badge",
};

const SETTINGS = v.object({
  autoHide: v.boolean(),
  edge: v.picklist(["left", "right"]),
  screen: v.picklist(["main", "pointer", "primary"]),
  onlyWhenActive: v.boolean(),
  size: v.picklist(["small", "medium", "large"]),
  showNames: v.boolean(),
  magnify: v.boolean(),
  overFullscreen: v.boolean(),
  hideWithMain: v.boolean(),
  fadeWhenIdle: v.boolean(),
  shortcut: v.boolean(),
  attention: v.picklist(["badge", "pulse"]),
}) satisfies v.GenericSchema<unknown, FloatingSettings>;

const PANEL = v.object({
  userId: v.string(),
  orgId: v.string(),
  workerId: v.nullable(v.string()),
  channelId: v.nullable(v.string()),
}) satisfies v.GenericSchema<unknown, FloatingPanel>;

const STATE = v.object({
  enabled: v.boolean(),
  expanded: v.boolean(),
  railHeight: v.pipe(v.number(), v.finite(), v.minValue(0)),
  ready: v.boolean(),
  panel: v.nullable(PANEL),
  revision: v.pipe(v.number(), v.safeInteger(), v.minValue(0)),
  revealed: v.boolean(),
  settings: SETTINGS,
}) satisfies v.GenericSchema<unknown, FloatingState>;

// The shell's snapshot of the dock, from "get_floating_state" and the state event.
export function readFloatingState(payload: unknown): FloatingState {
  return readOutside("shell", "the floating state", STATE, payload);
}

export const PREVIEW_KEY = "workers-desktop:floating-preview";

export const FLOATING_TEXTS = {
  unavailable: "Floating workers is unavailable.",
  enable: "Couldn’t change floating workers. Try again.",
  panel: "Couldn’t open or close the floating conversation.",
  settings: "Couldn’t save the floating workers settings.",
  layout: "Couldn’t position floating workers.",
  show: "Couldn’t show the floating conversation.",
  drag: "Couldn’t move floating workers.",
  openMain: "Couldn’t open Tavix.",
  menu: "Couldn’t open the menu.",
  pins: "Couldn’t save your pins.",
} as const;

export function initialFloatingState(inShell: boolean, role = windowRole()): FloatingState {
  return {
    enabled: !inShell && role === "floating",
    expanded: false,
    railHeight: 320,
    ready: false,
    panel: null,
    revision: 0,
    revealed: true,
    settings: { ...DEFAULT_FLOATING_SETTINGS },
  };
}

type Listener = (state: FloatingState) => void;

export class FloatingClient {
  private current: FloatingState;
  private listeners = new Set<Listener>();
  private stops: Array<() => void> = [];
  readonly inShell: boolean;

  constructor(options: { inShell?: boolean } = {}) {
    this.inShell = options.inShell ?? isDesktopShell();
    this.current = initialFloatingState(this.inShell);
  }

  get state(): FloatingState {
    return this.current;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Subscribes before the first read, so a change between the two is not lost; whichever
  // arrives last, the higher revision stays.
  async start(): Promise<void> {
    if (!this.inShell) {
      this.readPreview();
      const onStorage = (event: StorageEvent) => {
        if (event.key === null || event.key === PREVIEW_KEY) this.readPreview();
      };
      window.addEventListener("storage", onStorage);
      this.stops.push(() => window.removeEventListener("storage", onStorage));
      return;
    }
    try {
      this.stops.push(
        listen(EVENTS.floatingState, (payload) => {
          // A snapshot that does not read is dropped (and logged); the next one carries the state.
          try {
            this.adopt(readFloatingState(payload));
          } catch {
            return;
          }
        }),
      );
      this.adopt(readFloatingState(await invoke("get_floating_state")));
    } catch (error) {
      console.error("[workers] floating state unavailable:", error);
      errorToast(FLOATING_TEXTS.unavailable);
    }
  }

  stop(): void {
    for (const stop of this.stops.splice(0)) stop();
  }

  // Answers whether the snapshot was taken: a lower revision is older news.
  adopt(snapshot: FloatingState): boolean {
    if (snapshot.revision < this.current.revision) return false;
    this.set(snapshot);
    return true;
  }

  async setEnabled(enabled: boolean): Promise<void> {
    if (this.inShell) {
      await this.attempt(invoke("set_floating_enabled", { enabled }), FLOATING_TEXTS.enable);
      return;
    }
    try {
      localStorage.setItem(PREVIEW_KEY, enabled ? "true" : "false");
    } catch {
      errorToast(FLOATING_TEXTS.enable);
      return;
    }
    this.set({ ...this.current, enabled });
    if (enabled && windowRole() !== "floating") {
      window.open(`${location.pathname}${location.search}#/floating`, "workers-floating-preview", "width=520,height=620");
    }
  }

  async setPanel(panel: FloatingPanel | null, toggle = false, expectedRevision?: number): Promise<void> {
    if (this.inShell) {
      const args: Record<string, unknown> = { panel, toggle };
      if (expectedRevision !== undefined) args.expectedRevision = expectedRevision;
      await this.attempt(invoke("set_floating_panel", args), FLOATING_TEXTS.panel);
      return;
    }
    const next = applyPanel(this.current, panel, toggle, expectedRevision);
    if (next !== this.current) this.set(next);
  }

  async setSettings(settings: FloatingSettings): Promise<void> {
    if (this.inShell) {
      await this.attempt(invoke("set_floating_settings", { settings }), FLOATING_TEXTS.settings);
      return;
    }
    this.set({ ...this.current, settings: { ...settings } });
  }

  private readPreview(): void {
    let stored: string | null;
    try {
      stored = localStorage.getItem(PREVIEW_KEY);
    } catch {
      // Storage refused: the dock stays as it was.
      return;
    }
    const enabled = stored === null ? initialFloatingState(false).enabled : stored === "true";
    if (enabled !== this.current.enabled) this.set({ ...this.current, enabled });
  }

  private async attempt(call: Promise<unknown>, failure: string): Promise<void> {
    try {
      await call;
    } catch (error) {
      console.error("[workers] floating:", error);
      errorToast(failure);
    }
  }

  private set(next: FloatingState): void {
    this.current = next;
    for (const listener of [...this.listeners]) listener(next);
  }
}

// The shell's panel rule, kept here for the emulated dock.
export function applyPanel(
  state: FloatingState,
  panel: FloatingPanel | null,
  toggle: boolean,
  expectedRevision?: number,
): FloatingState {
  if (expectedRevision !== undefined && expectedRevision !== state.revision) return state;
  let next = panel;
  if (toggle && panel && state.panel && samePanel(panel, state.panel)) next = null;
  return { ...state, panel: next, expanded: next !== null, revision: state.revision + 1 };
}

const panelKey = (p: FloatingPanel) =>
  JSON.stringify([p.userId, p.orgId, p.workerId ?? null, p.channelId ?? null]);

const samePanel = (a: FloatingPanel, b: FloatingPanel): boolean => panelKey(a) === panelKey(b);

let shared: FloatingClient | undefined;

// One client per window, started on first use.
export function floatingClient(): FloatingClient {
  if (!shared) {
    shared = new FloatingClient();
    void shared.start();
  }
  return shared;
}
