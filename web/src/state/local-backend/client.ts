// The interface's door to the local backend on this computer: the address, the token header
// and the request functions every feature that talks to the backend goes through.

import * as v from "valibot";
import { desktopBridge, type ExecutorStatus } from "../../bridge/desktop-bridge";
import { readOutside } from "../../outside/read";

export const LOCAL_BASE = "http://127.0.0.1:18751";
export const LOCAL_SOCKET_BASE = "ws://127.0.0.1:18751";
export const TOKEN_HEADER = "X-RPZ-Token";
export const SOCKET_PROTOCOL = "rpz-agent";
export const LOCAL_JSON_TIMEOUT_MS = 5_000;

// How long a status answer vouches for who holds the port before the token goes out again.
const STATUS_FRESH_MS = 1_000;

let tokenPromise: Promise<string | null> | undefined;
let lastStatus: { status: ExecutorStatus | undefined; at: number } | undefined;

// Every status question goes through here, so the token guard knows the latest answer.
export async function executorStatus(): Promise<ExecutorStatus | undefined> {
  const status = await desktopBridge.localExecutorStatus();
  lastStatus = { status, at: Date.now() };
  return status;
}

// The token, read once per page. A failed read is not kept: the next caller asks again, so
// one refused read early in the start-up does not strand the page without its token.
export function localExecutorToken(): Promise<string | null> {
  tokenPromise ??= desktopBridge.localExecutorToken().then(
    (token) => (typeof token === "string" && token !== "" ? token : null),
    (error: unknown) => {
      tokenPromise = undefined;
      throw error;
    },
  );
  return tokenPromise;
}

// The token for a request now: only while the program's own backend holds the port
// ("running" or "starting"). Whatever else answers on 18751 never sees it.
export async function tokenForBackend(): Promise<string | null> {
  const fresh = lastStatus && Date.now() - lastStatus.at < STATUS_FRESH_MS ? lastStatus.status : await executorStatus();
  if (fresh !== "running" && fresh !== "starting") return null;
  return localExecutorToken();
}

// The shell's last answer about the backend ("starting", "stopped", "foreign", ...).
export function lastExecutorStatus(): ExecutorStatus | undefined {
  return lastStatus?.status;
}

// True while the last status answer says the program's own backend holds the port.
export function backendTrusted(): boolean {
  return lastStatus?.status === "running" || lastStatus?.status === "starting";
}

export function withTimeout(ms: number | undefined, signal?: AbortSignal | null): AbortSignal | undefined {
  if (signal) return signal;
  return ms === undefined ? undefined : AbortSignal.timeout(ms);
}

export interface LocalRequest extends RequestInit {
  timeoutMs?: number;
}

export async function localFetch(path: string, options: LocalRequest = {}): Promise<Response> {
  const token = await tokenForBackend();
  const { timeoutMs, ...init } = options;
  const headers = new Headers(init.headers);
  if (token) headers.set(TOKEN_HEADER, token);
  return fetch(LOCAL_BASE + path, { ...init, headers, signal: withTimeout(timeoutMs, init.signal) });
}

// The backend's JSON answer, read against `schema`: a malformed answer is an OutsideDataError.
export async function localJson<const S extends v.GenericSchema>(
  path: string,
  schema: S,
  options: LocalRequest = {},
): Promise<v.InferOutput<S>> {
  const headers = new Headers(options.headers);
  if (options.body !== undefined && options.body !== null && !headers.has("content-type")) {
    headers.set("content-type", "application/json");
  }
  const response = await localFetch(path, { timeoutMs: LOCAL_JSON_TIMEOUT_MS, ...options, headers });
  if (!response.ok) throw new Error(`Executor ${path} answered ${response.status}`);
  return readOutside("local-backend", path, schema, await response.json());
}

export function localSocket(path: string, token: string | null | undefined): WebSocket {
  const url = LOCAL_SOCKET_BASE + path;
  return token ? new WebSocket(url, [SOCKET_PROTOCOL, token]) : new WebSocket(url);
}
