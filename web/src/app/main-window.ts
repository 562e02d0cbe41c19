// The main window's ties to the local backend while the interface runs: the status poll,
// the session hand-over loop, keep-awake and pause.

import { isDesktopShell } from "../bridge/shell";
import { toast } from "../ui/toasts";
import { currentSession } from "../auth/client";
import { startKeepAwakeAndPause } from "../local/computer";
import { HandOverLoop, type PageSession, type SessionSource } from "../local/handover";
import { statusPoll } from "../local/status";
import type { SessionStore } from "./session";

export const pageSession: SessionSource = async () => (await currentSession()) as PageSession | null;

export function startMainWindowBackend(): void {
  if (!isDesktopShell()) return;
  statusPoll.start();
}

// Lives as long as the workspace is shown.
export function startWorkspaceBackend(store: SessionStore, onSwitches: (switches: unknown) => void): () => void {
  if (!isDesktopShell()) return () => {};
  const loop = new HandOverLoop({
    status: () => statusPoll.record,
    refreshStatus: () => void statusPoll.refresh(),
    session: pageSession,
  });
  const stopStatus = statusPoll.subscribe(() => void loop.run());
  const stopUser = store.onUserChange(() => void loop.run());
  void loop.run();

  // Keep-awake and pause only while the backend runs.
  let stopKeepAwake: (() => void) | undefined;
  const follow = () => {
    const running = statusPoll.record.executorRunning;
    if (running && !stopKeepAwake) {
      stopKeepAwake = startKeepAwakeAndPause({
        toast: (text, options) =>
          void toast(options?.action ? "info" : "error", text, { description: options?.body, action: options?.action }),
        switchesChanged: onSwitches,
      });
    } else if (!running && stopKeepAwake) {
      stopKeepAwake();
      stopKeepAwake = undefined;
    }
  };
  const stopFollow = statusPoll.subscribe(follow);
  follow();
  return () => {
    loop.stop();
    stopStatus();
    stopUser();
    stopFollow();
    stopKeepAwake?.();
  };
}
