// What the windows share through local storage besides the session itself.

export const AUTH_STORAGE_KEY = "workers-desktop-auth";
export const LAST_ORG_KEY = "workers-desktop-last-org";
export const HIRE_INTENT_KEY = "workers-desktop-hire-intent";
export const HIRE_INTENT_VALID_MS = 24 * 60 * 60 * 1000;

const HIRE_REF = /^[A-Za-z0-9 _.'-]{1,64}$/;

export function validHireRef(value: string | null): string | null {
  const ref = value?.trim() ?? "";
  return HIRE_REF.test(ref) ? ref : null;
}

export function storeHireIntent(ref: string, orgId: string | null, now = Date.now()): void {
  localStorage.setItem(HIRE_INTENT_KEY, JSON.stringify({ v: 1, ref, orgId, createdAt: now }));
}

export function readHireIntent(now = Date.now()): { ref: string; orgId: string | null } | null {
  try {
    const held = JSON.parse(localStorage.getItem(HIRE_INTENT_KEY) ?? "null") as {
      v?: unknown;
      ref?: unknown;
      orgId?: unknown;
      createdAt?: unknown;
    } | null;
    if (!held || held.v !== 1 || typeof held.ref !== "string" || typeof held.createdAt !== "number") return null;
    if (now - held.createdAt > HIRE_INTENT_VALID_MS || held.createdAt > now) return null;
    return { ref: held.ref, orgId: typeof held.orgId === "string" ? held.orgId : null };
  } catch {
    return null;
  }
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
