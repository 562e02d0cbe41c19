// The wake word's pause and the tray menu that mirrors it.

import { desktopBridge, type WakeWordMenuState } from "../../bridge/desktop-bridge";
import { isDesktopShell } from "../../bridge/shell";
import { assistantRequest, initAssistant } from "../../state/local-backend/assistant-request";
import type { SessionStore } from "../../state/session";

export const WAKE_PAUSE_KEY = "workers-desktop:wake-word-pause";
const HOUR_MS = 3_600_000;

export function isWakeWordPaused(now = Date.now()): boolean {
  let stored: string | null;
  try {
    stored = localStorage.getItem(WAKE_PAUSE_KEY);
  } catch {
    return false;
  }
  if (stored === null) return false;
  if (stored === "forever") return true;
  const until = Number(stored);
  if (Number.isFinite(until) && until > now) return true;
  // An elapsed pause clears itself.
  try {
    localStorage.removeItem(WAKE_PAUSE_KEY);
  } catch {
    // Nothing to clear.
  }
  return false;
}

// "hour" pauses for an hour from now; anything else ("toggle" today) pauses until resumed,
// or resumes.
export function applyWakePause(mode: unknown, now = Date.now()): void {
  try {
    if (mode === "hour") localStorage.setItem(WAKE_PAUSE_KEY, String(now + HOUR_MS));
    else {
      if (isWakeWordPaused(now)) localStorage.removeItem(WAKE_PAUSE_KEY);
      else localStorage.setItem(WAKE_PAUSE_KEY, "forever");
    }
  } catch (error) {
    console.error("[workers] wake word pause not stored:", error);
  }
}

export function wakeWordMenuState(enabled: boolean, enrolled: boolean, paused: boolean): WakeWordMenuState {
  if (!enabled || !enrolled) return "off";
  return paused ? "paused" : "on";
}

let lastMenu: WakeWordMenuState | undefined;

export function reportWakeWordMenu(state: WakeWordMenuState): void {
  if (state === lastMenu) return;
  lastMenu = state;
  void desktopBridge.setWakeWordMenu(state).catch(() => undefined);
}

let wakeWord = { enabled: false, enrolled: false };
let pauseTimer: ReturnType<typeof setTimeout> | undefined;

// The assistant surface tells what it knows of the wake word; the menu follows, and so it
// does when a timed pause runs out.
export function setWakeWordState(enabled: boolean, enrolled: boolean): void {
  wakeWord = { enabled, enrolled };
  refreshWakeWordMenu();
}

let toldBackend: boolean | undefined;

// The backend does the listening, so it hears of every pause and resume; a backend that is
// not there hears of it the next time the state is told.
function tellBackend(paused: boolean): void {
  if (!isDesktopShell() || paused === toldBackend) return;
  toldBackend = paused;
  void initAssistant()
    .then(() => assistantRequest(paused ? "/wake-word/pause" : "/wake-word/resume", { method: "POST" }))
    .catch(() => {
      if (toldBackend === paused) toldBackend = undefined;
    });
}

function refreshWakeWordMenu(): void {
  const paused = isWakeWordPaused();
  if (wakeWord.enabled && wakeWord.enrolled) tellBackend(paused);
  reportWakeWordMenu(wakeWordMenuState(wakeWord.enabled, wakeWord.enrolled, paused));
  if (pauseTimer) clearTimeout(pauseTimer);
  pauseTimer = undefined;
  let stored: string | null;
  try {
    stored = localStorage.getItem(WAKE_PAUSE_KEY);
  } catch {
    return;
  }
  const until = Number(stored);
  if (paused && stored !== "forever" && Number.isFinite(until)) {
    pauseTimer = setTimeout(refreshWakeWordMenu, Math.min(until - Date.now() + 50, 2_147_000_000));
  }
}

// The wake word is the signed-in user's: without a session the tray offers no pause, and a
// choice that still arrives (sent before the tray heard) is dropped, not kept for whoever
// signs in next. Until the session has loaded nobody counts as signed in.
let signedIn = false;

export function followSignedIn(store: Pick<SessionStore, "subscribe">): () => void {
  return store.subscribe((state) => {
    if (state.loading) return;
    signedIn = state.session !== null;
    if (!signedIn) setWakeWordState(false, false);
  });
}

// The tray's pause choices arrive as "workers://wake-pause".
export function handleWakePause(mode: unknown): void {
  if (!signedIn) return;
  applyWakePause(mode);
  refreshWakeWordMenu();
}
