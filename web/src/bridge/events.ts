// The shell's events and the ones the windows send each other. Every subscription answers
// an unsubscribe; outside the shell it does nothing, and so does emitting.

import { currentWindowLabel, emit, listen, type Unlisten } from "./shell";

export interface FloatingStateSnapshot {
  revision: number;
  [key: string]: unknown;
}

export interface WakeWordSignal {
  workerId: string;
  listening: boolean;
  text?: string;
  sending?: boolean;
}

export interface ConversationsUpdated {
  conversationId: string | null;
  source: string;
}

export const EVENTS = {
  floatingState: "workers://floating-state",
  webNavigation: "workers://web-navigation",
  paletteShown: "workers://palette-shown",
  wakePause: "workers://wake-pause",
  keepAwake: "workers://keep-awake",
  pauseShortcut: "workers://pause-shortcut",
  wakeWord: "workers://wake-word",
  wakeWordCancel: "workers://wake-word-cancel",
  conversationsUpdated: "rpz:conversations-updated",
} as const;

export const onFloatingState = (handler: (state: FloatingStateSnapshot) => void): Unlisten =>
  listen(EVENTS.floatingState, handler);
export const onWebNavigation = (handler: (path: string) => void): Unlisten => listen(EVENTS.webNavigation, handler);
export const onPaletteShown = (handler: () => void): Unlisten => listen(EVENTS.paletteShown, () => handler());
export const onWakePause = (handler: (mode: string) => void): Unlisten => listen(EVENTS.wakePause, handler);
export const onKeepAwake = (handler: (held: boolean) => void): Unlisten => listen(EVENTS.keepAwake, handler);
export const onPauseShortcut = (handler: () => void): Unlisten => listen(EVENTS.pauseShortcut, () => handler());
export const onWakeWord = (handler: (signal: WakeWordSignal) => void): Unlisten => listen(EVENTS.wakeWord, handler);
export const onWakeWordCancel = (handler: (workerId: string) => void): Unlisten =>
  listen(EVENTS.wakeWordCancel, handler);

export const emitWakeWord = (signal: WakeWordSignal): Promise<void> => emit(EVENTS.wakeWord, signal);
export const emitWakeWordCancel = (workerId: string): Promise<void> => emit(EVENTS.wakeWordCancel, workerId);

export function emitConversationsUpdated(conversationId: string | null): Promise<void> {
  return emit(EVENTS.conversationsUpdated, { conversationId, source: currentWindowLabel() ?? "main" });
}

// A window hears its own emits too; those are not news to it.
export function onConversationsUpdated(handler: (update: ConversationsUpdated) => void): Unlisten {
  return listen<ConversationsUpdated>(EVENTS.conversationsUpdated, (update) => {
    if (update?.source === currentWindowLabel()) return;
    handler(update);
  });
}

// Keeps the newest snapshot whichever of event and answer comes first.
export function isNewerFloatingState(next: FloatingStateSnapshot, held: FloatingStateSnapshot | undefined): boolean {
  return held === undefined || next.revision >= held.revision;
}
