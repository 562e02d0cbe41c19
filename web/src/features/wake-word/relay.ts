// The main window's part of the wake word: the backend tells it over "/ws" who is listening,
// and it passes that to every window as "workers://wake-word", opening a worker when it
// starts to listen. A cancel from any window goes to the backend from here.

import { emitWakeWord, onWakeWordCancel } from "../../bridge/events";
import { openCalledWorker } from "./open-worker";
import { assistantRequest, assistantSocket, initAssistant } from "../../state/local-backend/assistant-request";
import { FollowingSocket, type StatusSource } from "../../state/local-backend/socket";
import { LISTENING_STALE_MS } from "./listening";

export interface WakeWordRelayOptions {
  status: StatusSource;
  userId: () => string | null;
  open?: () => Promise<WebSocket>;
  openWorker?: (workerId: string) => unknown;
  now?: () => number;
}

export interface WakeWordRelay {
  // The signed-in user changed: the socket follows whose session the backend holds.
  follow(): void;
  stop(): void;
}

async function cancelWakeWord(): Promise<void> {
  try {
    await initAssistant();
    await assistantRequest("/wake-word/cancel", { method: "POST" });
  } catch {
    // Nothing was listening, or the backend is gone: either way nothing listens now.
  }
}

export function startWakeWordRelay(options: WakeWordRelayOptions): WakeWordRelay {
  const now = options.now ?? Date.now;
  const openWorker = options.openWorker ?? ((workerId: string) => openCalledWorker(workerId));
  // When each worker was last heard listening: a worker opens once when it starts, not on
  // every word it hears.
  const heard = new Map<string, number>();
  const socket = new FollowingSocket({
    status: options.status,
    wanted: (record) => record.executorRunning && record.sessionUserId !== null && record.sessionUserId === options.userId(),
    open:
      options.open ??
      (async () => {
        await initAssistant();
        return assistantSocket("/ws");
      }),
  });
  const stopSocket = socket.subscribe({
    message(message) {
      if (message.type !== "wake_word" || typeof message.worker_id !== "string" || message.worker_id === "") return;
      const workerId = message.worker_id;
      const listening = message.listening === true;
      const signal = {
        workerId,
        listening,
        ...(typeof message.text === "string" ? { text: message.text } : {}),
        ...(typeof message.sending === "boolean" ? { sending: message.sending } : {}),
      };
      void emitWakeWord(signal).catch(() => undefined);
      if (!listening) {
        heard.delete(workerId);
        return;
      }
      const last = heard.get(workerId);
      heard.set(workerId, now());
      if (last === undefined || now() - last >= LISTENING_STALE_MS) void openWorker(workerId);
    },
    closed() {
      heard.clear();
    },
  });
  const stopCancel = onWakeWordCancel(() => void cancelWakeWord());
  return {
    follow: () => socket.follow(),
    stop() {
      stopSocket();
      stopCancel();
    },
  };
}
