// The auth service's publishable key can be rotated without a new build: the web app
// publishes the current one, and the last good answer is kept for the next start.

import { fieldOf } from "../outside/outside-error";

export const KEY_RESOLUTION_LIMIT_MS = 3000;
export const MAX_KEY_LENGTH = 8192;

const PUBLISHABLE_FORM = /^sb_publishable_[A-Za-z0-9_-]+$/;
const TOKEN_FORM = /^[A-Za-z0-9_-]+\.([A-Za-z0-9_-]+)\.[A-Za-z0-9_-]+$/;
const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

export type KeyKind = "publishable" | "legacy" | "unknown";

function tokenRole(payload: string): unknown {
  try {
    const base64 = payload.replace(/-/g, "+").replace(/_/g, "/");
    const bytes = Uint8Array.from(atob(base64 + "=".repeat((4 - (base64.length % 4)) % 4)), (c) => c.charCodeAt(0));
    return fieldOf(JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes)), "role");
  } catch {
    return undefined;
  }
}

export function keyKind(key: unknown): KeyKind {
  if (typeof key !== "string" || key.length > MAX_KEY_LENGTH) return "unknown";
  if (PUBLISHABLE_FORM.test(key)) return "publishable";
  const token = TOKEN_FORM.exec(key);
  if (token && tokenRole(token[1]!) === "anon") return "legacy";
  return "unknown";
}

export function isAcceptableKey(key: unknown): key is string {
  return keyKind(key) !== "unknown";
}

// https anywhere, plain http only on this machine; nothing that could smuggle a credential
// or change which resource is meant.
export function isPublicConfigUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.username || url.password || text.includes("?") || text.includes("#")) return false;
  if (url.protocol === "https:") return true;
  return url.protocol === "http:" && LOCAL_HOSTS.has(url.hostname);
}

const withoutTrailingSlash = (url: string) => url.replace(/\/$/, "");

export function keyCacheName(webAppUrl: string, authServiceUrl: string): string {
  return `workers.publishable-key:${new URL(webAppUrl).origin}|${withoutTrailingSlash(authServiceUrl)}`;
}

export interface KeyResolution {
  builtInKey: string;
  webAppUrl: string;
  authServiceUrl: string;
  fetch?: typeof fetch;
  storage?: Pick<Storage, "getItem" | "setItem">;
  limitMs?: number;
}

// Never fails: every problem keeps the key held so far.
export function resolvePublishableKey(options: KeyResolution): Promise<string> {
  let held = isAcceptableKey(options.builtInKey) ? options.builtInKey : "";
  const abort = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, options.limitMs ?? KEY_RESOLUTION_LIMIT_MS);
  });
  const lookup = (async () => {
    if (!isPublicConfigUrl(options.webAppUrl) || !isPublicConfigUrl(options.authServiceUrl)) {
      throw new Error("Invalid public configuration URL");
    }
    const storage = options.storage ?? safeLocalStorage();
    const cacheName = keyCacheName(options.webAppUrl, options.authServiceUrl);
    const cached = readCache(storage, cacheName);
    if (isAcceptableKey(cached)) held = cached;

    const doFetch = options.fetch ?? fetch;
    const response = await doFetch(new URL("/api/addin-config", options.webAppUrl).href, {
      credentials: "omit",
      redirect: "error",
      cache: "no-store",
      signal: abort.signal,
    });
    if (!response.ok) throw new Error(`addin-config answered ${response.status}`);
    // Read by hand: this module is in the entry chunk, which the schema library stays out of.
    const body: unknown = await response.json();
    const supabaseUrl = fieldOf(body, "supabaseUrl");
    const anonKey = fieldOf(body, "anonKey");
    if (typeof supabaseUrl !== "string") return;
    if (withoutTrailingSlash(supabaseUrl) !== withoutTrailingSlash(options.authServiceUrl)) return;
    if (!isAcceptableKey(anonKey)) return;
    held = anonKey;
    try {
      storage?.setItem(cacheName, held);
    } catch {
      // A full or refused storage only costs the next start its head start.
    }
  })().catch((error: unknown) => {
    console.warn("[workers] publishable key kept:", error instanceof Error ? error.message : String(error));
  });
  return Promise.race([lookup, limit]).then(() => {
    clearTimeout(timer);
    abort.abort();
    return held;
  });
}

function readCache(storage: Pick<Storage, "getItem"> | undefined, name: string): string | null {
  try {
    return storage?.getItem(name) ?? null;
  } catch {
    return null;
  }
}

function safeLocalStorage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}
