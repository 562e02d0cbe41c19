// "Start & connect": start the backend, wait for it, hand it the session, and wait until it
// reaches the hosted service.

import * as v from "valibot";
import { desktopBridge } from "../../bridge/desktop-bridge";
import { computerName } from "../../bridge/platform";
import { technicalText } from "../../outside/outside-error";
import { errorToast, stateOver } from "../../ui/toasts";
import { executorStatus, localFetch } from "./client";
import { handSessionOver, type SessionSource } from "./handover";
import type { StatusPoll } from "./status";

export interface StartConnectTiming {
  startLimitMs: number;
  startPollMs: number;
  connectLimitMs: number;
  connectPollMs: number;
}

export const START_CONNECT_TIMING: StartConnectTiming = {
  startLimitMs: 45_000,
  startPollMs: 1_000,
  connectLimitMs: 20_000,
  connectPollMs: 500,
};

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const TUNNEL = v.looseObject({ tunnel: v.optional(v.looseObject({ connected: v.optional(v.unknown()) })) });

async function tunnelConnected(): Promise<boolean> {
  try {
    const response = await localFetch("/api/tavix/status");
    if (!response.ok) return false;
    const answer = v.safeParse(TUNNEL, await response.json());
    return answer.success && answer.output.tunnel?.connected === true;
  } catch {
    return false;
  }
}

export type ConnectPhase = "starting" | "connecting";

const CONNECT_TEXTS = {
  portHeld: "Port 18751 is held by another process",
  notStarted: `Tavix couldn’t start on ${computerName}.`,
  failed: `Couldn’t connect ${computerName} to Tavix.`,
} as const;

// A failure of "Start & connect" in the user's words, with the technical text behind it.
class ConnectFailure extends Error {
  constructor(
    sentence: string,
    readonly detail?: string,
  ) {
    super(sentence);
  }
}

// The shell refuses a start in its own terms; whether another program holds the port is
// told by the status it answers next.
async function startBackend(): Promise<void> {
  try {
    await desktopBridge.startLocalExecutor();
  } catch (error) {
    const status = await executorStatus().catch(() => undefined);
    throw new ConnectFailure(status === "foreign" ? CONNECT_TEXTS.portHeld : CONNECT_TEXTS.notStarted, technicalText(error));
  }
}

export async function startAndConnect(
  session: SessionSource,
  timing: StartConnectTiming = START_CONNECT_TIMING,
  phase: (phase: ConnectPhase) => void = () => undefined,
): Promise<void> {
  phase("starting");
  await startBackend();
  const startedAt = Date.now();
  for (;;) {
    if (Date.now() - startedAt >= timing.startLimitMs) throw new ConnectFailure("The local executor did not start in time");
    const status = await executorStatus();
    if (status === "running") break;
    if (status === "foreign") throw new ConnectFailure(CONNECT_TEXTS.portHeld);
    if (status === "stopped") throw new ConnectFailure("The local executor exited during startup");
    await pause(timing.startPollMs);
  }
  phase("connecting");
  await handSessionOver(await session());
  const connectingAt = Date.now();
  while (!(await tunnelConnected())) {
    if (Date.now() - connectingAt >= timing.connectLimitMs) {
      throw new ConnectFailure("This computer holds your session but could not reach Tavix — check the network and retry");
    }
    await pause(timing.connectPollMs);
  }
}

// One "Start & connect" for the page, whichever panel asked: the others show its progress
// instead of starting a second one.
type ConnectListener = (phase: ConnectPhase | null) => void;
let running: Promise<void> | undefined;
let currentPhase: ConnectPhase | null = null;
const connectListeners = new Set<ConnectListener>();

function setPhase(next: ConnectPhase | null): void {
  currentPhase = next;
  for (const listener of Array.from(connectListeners)) listener(next);
}

export function connectPhase(): ConnectPhase | null {
  return currentPhase;
}

export function onConnectPhase(listener: ConnectListener): () => void {
  connectListeners.add(listener);
  return () => connectListeners.delete(listener);
}

export function startAndConnectOnce(session: SessionSource): Promise<void> {
  running ??= startAndConnect(session, START_CONNECT_TIMING, setPhase).finally(() => {
    running = undefined;
    setPhase(null);
  });
  return running;
}

// What a failed "Start & connect" reports: this computer's agent is not running here with the
// user's session. It is over once a start succeeds, or the agent is found so by other means.
export const AGENT_NOT_CONNECTED = "this computer's agent not connected";

// "Start & connect" as both the panel and the assistant offer it: one run for the page,
// its failure as an error toast, a fresh status record on success.
export function startAndConnectFromPanel(poll: StatusPoll, session: SessionSource): void {
  startAndConnectOnce(session).then(
    () => {
      stateOver(AGENT_NOT_CONNECTED);
      void poll.refresh();
    },
    (error: unknown) => {
      console.error("[workers] start & connect:", technicalText(error));
      const reports = AGENT_NOT_CONNECTED;
      if (error instanceof ConnectFailure) errorToast(error.message, { detail: error.detail, reports });
      else errorToast(CONNECT_TEXTS.failed, { detail: technicalText(error), reports });
    },
  );
}
