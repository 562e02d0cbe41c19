// The assistant features' requests to the backend: the token on every request to its
// origin, and one shared forced refresh of the backend's session on a 401 or 403.

import * as v from "valibot";
import { readOutside } from "../../outside/read";
import { backendTrusted, LOCAL_BASE, localSocket, TOKEN_HEADER, tokenForBackend } from "./client";

export const ASSISTANT_TIMEOUT_MS = 30_000;
export const REFRESH_PAUSE_MS = 3_000;
export const AUTH_FAILURE_NOTICE_MS = 2_000;

export class AssistantRequestError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly detail: unknown,
  ) {
    super(message);
  }
}

export interface AssistantOptions extends RequestInit {
  timeoutMs?: number;
}

let assistantToken: string | null = null;
let wrapped = false;
let refreshInFlight: Promise<boolean> | undefined;
let lastRefreshEnd = -Infinity;
let lastNotice = -Infinity;
const authFailureListeners = new Set<(status: number) => void>();

export function onAuthFailure(listener: (status: number) => void): () => void {
  authFailureListeners.add(listener);
  return () => authFailureListeners.delete(listener);
}

// Run when the assistant surface loads and before each wake-word request.
export async function initAssistant(target: { fetch: typeof fetch } = window): Promise<string | null> {
  assistantToken = await tokenForBackend().catch(() => null);
  if (!wrapped) {
    wrapped = true;
    const pageFetch = target.fetch.bind(target);
    target.fetch = ((input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input instanceof Request ? input.url : input);
      if (assistantToken && backendTrusted() && url.startsWith(LOCAL_BASE + "/")) {
        const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
        if (!headers.has(TOKEN_HEADER)) headers.set(TOKEN_HEADER, assistantToken);
        return pageFetch(input, { ...init, headers });
      }
      return pageFetch(input, init);
    });
  }
  return assistantToken;
}

const REFRESHED = v.looseObject({ oauth: v.optional(v.unknown()), supabase: v.optional(v.unknown()) });

// One refresh for all callers; none within 3,000 ms of the end of the last one.
function forceRefresh(): Promise<boolean> {
  if (refreshInFlight) return refreshInFlight;
  if (performance.now() - lastRefreshEnd < REFRESH_PAUSE_MS) return Promise.resolve(false);
  refreshInFlight = (async () => {
    try {
      const response = await fetch(LOCAL_BASE + "/api/tavix/force-refresh", {
        method: "POST",
        signal: AbortSignal.timeout(5_000),
      });
      if (!response.ok) return false;
      const answer = readOutside("local-backend", "/api/tavix/force-refresh", REFRESHED, await response.json());
      return answer.oauth === true || answer.supabase === true;
    } catch {
      return false;
    } finally {
      lastRefreshEnd = performance.now();
      refreshInFlight = undefined;
    }
  })();
  return refreshInFlight;
}

function send(path: string, options: AssistantOptions): Promise<Response> {
  const { timeoutMs, ...init } = options;
  const headers = new Headers(init.headers);
  if (!headers.has("content-type")) headers.set("content-type", "application/json");
  const signal = init.signal ?? AbortSignal.timeout(timeoutMs ?? ASSISTANT_TIMEOUT_MS);
  return fetch(LOCAL_BASE + path, { ...init, headers, signal });
}

export async function assistantRequest(path: string, options: AssistantOptions = {}): Promise<Response> {
  const first = await send(path, options);
  if (first.ok) return first;
  if ((first.status === 401 || first.status === 403) && (await forceRefresh())) {
    const again = await send(path, options);
    if (again.ok) return again;
  }
  if (first.status === 401 || first.status === 403) {
    const now = performance.now();
    if (now - lastNotice >= AUTH_FAILURE_NOTICE_MS) {
      lastNotice = now;
      for (const listener of Array.from(authFailureListeners)) listener(first.status);
    }
  }
  let detail: unknown;
  try {
    const answer = v.safeParse(v.looseObject({ detail: v.optional(v.unknown()) }), await first.clone().json());
    detail = answer.success ? answer.output.detail : undefined;
  } catch {
    detail = undefined;
  }
  const text = typeof detail === "string" && detail ? detail : `API ${first.status}: ${first.statusText}`;
  throw new AssistantRequestError(text, first.status, detail);
}

export function assistantSocket(path = "/ws"): WebSocket {
  return localSocket(path, backendTrusted() ? assistantToken : null);
}
