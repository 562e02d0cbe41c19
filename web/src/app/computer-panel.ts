// The "this computer" panel: the local backend's state, the switches, recent activity, and
// "Start & connect".

import { isDesktopShell } from "../bridge/shell";
import { errorToast } from "../bridge/toast";
import { computerName, platformName } from "../bridge/platform";
import {
  applyActivity,
  keepAwakeRefused,
  openComputerEvents,
  pauseShortcutLabel,
  postSwitches,
  readComputerState,
  UNREACHABLE,
  type ComputerState,
  type Switches,
  type ToolActivity,
} from "../local/computer";
import { startAndConnect } from "../local/start-connect";
import type { SessionSource } from "../local/handover";
import type { StatusPoll } from "../local/status";
import { h } from "./dom";

const STATE_POLL_MS = 2_000;

export function computerPanel(poll: StatusPoll, session: SessionSource): { element: HTMLElement; stop(): void } {
  const title = h("h2", {}, "This computer");
  if (!isDesktopShell()) {
    return { element: h("section", { class: "panel" }, title, h("p", { class: "muted" }, "Only available in the desktop app.")), stop() {} };
  }
  const statusLine = h("p", { class: "status-line", role: "status" });
  const connect = h("button", { type: "button", class: "primary" });
  const switchesBox = h("div", { class: "switches" });
  const activityList = h("ul", { class: "activity", "aria-label": "Recent activity" });
  const element = h(
    "section",
    { class: "panel", "aria-labelledby": "computer-title" },
    title,
    statusLine,
    connect,
    switchesBox,
    h("p", { class: "muted small" }, `Pause everything here with ${pauseShortcutLabel(platformName)}.`),
    h("h3", {}, "Recent activity"),
    activityList,
  );
  title.id = "computer-title";

  let state: ComputerState | undefined;
  let activity: ToolActivity[] = [];
  let busy = false;

  const renderStatus = () => {
    const record = poll.record;
    statusLine.dataset.state = record.executorRunning ? (record.tavixConnected ? "connected" : "running") : "offline";
    statusLine.textContent = !record.executorRunning
      ? `Tavix is not running on ${computerName}.`
      : record.tavixConnected
        ? `Connected${record.sessionUserId ? " and signed in" : ""}.`
        : "Running, not connected to Tavix.";
    connect.textContent = busy ? "Connecting…" : record.executorRunning ? "Connect" : "Start & connect";
    connect.disabled = busy;
  };

  const renderSwitches = () => {
    if (!state) {
      switchesBox.replaceChildren();
      return;
    }
    const toggle = (name: "keep_awake" | "paused", label: string) => {
      const input = h("input", { type: "checkbox", id: `switch-${name}` });
      input.checked = Boolean(state?.switches[name]);
      input.addEventListener("change", () => void change(name, input.checked));
      return h("label", { class: "switch", for: `switch-${name}` }, input, label);
    };
    switchesBox.replaceChildren(toggle("keep_awake", `Keep ${computerName} awake`), toggle("paused", "Pause workers here"));
  };

  const renderActivity = () => {
    activityList.replaceChildren(
      ...(activity.length === 0
        ? [h("li", { class: "muted" }, "Nothing yet.")]
        : activity.map((entry) =>
            h("li", { "data-ok": entry.ok === null ? "running" : String(entry.ok) }, entry.tool, entry.ok === null ? " …" : entry.ok ? " ✓" : " ✗"),
          )),
    );
  };

  const change = async (name: keyof Switches, value: boolean) => {
    if (!state) return;
    const previous = state.switches;
    state = { ...state, switches: { ...previous, [name]: value } };
    renderSwitches();
    try {
      const switches = await postSwitches({ [name]: value });
      state = { ...state, switches: { ...state.switches, ...switches } };
      if (name === "keep_awake" && value && !switches.keep_awake) errorToast(keepAwakeRefused());
    } catch {
      state = { ...state, switches: previous };
      errorToast(UNREACHABLE);
    }
    renderSwitches();
  };

  connect.addEventListener("click", () => {
    busy = true;
    renderStatus();
    startAndConnect(session)
      .then(
        () => void poll.refresh(),
        (error: unknown) => errorToast(error instanceof Error ? error.message : String(error)),
      )
      .finally(() => {
        busy = false;
        renderStatus();
      });
  });

  const readState = () => {
    if (!poll.record.executorRunning) return;
    readComputerState().then(
      (next) => {
        state = next;
        renderSwitches();
      },
      () => undefined,
    );
  };
  const timer = setInterval(readState, STATE_POLL_MS);
  const stopStatus = poll.subscribe(() => renderStatus());
  const stopEvents = openComputerEvents({
    message(message) {
      if (message.type === "switches" && state) state = { ...state, switches: message.switches as Switches };
      else if (message.type === "watching" && state) state = { ...state, watching: message.watching };
      else activity = applyActivity(activity, message);
      renderSwitches();
      renderActivity();
    },
    closed() {},
  });
  renderStatus();
  renderActivity();
  readState();
  return {
    element,
    stop() {
      clearInterval(timer);
      stopStatus();
      stopEvents();
    },
  };
}
