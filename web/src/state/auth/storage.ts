// What the windows share through local storage besides the session itself.

import * as v from "valibot";
import { readStored } from "../../outside/read";

export const AUTH_STORAGE_KEY = "workers-desktop-auth";
export const LAST_ORG_KEY = "workers-desktop-last-org";
export const HIRE_INTENT_KEY = "workers-desktop-hire-intent";
export const HIRE_INTENT_VALID_MS = 24 * 60 * 60 * 1000;

const HIRE_REF = /^[A-Za-z0-9 _.'-]{1,64}$/;

export function validHireRef(value: string | null): string | null {
  const ref = value?.trim() ?? "";
  return HIRE_REF.test(ref) ? ref : null;
}

const HIRE_INTENT = v.object({
  v: v.literal(1),
  ref: v.string(),
  orgId: v.fallback(v.optional(v.string()), undefined),
  createdAt: v.number(),
});

export function storeHireIntent(ref: string, orgId: string | null, now = Date.now()): void {
  localStorage.setItem(HIRE_INTENT_KEY, JSON.stringify({ v: 1, ref, orgId, createdAt: now }));
}

export function readHireIntent(now = Date.now()): { ref: string; orgId: string | null } | null {
  const held = readStored(HIRE_INTENT_KEY, HIRE_INTENT);
  if (!held) return null;
  if (now - held.createdAt > HIRE_INTENT_VALID_MS || held.createdAt > now) return null;
  return { ref: held.ref, orgId: held.orgId ?? null };
}

// The stored workspace when the user still belongs to it, else the user's first.
export function currentWorkspace(workspaceIds: readonly string[], stored = localStorage.getItem(LAST_ORG_KEY)): string | null {
  if (stored && workspaceIds.includes(stored)) return stored;
  return workspaceIds[0] ?? null;
}

export function setCurrentWorkspace(id: string): void {
  localStorage.setItem(LAST_ORG_KEY, id);
}

// Every window follows a change another window makes at once.
export function onWorkspaceChange(handler: (id: string | null) => void): () => void {
  const listener = (event: StorageEvent) => {
    if (event.key === LAST_ORG_KEY || event.key === null) handler(localStorage.getItem(LAST_ORG_KEY));
  };
  window.addEventListener("storage", listener);
  return () => window.removeEventListener("storage", listener);
}
