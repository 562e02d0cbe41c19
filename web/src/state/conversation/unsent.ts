// What the user wrote in a hosted conversation and has not seen sent: the draft in its box,
// and the messages whose send failed, was not confirmed or is still on its way. It outlives
// the view that shows it (Home and back, another pin and back) and, kept in the storage the
// windows share, a reload; window main and the dock's conversation window show the same.
// Signing out forgets all of it.

import * as v from "valibot";
import { onBeforeExit } from "../../bridge/events";
import { readStored } from "../../outside/read";
import { keyedListeners } from "./listeners";

export interface UnsentMessage {
  // Unique across windows: another window may hold the same conversation.
  id: string;
  text: string;
  // What went wrong; null while it is being sent.
  problem: string | null;
  // The web app answered without saying the message was stored: it may be there after all.
  unconfirmed: boolean;
  // When the last attempt to send it began (ms since the epoch).
  sentAt: number;
}

export interface Written {
  draft: string;
  unsent: readonly UnsentMessage[];
}

const EMPTY: Written = { draft: "", unsent: [] };
const PREFIX = "workers-desktop:unsent:v1:";
// A draft is written to the storage once typing pauses this long, not at every key (and a long
// one is read from its box only then).
export const DRAFT_PAUSE_MS = 400;

export function writtenKey(userId: string, orgId: string, conversationId: string): string {
  return `${PREFIX}${userId}:${orgId}:${conversationId}`;
}

const STORED = v.object({
  draft: v.fallback(v.string(), ""),
  unsent: v.fallback(
    v.array(
      v.object({
        id: v.pipe(v.string(), v.minLength(1)),
        text: v.string(),
        problem: v.nullable(v.string()),
        unconfirmed: v.boolean(),
        sentAt: v.pipe(v.number(), v.finite()),
      }),
    ),
    [],
  ),
});

const held = new Map<string, Written>();
// Each told whether the change came from another window.
const listeners = keyedListeners<boolean>();
const draftWrites = new Map<string, ReturnType<typeof setTimeout>>();
let following = false;

function tell(key: string, elsewhere = false): void {
  listeners.tell(key, elsewhere);
}

// Conversations whose draft was too large for the storage: only this window holds it.
const draftHereOnly = new Set<string>();

// Whether the draft of `key` is too large for the storage, so it goes when this window does:
// the view says so beside its box while the user can still copy it.
export function draftKeptHereOnly(key: string): boolean {
  return draftHereOnly.has(key);
}

// Room was made in the storage: the drafts it could not take are tried again.
function retryHereOnly(except: string | null): void {
  for (const key of Array.from(draftHereOnly)) if (key !== except) store(key, written(key));
}

function write(key: string, value: Written): void {
  if (value.draft === "" && value.unsent.length === 0) localStorage.removeItem(key);
  else localStorage.setItem(key, JSON.stringify(value));
}

function store(key: string, value: Written): void {
  clearTimeout(draftWrites.get(key));
  draftWrites.delete(key);
  const hereOnly = draftHereOnly.has(key);
  try {
    write(key, value);
    draftHereOnly.delete(key);
  } catch (error) {
    // Too large for the storage (a huge paste in the box), or no storage: this window keeps
    // the draft while it runs, and the unsent messages stay stored without it, so the other
    // windows and a reload keep them. An older stored copy must not come back in their place.
    console.error("[workers] what was written is kept only while Tavix runs:", error);
    if (value.draft !== "") draftHereOnly.add(key);
    else draftHereOnly.delete(key);
    try {
      write(key, { ...value, draft: "" });
    } catch {
      try {
        localStorage.removeItem(key);
      } catch {
        // Nothing stored, then.
      }
    }
  }
  if (draftHereOnly.has(key) !== hereOnly) tell(key);
}

// Another window changed what is written in a conversation: this window follows, if it shows
// that conversation. One it does not show is read from the storage again when it is next
// shown (a pasted draft can be megabytes), unless this window holds a draft of it that the
// storage does not have yet.
function follow(): void {
  if (following) return;
  following = true;
  window.addEventListener("storage", (event) => {
    if (event.key === null || !event.key.startsWith(PREFIX)) return;
    // Another window sent, emptied or shortened what it had written: a draft only this window
    // holds may fit now.
    if (draftHereOnly.size > 0 && (event.newValue?.length ?? 0) < (event.oldValue?.length ?? 0)) retryHereOnly(event.key);
    if (!listeners.has(event.key) && !draftWrites.has(event.key) && !draftHereOnly.has(event.key)) {
      held.delete(event.key);
      return;
    }
    const theirs = readStored(event.key, STORED) ?? EMPTY;
    // A draft typed here and not yet stored is newer than theirs, and one the storage could
    // not take is not in theirs, unless the user has since written another elsewhere.
    const ours = draftWrites.has(event.key) || (draftHereOnly.has(event.key) && theirs.draft === "");
    if (!ours) draftHereOnly.delete(event.key);
    const typing = ours ? held.get(event.key)?.draft : undefined;
    held.set(event.key, typing === undefined ? theirs : { ...theirs, draft: typing });
    tell(event.key, true);
  });
  // A draft typed just before the page goes, or the program ends, is not lost for want of a pause.
  const storeWaiting = () => {
    for (const key of Array.from(draftWrites.keys())) store(key, written(key));
  };
  window.addEventListener("pagehide", storeWaiting);
  onBeforeExit(storeWaiting);
}

export function written(key: string): Written {
  let value = held.get(key);
  if (!value) {
    value = readStored(key, STORED) ?? EMPTY;
    held.set(key, value);
  }
  return value;
}

function change(key: string, value: Written, when: "now" | "soon" = "now"): void {
  follow();
  held.set(key, value);
  if (when === "now") store(key, value);
  else {
    clearTimeout(draftWrites.get(key));
    draftWrites.set(
      key,
      setTimeout(() => store(key, written(key)), DRAFT_PAUSE_MS),
    );
  }
  tell(key);
}

// Stored once typing pauses, or at once when the caller read the draft after a pause already
// or the page is going.
export function setDraft(key: string, draft: string, when: "now" | "soon" = "soon"): void {
  if (written(key).draft !== draft) change(key, { ...written(key), draft }, when);
  else if (when === "now" && draftWrites.has(key)) store(key, written(key));
}

export function addUnsent(key: string, text: string, now = Date.now()): UnsentMessage {
  const item: UnsentMessage = { id: crypto.randomUUID(), text, problem: null, unconfirmed: false, sentAt: now };
  change(key, { ...written(key), unsent: [...written(key).unsent, item] });
  return item;
}

export function updateUnsent(key: string, id: string, update: Partial<Omit<UnsentMessage, "id" | "text">>): void {
  const current = written(key);
  if (!current.unsent.some((item) => item.id === id)) return;
  change(key, { ...current, unsent: current.unsent.map((item) => (item.id === id ? { ...item, ...update } : item)) });
}

export function removeUnsent(key: string, id: string): void {
  const current = written(key);
  if (!current.unsent.some((item) => item.id === id)) return;
  change(key, { ...current, unsent: current.unsent.filter((item) => item.id !== id) });
}

export function onWritten(key: string, listener: (elsewhere: boolean) => void): () => void {
  follow();
  // Shown again, a draft the storage could not take is tried again: this window may have
  // made room since, sending or emptying another conversation's.
  if (draftHereOnly.has(key)) store(key, written(key));
  return listeners.on(key, listener);
}

// At sign-out: nothing one user wrote is shown to the next, in this window or after a reload.
export function forgetWritten(): void {
  for (const timer of draftWrites.values()) clearTimeout(timer);
  draftWrites.clear();
  draftHereOnly.clear();
  const keys = new Set(held.keys());
  held.clear();
  try {
    for (let i = localStorage.length - 1; i >= 0; i--) {
      const key = localStorage.key(i);
      if (key?.startsWith(PREFIX)) {
        keys.add(key);
        localStorage.removeItem(key);
      }
    }
  } catch {
    // No storage: nothing was kept there.
  }
  for (const key of keys) tell(key);
}
