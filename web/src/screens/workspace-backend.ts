// The main window's ties to the local backend while the interface runs: the status poll,
// the session hand-over loop, keep-awake and pause, and the wake word's relay.

import { desktopBridge } from "../bridge/desktop-bridge";
import { isDesktopShell } from "../bridge/shell";
import { stateOver, toast } from "../ui/toasts";
import { onAuthFailure } from "../state/local-backend/assistant-request";
import { computerEvents, onSwitches, startKeepAwakeAndPause, type ComputerEvents, type Switches } from "../state/local-backend/computer";
import { HandOverLoop, type SessionSource } from "../state/local-backend/handover";
import { pageSession, setHandOverFailure } from "../state/local-backend/page-handover";
import { AGENT_NOT_CONNECTED } from "../state/local-backend/start-connect";
import { statusPoll, type LocalAgentStatus, type StatusPoll } from "../state/local-backend/status";
import { startWakeWordRelay } from "../features/wake-word/relay";
import type { SessionStore } from "../state/session";

export function startMainWindowBackend(): void {
  if (!isDesktopShell()) return;
  // Nothing on a page that has just started handles keep-awake yet, while the tray still
  // shows what the page before a reload last set: take the item's choice away until the
  // workspace handles it.
  desktopBridge.setKeepAwakeMenu(null).catch(() => undefined);
  statusPoll.start();
}

export interface WorkspaceBackendParts {
  poll: StatusPoll;
  session: SessionSource;
  events: ComputerEvents;
  openWakeSocket?: () => Promise<WebSocket>;
}

const DEFAULT_PARTS: WorkspaceBackendParts = { poll: statusPoll, session: pageSession, events: computerEvents };

// Lives as long as the workspace is shown.
export function startWorkspaceBackend(
  store: Pick<SessionStore, "onUserChange" | "state">,
  onSwitchesChange?: (switches: Switches) => void,
  parts: WorkspaceBackendParts = DEFAULT_PARTS,
): () => void {
  if (!isDesktopShell()) return () => {};
  const { poll } = parts;
  const loop = new HandOverLoop({
    status: () => poll.record,
    refreshStatus: () => void poll.refresh(),
    session: parts.session,
    outcome: setHandOverFailure,
  });
  const relay = startWakeWordRelay({
    status: poll,
    userId: () => store.state.session?.user.id ?? null,
    open: parts.openWakeSocket,
  });
  const stopStatus = poll.subscribe(() => void loop.run());
  const stopUser = store.onUserChange(() => {
    relay.follow();
    void loop.userChanged();
  });
  const stopRejected = onAuthFailure(() => void loop.sessionRejected());
  const stopSwitches = onSwitchesChange ? onSwitches(onSwitchesChange) : () => {};
  void loop.run();

  // Keep-awake and pause only while the backend runs.
  let stopKeepAwake: (() => void) | undefined;
  const follow = () => {
    const running = poll.record.executorRunning;
    if (running && !stopKeepAwake) {
      stopKeepAwake = startKeepAwakeAndPause(
        {
          toast: (text, options) =>
            void toast(options?.action ? "info" : "error", text, { description: options?.body, action: options?.action }),
        },
        parts.events,
      );
    } else if (!running && stopKeepAwake) {
      stopKeepAwake();
      stopKeepAwake = undefined;
    }
  };
  const stopFollow = poll.subscribe(follow);
  follow();

  // The agent coming up with this user's session and reaching Tavix, the hand-over loop's
  // doing as much as the user's, ends what a failed start reported. Only a change to that
  // counts: a record read just as the start failed says nothing newer than the failure.
  const connected = (record: LocalAgentStatus) =>
    record.executorRunning && record.tavixConnected && record.sessionUserId === store.state.session?.user.id;
  let wasConnected = connected(poll.record);
  const stopAgentState = poll.subscribe((record) => {
    if (connected(record) && !wasConnected) stateOver(AGENT_NOT_CONNECTED);
    wasConnected = connected(record);
  });
  return () => {
    setHandOverFailure(null);
    loop.stop();
    relay.stop();
    stopStatus();
    stopUser();
    stopSwitches();
    stopRejected();
    stopFollow();
    stopAgentState();
    stopKeepAwake?.();
  };
}
