// The dock's pins and what they tell the shell about the dock.

import type { ConversationView, WorkerView } from "../../state/workspace/view";

export const MAX_PINS = 6;

export function pinsKey(userId: string, workspaceId: string): string {
  return `workers-desktop:floating-pins:v1:${userId}:${workspaceId}`;
}

// Keeps ids of 1 to 100 characters that still exist, once each, at most six; without a
// usable stored list the first three workers are pinned.
export function normalisePins(stored: unknown, present: ReadonlySet<string>, workerIds: readonly string[]): string[] {
  if (!Array.isArray(stored)) return workerIds.slice(0, 3);
  const pins: string[] = [];
  for (const id of stored) {
    if (typeof id !== "string" || id.length < 1 || id.length > 100) continue;
    if (!present.has(id) || pins.includes(id)) continue;
    pins.push(id);
    if (pins.length === MAX_PINS) break;
  }
  return pins;
}

export function readPins(userId: string, workspaceId: string, workers: readonly WorkerView[], conversations: readonly ConversationView[]): string[] {
  let stored: unknown = undefined;
  try {
    const text = localStorage.getItem(pinsKey(userId, workspaceId));
    if (text !== null) stored = JSON.parse(text);
  } catch {
    stored = undefined;
  }
  const present = new Set([...workers.map((w) => w.id), ...conversations.map((c) => c.id)]);
  return normalisePins(stored, present, workers.map((w) => w.id));
}

// Throws when the storage refuses the write.
export function writePins(userId: string, workspaceId: string, pins: readonly string[]): void {
  localStorage.setItem(pinsKey(userId, workspaceId), JSON.stringify(pins.slice(0, MAX_PINS)));
}

export const LOCKED_RAIL_HEIGHT = 160;

export interface DockActivity {
  active: boolean;
  attention: boolean;
}

// A worker listening for the wake word counts as needing the user, whether the hosted list
// says so or this computer heard it.
export function dockActivity(
  pins: readonly string[],
  workers: readonly WorkerView[],
  conversations: readonly ConversationView[],
  listening: (workerId: string) => boolean = () => false,
): DockActivity {
  let attention = false;
  let working = false;
  for (const id of pins) {
    const worker = workers.find((w) => w.id === id);
    if (worker) {
      if (worker.needsUser || (worker.unread ?? 0) > 0 || worker.listening || listening(worker.id)) attention = true;
      if (worker.working) working = true;
      continue;
    }
    const conversation = conversations.find((c) => c.id === id);
    if (conversation && (conversation.unread ?? 0) > 0) attention = true;
  }
  return { attention, active: attention || working };
}
