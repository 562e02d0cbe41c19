// The shell's events and the ones the windows send each other. Every subscription answers
// an unsubscribe; outside the shell it does nothing, and so does emitting.

import { fieldOf, kindOf, outsideDataError, shellString } from "../outside/outside-error";
import { currentWindowLabel, emit, listen, listenRead, type Unlisten } from "./shell";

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
  beforeExit: "workers://before-exit",
} as const;

// Each event's payload is read before its handler runs; one that does not read is dropped.
const boolean = (value: unknown, what: string): boolean => {
  if (typeof value === "boolean") return value;
  throw outsideDataError("shell", what, `expected true or false, got ${kindOf(value)}`);
};
const wakeWordSignal = (value: unknown): WakeWordSignal => {
  const text = fieldOf(value, "text");
  const sending = fieldOf(value, "sending");
  return {
    workerId: shellString(fieldOf(value, "workerId"), "the wake word's worker"),
    listening: boolean(fieldOf(value, "listening"), "the wake word's listening"),
    ...(text === undefined ? {} : { text: shellString(text, "the wake word's text") }),
    ...(sending === undefined ? {} : { sending: boolean(sending, "the wake word's sending") }),
  };
};

export const onWebNavigation = (handler: (path: string) => void): Unlisten =>
  listenRead(EVENTS.webNavigation, (value) => shellString(value, EVENTS.webNavigation), handler);
export const onPaletteShown = (handler: () => void): Unlisten => listen(EVENTS.paletteShown, () => handler());
export const onWakePause = (handler: (mode: string) => void): Unlisten =>
  listenRead(EVENTS.wakePause, (value) => shellString(value, EVENTS.wakePause), handler);
export const onKeepAwake = (handler: (held: boolean) => void): Unlisten =>
  listenRead(EVENTS.keepAwake, (value) => boolean(value, EVENTS.keepAwake), handler);
export const onPauseShortcut = (handler: () => void): Unlisten => listen(EVENTS.pauseShortcut, () => handler());
export const onWakeWord = (handler: (signal: WakeWordSignal) => void): Unlisten => listenRead(EVENTS.wakeWord, wakeWordSignal, handler);
export const onWakeWordCancel = (handler: (workerId: string) => void): Unlisten =>
  listenRead(EVENTS.wakeWordCancel, (value) => shellString(value, EVENTS.wakeWordCancel), handler);

// The program is about to end on its own terms (Quit, the end of the desktop session): what the
// handler stores now, or by the promise it returns, is kept. The program waits about a second
// in all for every window, so this is for storing what is held, nothing slow.
export const onBeforeExit = (handler: () => void | Promise<void>): Unlisten => listen(EVENTS.beforeExit, () => handler());

export const emitWakeWord = (signal: WakeWordSignal): Promise<void> => emit(EVENTS.wakeWord, signal);
export const emitWakeWordCancel = (workerId: string): Promise<void> => emit(EVENTS.wakeWordCancel, workerId);

export function emitConversationsUpdated(conversationId: string | null): Promise<void> {
  return emit(EVENTS.conversationsUpdated, { conversationId, source: currentWindowLabel() ?? "main" });
}

const conversationsUpdated = (value: unknown): ConversationsUpdated => {
  const id = fieldOf(value, "conversationId");
  return {
    conversationId: id === null || id === undefined ? null : shellString(id, "the updated conversation"),
    source: shellString(fieldOf(value, "source"), "the updated conversations' window"),
  };
};

// A window hears its own emits too; those are not news to it.
export function onConversationsUpdated(handler: (update: ConversationsUpdated) => void): Unlisten {
  return listenRead(EVENTS.conversationsUpdated, conversationsUpdated, (update) => {
    if (update.source === currentWindowLabel()) return;
    handler(update);
  });
}

