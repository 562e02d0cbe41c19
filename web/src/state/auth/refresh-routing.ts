// The auth client's network function. Session refreshes never leave the page directly
// inside the shell: the program's broker sends them, one at a time for all windows, so two
// windows never spend the same rotating refresh token.

import * as v from "valibot";
import { fieldOf } from "../../outside/outside-error";
import { readOutside } from "../../outside/read";
import { invoke, isDesktopShell } from "../../bridge/shell";
import { secondFactorFetch } from "./second-factor";
import { AUTH_STORAGE_KEY } from "./storage";

type Fetch = typeof fetch;

interface RequestParts {
  url: URL;
  method: string;
  headers: Headers;
  body: string | null;
}

async function partsOf(input: RequestInfo | URL, init?: RequestInit): Promise<RequestParts> {
  const request = input instanceof Request ? input : undefined;
  const url = new URL(input instanceof Request ? input.url : input instanceof URL ? input.href : input, window.location.href);
  const method = (init?.method ?? request?.method ?? "GET").toUpperCase();
  const headers = new Headers(init?.headers ?? request?.headers);
  let body: string | null = null;
  if (init?.body !== undefined && init.body !== null) body = typeof init.body === "string" ? init.body : await new Response(init.body).text();
  else if (request && request.body) body = await request.clone().text();
  return { url, method, headers, body };
}

const OBJECT = v.record(v.string(), v.unknown());

function jsonBody(text: string | null): Record<string, unknown> | null {
  try {
    const read = v.safeParse(OBJECT, JSON.parse(text ?? ""));
    return read.success ? read.output : null;
  } catch {
    return null;
  }
}

export function isSessionRefresh(parts: { url: URL; method: string; body: string | null }): boolean {
  if (parts.method !== "POST") return false;
  if (parts.url.pathname === "/auth/v1/token") return parts.url.searchParams.get("grant_type") === "refresh_token";
  if (parts.url.pathname === "/auth/v1/oauth/token") return jsonBody(parts.body)?.grant_type === "refresh_token";
  return false;
}

function storedSession(): { text: string | null; session: Record<string, unknown> | null; valid: boolean } {
  const text = localStorage.getItem(AUTH_STORAGE_KEY);
  if (text === null) return { text, session: null, valid: true };
  try {
    const read = v.safeParse(OBJECT, JSON.parse(text));
    return { text, session: read.success ? read.output : null, valid: true };
  } catch {
    return { text, session: null, valid: false };
  }
}

function storedUserId(): string | null {
  const id = fieldOf(storedSession().session?.user, "id");
  return typeof id === "string" ? id : null;
}

// The broker's answer: the auth service's status and body as the shell relayed them.
const BROKER_ANSWER = v.object({ status: v.pipe(v.number(), v.integer(), v.minValue(200), v.maxValue(599)), body: v.string() });
const brokerAnswer = (value: unknown) =>
  value === undefined ? undefined : readOutside("shell", "the answer to refresh_auth_session", BROKER_ANSWER, value);

// Inner layer: a refresh inside the shell goes to the broker; everything else goes out.
export function routingFetch(base: Fetch = (...args) => fetch(...args), inShell: () => boolean = isDesktopShell): Fetch {
  return (async (input: RequestInfo | URL, init?: RequestInit) => {
    if (!inShell()) return base(input, init);
    const parts = await partsOf(input, init);
    if (!isSessionRefresh(parts)) return base(input, init);
    const answer = brokerAnswer(await invoke("refresh_auth_session", {
      url: parts.url.href,
      body: parts.body ?? "",
      apikey: parts.headers.get("apikey"),
      authorization: parts.headers.get("authorization"),
      userId: storedUserId(),
    }));
    return new Response(answer?.body ?? "", {
      status: answer?.status ?? 502,
      headers: { "content-type": "application/json" },
    });
  });
}

function unavailable(): Response {
  return new Response(JSON.stringify({ error: "temporarily_unavailable" }), {
    status: 503,
    headers: { "content-type": "application/json" },
  });
}

function jwtClaims(token: string): Record<string, unknown> | null {
  const middle = token.split(".")[1];
  if (!middle) return null;
  try {
    const text = atob(middle.replace(/-/g, "+").replace(/_/g, "/").padEnd(Math.ceil(middle.length / 4) * 4, "="));
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
    return jsonBody(new TextDecoder().decode(bytes));
  } catch {
    return null;
  }
}

// Outer layer: a session issued to an OAuth client refreshes at the OAuth token endpoint,
// with the client id its access token names.
export function oauthSessionFetch(inner: Fetch, authServiceUrl: () => string): Fetch {
  return (async (input: RequestInfo | URL, init?: RequestInit) => {
    const parts = await partsOf(input, init);
    const service = new URL(authServiceUrl());
    const isPasswordRefresh =
      parts.method === "POST" &&
      parts.url.origin === service.origin &&
      parts.url.pathname === "/auth/v1/token" &&
      parts.url.searchParams.get("grant_type") === "refresh_token";
    if (!isPasswordRefresh) return inner(input, init);
    const stored = storedSession();
    if (!stored.valid) return unavailable();
    const access = stored.session?.access_token;
    if (typeof access !== "string" || access === "") return inner(input, init);
    const claims = jwtClaims(access);
    const clientId = claims?.client_id;
    if (typeof clientId !== "string" || clientId === "" || claims?.tavix_access_mode !== "full") return inner(input, init);
    const presented = jsonBody(parts.body)?.refresh_token;
    if (typeof presented !== "string" || presented !== stored.session?.refresh_token) return unavailable();
    const headers: Record<string, string> = { "content-type": "application/json" };
    const apikey = parts.headers.get("apikey");
    if (apikey !== null) headers.apikey = apikey;
    const answer = await inner(new URL("/auth/v1/oauth/token", service).href, {
      method: "POST",
      headers,
      body: JSON.stringify({ grant_type: "refresh_token", client_id: clientId, refresh_token: presented }),
    });
    if (!answer.ok) return answer;
    // The auth service's answer goes on to the auth client, which reads it; only a missing
    // user is filled in from the stored session.
    const parsed: unknown = await answer.json();
    const read = v.safeParse(OBJECT, parsed);
    if (read.success && read.output.user === undefined && stored.session?.user !== undefined) {
      read.output.user = stored.session.user;
    }
    const body = read.success ? read.output : parsed;
    const out = new Headers(answer.headers);
    out.delete("content-length");
    out.delete("content-encoding");
    out.set("content-type", "application/json");
    return new Response(JSON.stringify(body), { status: answer.status, statusText: answer.statusText, headers: out });
  });
}

// The auth client counts a session as expiring once its access token has less than about
// 90 s left, and refreshes it on every read of the session from then on. A token that lives
// shorter than that is "expiring" the moment it arrives, so each read (and each window
// hearing of the last refresh) would refresh again, without end. A refresh of the held
// session is therefore sent only once its access token has used half its lifetime, or when
// the hosted services refused the token and a caller forces one; sooner, the held session
// is the answer, as the shell's broker answers a token it has just rotated from its record.
let forceNext = false;

// Lets the next refresh through whatever the held token's age, for `refresh` alone.
export async function forcingRefresh<T>(refresh: () => Promise<T>): Promise<T> {
  forceNext = true;
  try {
    return await refresh();
  } finally {
    forceNext = false;
  }
}

// However the tokens read (a clock far from the auth service's makes every one look expired),
// refreshes that were not forced leave a window at most this often.
export const REFRESH_MIN_GAP_MS = 10_000;

function heldSessionText(presented: unknown): { text: string; session: Record<string, unknown> } | null {
  const stored = storedSession();
  if (stored.text === null || !stored.session || typeof presented !== "string" || presented !== stored.session.refresh_token) return null;
  return { text: stored.text, session: stored.session };
}

function halfUsed(session: Record<string, unknown>, nowMs: number): boolean {
  const { expires_at: expiresAt, expires_in: lifetime } = session;
  if (typeof expiresAt !== "number" || typeof lifetime !== "number" || !(lifetime > 0)) return true;
  return nowMs >= (expiresAt - lifetime / 2) * 1000;
}

const heldAnswer = (text: string) => new Response(text, { status: 200, headers: { "content-type": "application/json" } });

// The auth service's `expires_at` is a time on its own clock; a computer whose clock runs
// ahead of it would find every new session expired on arrival and refresh it on every read.
// A session's expiry is kept as this computer's time of receipt plus its lifetime instead.
async function withLocalExpiry(answer: Response, receivedMs: number): Promise<Response> {
  if (!answer.ok) return answer;
  const text = await answer.text();
  const headers = new Headers(answer.headers);
  headers.delete("content-length");
  headers.delete("content-encoding");
  const rebuilt = (body: string) => new Response(body, { status: answer.status, statusText: answer.statusText, headers });
  const session = jsonBody(text);
  const lifetime = session?.expires_in;
  if (!session || typeof lifetime !== "number" || !(lifetime > 0)) return rebuilt(text);
  return rebuilt(JSON.stringify({ ...session, expires_at: Math.round(receivedMs / 1000) + lifetime }));
}

export function pacedRefreshFetch(
  inner: Fetch,
  now: () => number = Date.now,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
): Fetch {
  let lastSent = -Infinity;
  return (async (input: RequestInfo | URL, init?: RequestInit) => {
    const parts = await partsOf(input, init);
    if (!isSessionRefresh(parts)) return inner(input, init);
    if (forceNext) {
      forceNext = false;
    } else {
      const presented = jsonBody(parts.body)?.refresh_token;
      for (;;) {
        const at = now();
        const since = at - lastSent;
        // A clock set back since (the user putting it right) holds no refresh back for as long.
        const tooSoon = since >= 0 && since < REFRESH_MIN_GAP_MS;
        const held = heldSessionText(presented);
        // Within the gap the held session came from the last refresh: it is the freshest there is.
        if (held && (tooSoon || !halfUsed(held.session, at))) return heldAnswer(held.text);
        if (!tooSoon) break;
        await wait(REFRESH_MIN_GAP_MS - since);
      }
    }
    lastSent = now();
    return withLocalExpiry(await inner(input, init), now());
  });
}

export function authFetch(authServiceUrl: () => string, base?: Fetch, inShell?: () => boolean): Fetch {
  return secondFactorFetch(pacedRefreshFetch(oauthSessionFetch(routingFetch(base, inShell), authServiceUrl)));
}
