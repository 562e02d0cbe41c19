// The colour scheme: one stored preference for every window (they share one storage), chosen
// in the user menu's Appearance choices and resolved the same way everywhere, launch screen
// included. Plain DOM only: the entry module applies it before anything paints.

import { emit } from "./bridge/shell";

export type SchemePreference = "light" | "dark" | "system";
export type Scheme = "light" | "dark";

export const SCHEME_STORAGE_KEY = "workers.color-scheme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export function resolveScheme(stored: string | null, prefersDark: () => boolean): Scheme {
  if (stored === "light" || stored === "dark") return stored;
  if (stored === "system") return prefersDark() ? "dark" : "light";
  return "light";
}

function readStored(): string | null {
  try {
    return localStorage.getItem(SCHEME_STORAGE_KEY);
  } catch {
    // Storage refused: the default scheme.
    return null;
  }
}

function systemPrefersDark(): boolean {
  return typeof matchMedia === "function" && matchMedia(DARK_QUERY).matches;
}

// The preference as the switcher shows it: an absent or unknown value is light, as it resolves.
export function schemePreference(): SchemePreference {
  const stored = readStored();
  return stored === "dark" || stored === "system" ? stored : "light";
}

const listeners = new Set<(scheme: Scheme) => void>();

// What the program draws for a page itself (the list a drop-down opens, menus, file choosers)
// follows the preference too; the program hears of each change once per window.
export const COLOR_SCHEME_EVENT = "workers://color-scheme";
let told: SchemePreference | undefined;

// Resolves the stored preference and sets the class the style sheets key on.
export function applyScheme(): Scheme {
  const scheme = resolveScheme(readStored(), systemPrefersDark);
  document.documentElement.classList.toggle("dark", scheme === "dark");
  const preference = schemePreference();
  if (preference !== told) {
    told = preference;
    emit(COLOR_SCHEME_EVENT, preference).catch(() => (told = undefined));
  }
  for (const listener of listeners) listener(scheme);
  return scheme;
}

// Called after each application of the scheme, whichever window or setting changed it.
export function onSchemeChange(listener: (scheme: Scheme) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Keeps this window in step: another window's choice arrives as a storage event (a cleared
// storage as one without a key), and "system" follows the desktop's setting while we run. A
// clearing of every window's storage by the shell sends no event at all, so a window also
// looks again whenever it is focused or shown.
export function followScheme(): () => void {
  const onStorage = (event: StorageEvent) => {
    if (event.key === SCHEME_STORAGE_KEY || event.key === null) applyScheme();
  };
  const again = () => {
    if (document.visibilityState === "visible") applyScheme();
  };
  const query = typeof matchMedia === "function" ? matchMedia(DARK_QUERY) : undefined;
  window.addEventListener("storage", onStorage);
  window.addEventListener("focus", again);
  document.addEventListener("visibilitychange", again);
  query?.addEventListener("change", again);
  return () => {
    window.removeEventListener("storage", onStorage);
    window.removeEventListener("focus", again);
    document.removeEventListener("visibilitychange", again);
    query?.removeEventListener("change", again);
  };
}

// The switcher's choice. The storage event reaches only the other windows, so this one applies
// it at once. False when the preference could not be stored: then nothing changes anywhere.
export function chooseScheme(preference: SchemePreference): boolean {
  try {
    localStorage.setItem(SCHEME_STORAGE_KEY, preference);
  } catch {
    return false;
  }
  applyScheme();
  return true;
}

// The choice belongs to this computer, not to the account: `clear` (the shell's clearing of
// every window's storage at sign-out) takes it along, so it is written back once the clear is
// done. The other windows hear of the write and keep their look, as this one does.
export async function keepingScheme<T>(clear: () => Promise<T>): Promise<T> {
  const kept = readStored();
  try {
    return await clear();
  } finally {
    if (kept !== null) {
      try {
        localStorage.setItem(SCHEME_STORAGE_KEY, kept);
      } catch {
        // Storage refused: the windows fall back to the default as they would have.
      }
    }
    applyScheme();
  }
}

