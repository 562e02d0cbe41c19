// The page's side of the session hand-over: the session it hands the backend, and how the
// last hand-over went, which the assistant area reads while the main window runs the loop.

import { currentSession } from "../auth/client";
import type { SessionSource } from "./handover";

export const pageSession: SessionSource = async () => (await currentSession());

// Why the backend does not hold the session yet, while a hand-over keeps failing: the
// assistant area says it instead of waiting without a word.
let handOverFailure: string | null = null;
const failureListeners = new Set<() => void>();

export function lastHandOverFailure(): string | null {
  return handOverFailure;
}

export function onHandOverFailure(listener: () => void): () => void {
  failureListeners.add(listener);
  return () => failureListeners.delete(listener);
}

export function setHandOverFailure(text: string | null): void {
  if (text === handOverFailure) return;
  handOverFailure = text;
  for (const listener of Array.from(failureListeners)) listener();
}
