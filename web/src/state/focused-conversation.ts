// Kept in the storage every window shares: the conversation views write it, the main
// window's notices read it.

import * as v from "valibot";
import { readStored } from "../outside/read";
import { windowLabel } from "../window-role";

// Which conversation is open in the window that has the focus. Every window writes it, so
// the main window's notices also stay quiet for the conversation the dock's window shows.
export const FOCUSED_CONVERSATION_KEY = "workers-desktop-focused-conversation";

let openHere: string | null = null;
let tracking = false;

function heldFocus(): { window: string; id: string } | null {
  return readStored(FOCUSED_CONVERSATION_KEY, v.nullable(v.object({ window: v.string(), id: v.string() }))) ?? null;
}

function publish(focused = document.visibilityState === "visible" && document.hasFocus()): void {
  const here = windowLabel();
  const held = heldFocus();
  if (openHere !== null && focused) {
    if (held?.window !== here || held.id !== openHere) {
      localStorage.setItem(FOCUSED_CONVERSATION_KEY, JSON.stringify({ window: here, id: openHere }));
    }
  } else if (held?.window === here) {
    localStorage.removeItem(FOCUSED_CONVERSATION_KEY);
  }
}

// The conversation view says which conversation this window shows (null once it goes).
export function setOpenConversation(id: string | null): void {
  openHere = id;
  if (!tracking) {
    tracking = true;
    window.addEventListener("focus", () => publish());
    // While the blur runs the document may still report the focus.
    window.addEventListener("blur", () => publish(false));
    window.addEventListener("pagehide", () => publish(false));
    document.addEventListener("visibilitychange", () => publish());
  }
  publish();
}

export function focusedConversation(): string | null {
  return heldFocus()?.id ?? null;
}
