// The "this computer" panel: the local backend's state, the switches, recent activity, and
// "Start & connect".

import { html, render } from "lit-html";
import { isDesktopShell } from "../../bridge/shell";
import { errorToast } from "../../bridge/toast";
import { computerName, platformName } from "../../bridge/platform";
import {
  applyActivity,
  computerEvents,
  keepAwakeRefused,
  onSwitches,
  pauseShortcutLabel,
  postSwitches,
  publishSwitches,
  readComputerState,
  requestPermission,
  UNREACHABLE,
  type ComputerEvents,
  type ComputerState,
  type Permissions,
  type ToolActivity,
} from "../../state/local-backend/computer";
import { connectPhase, onConnectPhase, startAndConnectFromPanel } from "../../state/local-backend/start-connect";
import type { SessionSource } from "../../state/local-backend/handover";
import type { StatusPoll } from "../../state/local-backend/status";

const STATE_POLL_MS = 2_000;

// "screen_recording" reads "Screen recording".
export function permissionName(kind: string): string {
  const words = kind.replace(/[_-]+/g, " ").trim();
  return words ? words[0]!.toUpperCase() + words.slice(1) : kind;
}

// The panel is its own element so that it knows when it is in the page: the workspace keeps
// one panel and puts it in and out of the home view, and the state is read only while it is in.
class PanelElement extends HTMLElement {
  placed?: (inPage: boolean) => void;
  connectedCallback(): void {
    this.placed?.(true);
  }
  disconnectedCallback(): void {
    this.placed?.(false);
  }
}
const PANEL_TAG = "workers-computer-panel";

function panelElement(): PanelElement {
  if (!customElements.get(PANEL_TAG)) customElements.define(PANEL_TAG, PanelElement);
  const element = document.createElement(PANEL_TAG) as PanelElement;
  element.className = "panel";
  element.setAttribute("role", "region");
  element.setAttribute("aria-labelledby", "computer-title");
  return element;
}

export function computerPanel(
  poll: StatusPoll,
  session: SessionSource,
  events: ComputerEvents = computerEvents,
): { element: HTMLElement; stop(): void } {
  const element = panelElement();
  if (!isDesktopShell()) {
    render(html`<h2 id="computer-title">This computer</h2><p class="muted">Only available in the desktop app.</p>`, element);
    return { element, stop() {} };
  }

  let state: ComputerState | undefined;
  let activity: ToolActivity[] = [];
  // The permissions as last read: the system's answers outlast the agent that asked.
  let permissions: Permissions = {};
  const asking = new Set<string>();
  // Grows when the events socket closes, so a read that was under way then is not believed.
  let closings = 0;

  // The switches as this computer's agent last told them, while it runs. While it does not,
  // nothing here can change them and nobody knows them: they show as the tray's keep-awake
  // item does then, off and disabled.
  const known = () => (poll.record.executorRunning ? state : undefined);

  const ask = async (kind: string) => {
    if (!known() || asking.has(kind)) return;
    asking.add(kind);
    draw();
    try {
      await requestPermission(kind);
    } catch {
      errorToast(UNREACHABLE);
    }
    asking.delete(kind);
    draw();
    readState();
  };

  const permissionList = () => {
    const kinds = Object.keys(permissions);
    if (kinds.length === 0) return null;
    return html`<h3>Permissions</h3>
      <ul class="permissions" aria-label="Permissions">
        ${kinds.map((kind) => {
          const granted = permissions[kind] === true;
          return html`<li data-kind=${kind} data-granted=${String(granted)}>
            <span class="permission-name">${permissionName(kind)}</span>
            <span class="permission-state">${granted ? "Granted" : "Not granted"}</span>
            ${granted
              ? null
              : html`<button type="button" class="secondary small" ?disabled=${!known() || asking.has(kind)} @click=${() => void ask(kind)}>
                  ${asking.has(kind) ? "Requesting…" : "Request"}
                </button>`}
          </li>`;
        })}
      </ul>`;
  };

  const change = async (name: "keep_awake" | "paused", value: boolean) => {
    if (!state || !known()) return;
    const previous = state.switches;
    const asked = closings;
    state = { ...state, switches: { ...previous, [name]: value } };
    draw();
    // Once the events socket closed meanwhile, the switches stay off until a later read.
    const current = () => (asked === closings ? state : undefined);
    try {
      const switches = await postSwitches({ [name]: value });
      const now = current();
      if (now) {
        publishSwitches({ ...now.switches, ...switches });
        if (name === "keep_awake" && value && !switches.keep_awake) errorToast(keepAwakeRefused());
      }
    } catch {
      const now = current();
      if (now) state = { ...now, switches: previous };
      errorToast(UNREACHABLE);
    }
    draw();
  };

  const toggle = (name: "keep_awake" | "paused", label: string) => html`<label class="switch" for=${`switch-${name}`}>
    <input
      type="checkbox"
      id=${`switch-${name}`}
      .checked=${Boolean(known()?.switches[name])}
      ?disabled=${!known()}
      @change=${(event: Event) => void change(name, (event.target as HTMLInputElement).checked)}
    />${label}</label
  >`;

  const draw = () => {
    const record = poll.record;
    const phase = connectPhase();
    const line = !record.executorRunning
      ? `Tavix is not running on ${computerName}.`
      : record.tavixConnected
        ? `Connected${record.sessionUserId ? " and signed in" : ""}.`
        : "Running, not connected to Tavix.";
    // Once connected the button offers to connect again, not to do what is already done.
    const connected = record.executorRunning && record.tavixConnected;
    const button =
      phase === "starting"
        ? "Starting…"
        : phase === "connecting"
          ? "Connecting…"
          : connected
            ? "Reconnect"
            : record.executorRunning
              ? "Connect"
              : "Start & connect";
    render(
      html`<h2 id="computer-title">This computer</h2>
        <p class="status-line" role="status" data-state=${record.executorRunning ? (record.tavixConnected ? "connected" : "running") : "offline"}>${line}</p>
        <button type="button" class="primary" ?disabled=${phase !== null} @click=${() => startAndConnectFromPanel(poll, session)}>${button}</button>
        <div class="switches">
          ${toggle("keep_awake", `Keep ${computerName} awake`)}${toggle("paused", "Pause workers here")}
        </div>
        <p class="muted small">Pause everything here with ${pauseShortcutLabel(platformName)}.</p>
        ${permissionList()}
        <h3>Recent activity</h3>
        <ul class="activity" aria-label="Recent activity">
          ${activity.length === 0
            ? html`<li class="muted">Nothing yet.</li>`
            : activity.map(
                (entry) =>
                  html`<li data-ok=${entry.ok === null ? "running" : String(entry.ok)}>${entry.tool}${entry.ok === null ? " …" : entry.ok ? " ✓" : " ✗"}</li>`,
              )}
        </ul>`,
      element,
    );
  };

  let inPage = false;
  const readState = () => {
    if (!inPage || !poll.record.executorRunning) return;
    const asked = closings;
    readComputerState().then(
      (next) => {
        if (asked !== closings) return;
        state = next;
        if (next.permissions) permissions = next.permissions;
        draw();
      },
      () => undefined,
    );
  };
  // Read on a period only while the panel is in the page and the window shows; either coming
  // back reads at once.
  let timer: ReturnType<typeof setInterval> | undefined;
  const pace = () => {
    clearInterval(timer);
    timer = inPage && document.visibilityState !== "hidden" ? setInterval(readState, STATE_POLL_MS) : undefined;
  };
  const shown = () => {
    if (document.visibilityState !== "hidden") readState();
    pace();
  };
  element.placed = (now) => {
    inPage = now;
    shown();
  };
  document.addEventListener("visibilitychange", shown);
  pace();
  const stops = [
    poll.subscribe((record) => {
      // A backend that comes up again may hold other switches than the one that went.
      if (!record.executorRunning) state = undefined;
      // A backend that just came up shows its switches now, not at the next read.
      if (record.executorRunning && !state) readState();
      draw();
    }),
    onConnectPhase(() => draw()),
    // A change from the tray or another panel shows here at once, not at the next read.
    onSwitches((switches) => {
      if (!state) return;
      state = { ...state, switches: { ...state.switches, ...switches } };
      draw();
    }),
    events.subscribe({
      message(message) {
        if (message.type === "switches") return;
        if (message.type === "watching") {
          if (state) state = { ...state, watching: message.watching };
        } else activity = applyActivity(activity, message);
        draw();
      },
      // The agent may have ended: the switches go off at once, as the tray's item does, until
      // the next read of the state says otherwise.
      closed() {
        closings++;
        state = undefined;
        draw();
      },
    }),
  ];
  draw();
  readState();
  return {
    element,
    stop() {
      element.placed = undefined;
      clearInterval(timer);
      document.removeEventListener("visibilitychange", shown);
      for (const stop of stops) stop();
    },
  };
}
