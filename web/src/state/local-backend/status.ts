// The backend's status record and the main window's poll that keeps it current.

import * as v from "valibot";
import { readOutside } from "../../outside/read";
import { executorStatus, LOCAL_BASE, localFetch } from "./client";

export interface LocalAgentStatus {
  executorRunning: boolean;
  tavixConnected: boolean;
  sessionUserId: string | null;
  sessionExpiresAt: number | null;
}

export const OFFLINE: LocalAgentStatus = Object.freeze({
  executorRunning: false,
  tavixConnected: false,
  sessionUserId: null,
  sessionExpiresAt: null,
});

export const STATUS_POLL_MS = 2_000;
export const STATUS_POLL_SETTLED_MS = 30_000;
const PROBE_TIMEOUT_MS = 1_500;

const STATUS = v.looseObject({
  tunnel: v.fallback(v.optional(v.looseObject({ connected: v.optional(v.unknown()) })), undefined),
  has_supabase_token: v.optional(v.unknown()),
  user_id: v.optional(v.unknown()),
  supabase_expires_at: v.optional(v.unknown()),
});

// The record a running backend's "/api/tavix/status" answer gives.
export function statusRecord(answer: unknown): LocalAgentStatus {
  const a = readOutside("local-backend", "/api/tavix/status", STATUS, answer ?? {});
  const tunnel = a.tunnel;
  const hasToken = Boolean(a.has_supabase_token);
  const connected = tunnel && "connected" in tunnel ? Boolean(tunnel.connected) : hasToken;
  const userId = hasToken && typeof a.user_id === "string" ? a.user_id : null;
  const expires = typeof a.supabase_expires_at === "number" && a.supabase_expires_at !== 0 ? a.supabase_expires_at * 1000 : null;
  return { executorRunning: true, tavixConnected: connected, sessionUserId: userId, sessionExpiresAt: expires };
}

export async function readStatus(): Promise<LocalAgentStatus> {
  try {
    if ((await executorStatus()) !== "running") return OFFLINE;
  } catch {
    return OFFLINE;
  }
  try {
    const health = await fetch(LOCAL_BASE + "/health", { signal: AbortSignal.timeout(PROBE_TIMEOUT_MS) });
    if (!health.ok) return OFFLINE;
  } catch {
    return OFFLINE;
  }
  try {
    const response = await localFetch("/api/tavix/status", { timeoutMs: PROBE_TIMEOUT_MS });
    if (!response.ok) throw new Error(String(response.status));
    return statusRecord(await response.json());
  } catch {
    return { ...OFFLINE, executorRunning: true };
  }
}

export function pollInterval(record: LocalAgentStatus, hidden = false): number {
  // Nobody sees a hidden window's record: it is read at the settled pace, and at once when
  // the window shows again, so a hidden program does not wake every 2 s.
  return (record.executorRunning && record.sessionUserId) || hidden ? STATUS_POLL_SETTLED_MS : STATUS_POLL_MS;
}

const pageHidden = (): boolean => typeof document !== "undefined" && document.visibilityState === "hidden";

type Listener = (record: LocalAgentStatus) => void;

// One poll per page. `refresh` reads a record at once and restarts the wait after it.
export class StatusPoll {
  record: LocalAgentStatus = OFFLINE;
  private readonly listeners = new Set<Listener>();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private running = false;
  private reading: Promise<LocalAgentStatus> | undefined;

  constructor(private readonly read: () => Promise<LocalAgentStatus> = readStatus) {}

  private readonly shown = (): void => {
    if (this.running && !pageHidden()) void this.refresh();
  };

  start(): void {
    if (this.running) return;
    this.running = true;
    if (typeof document !== "undefined") document.addEventListener("visibilitychange", this.shown);
    void this.refresh();
  }

  stop(): void {
    this.running = false;
    clearTimeout(this.timer);
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", this.shown);
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  refresh(): Promise<LocalAgentStatus> {
    this.reading ??= this.read()
      .catch(() => OFFLINE)
      .then((record) => {
        this.reading = undefined;
        this.record = record;
        for (const listener of Array.from(this.listeners)) listener(record);
        if (this.running) {
          clearTimeout(this.timer);
          this.timer = setTimeout(() => void this.refresh(), pollInterval(record, pageHidden()));
        }
        return record;
      });
    return this.reading;
  }
}

export const statusPoll = new StatusPoll();
