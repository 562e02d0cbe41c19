// The colour scheme, shared with the interface's appearance switcher through one storage key.

export type SchemePreference = "light" | "dark" | "system";
export type Scheme = "light" | "dark";

export const SCHEME_STORAGE_KEY = "workers.color-scheme";

export function resolveScheme(stored: string | null, prefersDark: () => boolean): Scheme {
  if (stored === "light" || stored === "dark") return stored;
  if (stored === "system") return prefersDark() ? "dark" : "light";
  return "light";
}

export function applyScheme(): Scheme {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(SCHEME_STORAGE_KEY);
  } catch {
    // Storage refused: the default scheme.
  }
  const scheme = resolveScheme(stored, () => matchMedia("(prefers-color-scheme: dark)").matches);
  document.documentElement.classList.toggle("dark", scheme === "dark");
  return scheme;
}
