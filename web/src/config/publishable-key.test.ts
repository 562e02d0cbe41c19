import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isAcceptableKey, isPublicConfigUrl, keyCacheName, keyKind, resolvePublishableKey } from "./publishable-key";

const b64url = (value: object) => btoa(JSON.stringify(value)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const token = (payload: object) => `${b64url({ alg: "HS256" })}.${b64url(payload)}.c2lnbmF0dXJl`;
const ANON = token({ role: "anon", iss: "x" });

describe("acceptable keys", () => {
  it.each([
    ["sb_publishable_abc-DEF_123", "publishable"],
    [ANON, "legacy"],
    [token({ role: "service_role" }), "unknown"],
    [`${ANON}=`, "unknown"],
    ["a.b.c", "unknown"],
    ["sb_publishable_", "unknown"],
    ["sb_publishable_a b", "unknown"],
    ["sb_publishable_" + "a".repeat(8192 - 15), "publishable"],
    ["sb_publishable_" + "a".repeat(8193 - 15), "unknown"],
  ])("%s is %s", (key, kind) => {
    expect(keyKind(key)).toBe(kind);
    expect(isAcceptableKey(key)).toBe(kind !== "unknown");
  });
});

describe("public configuration URLs", () => {
  it.each([
    ["https://app.example.com", true],
    ["https://app.example.com/", true],
    ["http://localhost:3000", true],
    ["http://127.0.0.1:54321", true],
    ["http://[::1]:8080", true],
    ["http://app.example.com", false],
    ["https://user:pw@app.example.com", false],
    ["https://app.example.com/?x=1", false],
    ["https://app.example.com/#f", false],
    ["ftp://app.example.com", false],
    ["not a url", false],
  ])("%s -> %s", (url, ok) => {
    expect(isPublicConfigUrl(url)).toBe(ok);
  });
});

describe("publishable-key resolution", () => {
  const WEB = "https://app.example.com";
  const AUTH = "https://project.auth.example.com";
  const BUILT_IN = "sb_publishable_builtin";
  const FRESH = "sb_publishable_fresh";
  let storage: Map<string, string>;
  const store = () => ({ getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => void storage.set(k, v) });
  const answer = (body: unknown, status = 200) => vi.fn(async () => new Response(JSON.stringify(body), { status }));

  beforeEach(() => {
    storage = new Map();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  const resolve = (fetch: typeof globalThis.fetch, overrides: object = {}) =>
    resolvePublishableKey({ builtInKey: BUILT_IN, webAppUrl: WEB, authServiceUrl: AUTH, fetch, storage: store(), ...overrides });

  it("takes the web app's key when it names our auth service, and caches it", async () => {
    const fetch = answer({ supabaseUrl: AUTH + "/", anonKey: FRESH });
    await expect(resolve(fetch)).resolves.toBe(FRESH);
    expect(fetch).toHaveBeenCalledWith(`${WEB}/api/addin-config`, expect.objectContaining({ credentials: "omit", redirect: "error", cache: "no-store" }));
    expect(storage.get(keyCacheName(WEB, AUTH))).toBe(FRESH);
  });

  it.each([
    ["another auth service", { supabaseUrl: "https://other.example.com", anonKey: FRESH }, 200],
    ["a key of 8,193 characters", { supabaseUrl: AUTH, anonKey: "sb_publishable_" + "a".repeat(8178) }, 200],
    ["an unacceptable key", { supabaseUrl: AUTH, anonKey: "secret" }, 200],
    ["a failure status", { supabaseUrl: AUTH, anonKey: FRESH }, 500],
  ])("keeps the cached key on %s", async (_, body, status) => {
    storage.set(keyCacheName(WEB, AUTH), "sb_publishable_cached");
    await expect(resolve(answer(body, status))).resolves.toBe("sb_publishable_cached");
    expect(storage.get(keyCacheName(WEB, AUTH))).toBe("sb_publishable_cached");
  });

  it("keeps the built-in key on a network error, and ignores an unacceptable cache", async () => {
    storage.set(keyCacheName(WEB, AUTH), "garbage");
    const fetch = vi.fn(async () => {
      throw new TypeError("network down");
    });
    await expect(resolve(fetch)).resolves.toBe(BUILT_IN);
  });

  it("asks nothing when a configured URL is not public-safe", async () => {
    const fetch = answer({ supabaseUrl: AUTH, anonKey: FRESH });
    await expect(resolve(fetch, { webAppUrl: "http://app.example.com" })).resolves.toBe(BUILT_IN);
    await expect(resolve(fetch, { authServiceUrl: "https://auth.example.com/?k=1" })).resolves.toBe(BUILT_IN);
    expect(fetch).not.toHaveBeenCalled();
  });

  it("gives up at 3,000 ms with the key held so far and aborts the request", async () => {
    storage.set(keyCacheName(WEB, AUTH), "sb_publishable_cached");
    let signal: AbortSignal | undefined;
    const fetch = vi.fn((_url: string, init: RequestInit) => {
      signal = init.signal ?? undefined;
      return new Promise<Response>(() => {});
    });
    let result: string | undefined;
    void resolve(fetch as unknown as typeof globalThis.fetch).then((key) => (result = key));
    await vi.advanceTimersByTimeAsync(2999);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toBe("sb_publishable_cached");
    expect(signal?.aborted).toBe(true);
  });

  it("answers the empty text when the built-in key is unacceptable and nothing better comes", async () => {
    await expect(resolve(answer({}, 404), { builtInKey: "nope" })).resolves.toBe("");
  });
});
