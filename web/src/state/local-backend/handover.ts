// Handing the signed-in session to the local backend, and the loop that keeps the backend
// holding the current user's session while the main workspace is shown.

import { desktopBridge } from "../../bridge/desktop-bridge";
import { isInstallingUpdate } from "./installing";
import * as v from "valibot";
import { executorStatus, localJson } from "./client";
import type { LocalAgentStatus } from "./status";

export interface PageSession {
  access_token: string;
  refresh_token: string;
  expires_in?: number;
  expires_at?: number;
  user: { id: string; email?: string | null };
}

export type SessionSource = () => Promise<PageSession | null>;

export function callbackBody(session: PageSession): Record<string, unknown> {
  return {
    access_token: session.access_token,
    supabase_access_token: session.access_token,
    supabase_refresh_token: session.refresh_token,
    user_id: session.user.id,
    email: session.user.email ?? "",
    expires_in: typeof session.expires_in === "number" ? Math.floor(session.expires_in) : 3600,
  };
}

const CALLBACK_ANSWER = v.looseObject({
  success: v.optional(v.unknown()),
  error: v.fallback(v.optional(v.string()), undefined),
});

export async function handSessionOver(session: PageSession | null): Promise<void> {
  if (!session) throw new Error("No session to hand to the executor");
  if ((await executorStatus()) !== "running") throw new Error("The local agent is not running");
  const answer = await localJson("/api/tavix/callback", CALLBACK_ANSWER, {
    method: "POST",
    body: JSON.stringify(callbackBody(session)),
    timeoutMs: undefined,
  });
  if (answer.success !== true) {
    throw new Error(answer.error || "The executor rejected the session");
  }
}

export const NEAR_EXPIRY_MS = 600_000;
export const NOTHING_NEWER_RETRY_MS = 30_000;
export const FAILURE_RETRY_MS = 15_000;
// A backend that keeps dying at start is started again after a growing pause, not every poll.
export const AUTO_START_FIRST_PAUSE_MS = 2_000;
export const AUTO_START_MAX_PAUSE_MS = 300_000;

export interface HandOverLoopOptions {
  status: () => LocalAgentStatus;
  refreshStatus: () => void;
  session: SessionSource;
  now?: () => number;
  log?: (text: string) => void;
  // The last hand-over's failure text, or null once one went through.
  outcome?: (failure: string | null) => void;
}

export class HandOverLoop {
  private inFlight = false;
  // No hand-over before this time: a refused or ignored one is tried again after 15 s, not on
  // the status record its own run asks for (that pairing alone would post without pause).
  private heldUntil = 0;
  private rejected = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private stopped = false;
  private autoStarts = 0;
  private nextAutoStartAt = 0;
  private readonly now: () => number;

  constructor(private readonly options: HandOverLoopOptions) {
    this.now = options.now ?? Date.now;
  }

  stop(): void {
    this.stopped = true;
    clearTimeout(this.timer);
  }

  // Another user's session is news: it goes over at once.
  // The backend refused an assistant request even after its own refresh: the session it
  // holds is spent although it still reports the user, so the page's goes over again
  // (within the same pause as any other hand-over).
  sessionRejected(): Promise<void> {
    this.rejected = true;
    return this.run();
  }

  userChanged(): Promise<void> {
    this.heldUntil = 0;
    return this.run();
  }

  private later(ms: number): void {
    clearTimeout(this.timer);
    if (!this.stopped) this.timer = setTimeout(() => void this.run(), ms);
  }

  // Called on every new status record, on a change of user, and by its own timers.
  async run(): Promise<void> {
    if (this.inFlight || this.stopped) return;
    const record = this.options.status();
    if (record.executorRunning) this.autoStarts = 0;
    const session = await this.options.session();
    const left = record.sessionExpiresAt === null ? Infinity : record.sessionExpiresAt - this.now();
    const near = left < NEAR_EXPIRY_MS;
    const holdsOurs =
      !this.rejected && record.executorRunning && session !== null && record.sessionUserId === session.user.id;
    if (holdsOurs && !near) {
      if (left !== Infinity) this.later(left - NEAR_EXPIRY_MS);
      return;
    }
    if (this.inFlight || this.stopped) return;
    this.inFlight = true;
    // A run that changed nothing does not ask for a record at once: the poll brings the
    // next one, and a record never sets off a run that sets off a record without end.
    let acted = true;
    try {
      if (!record.executorRunning) {
        acted = await this.autoStart();
        return;
      }
      if (near && record.sessionExpiresAt !== null) {
        const pageExpiry = (session?.expires_at ?? 0) * 1000;
        if (pageExpiry <= record.sessionExpiresAt) {
          this.later(NOTHING_NEWER_RETRY_MS);
          acted = false;
          return;
        }
      }
      // The backend took a session lately and still does not report it: wait out the pause.
      const wait = this.heldUntil - this.now();
      if (wait > 0) {
        this.later(wait);
        acted = false;
        return;
      }
      this.heldUntil = this.now() + FAILURE_RETRY_MS;
      this.rejected = false;
      await handSessionOver(session);
      this.options.outcome?.(null);
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      (this.options.log ?? console.warn)(`[workers] local agent not ready: ${text}`);
      this.options.outcome?.(text);
      this.heldUntil = this.now() + FAILURE_RETRY_MS;
      this.later(FAILURE_RETRY_MS);
    } finally {
      this.inFlight = false;
      if (acted && !this.stopped) this.options.refreshStatus();
    }
  }

  private async autoStart(): Promise<boolean> {
    // An update is replacing the program: a backend started now would hold its files.
    if (isInstallingUpdate()) return false;
    if ((await executorStatus()) !== "stopped") return false;
    if (this.now() < this.nextAutoStartAt) return false;
    const pause = Math.min(AUTO_START_FIRST_PAUSE_MS * 2 ** this.autoStarts, AUTO_START_MAX_PAUSE_MS);
    this.autoStarts += 1;
    this.nextAutoStartAt = this.now() + pause;
    await desktopBridge.startLocalExecutor();
    return true;
  }
}
