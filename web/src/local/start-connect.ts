// "Start & connect": start the backend, wait for it, hand it the session, and wait until it
// reaches the hosted service.

import { desktopBridge } from "../bridge/desktop-bridge";
import { executorStatus, localFetch } from "./client";
import { handSessionOver, type SessionSource } from "./handover";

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

async function tunnelConnected(): Promise<boolean> {
  try {
    const response = await localFetch("/api/tavix/status");
    if (!response.ok) return false;
    const answer = (await response.json()) as { tunnel?: { connected?: unknown } };
    return answer?.tunnel?.connected === true;
  } catch {
    return false;
  }
}

export async function startAndConnect(session: SessionSource, timing: StartConnectTiming = START_CONNECT_TIMING): Promise<void> {
  await desktopBridge.startLocalExecutor();
  const startedAt = Date.now();
  for (;;) {
    if (Date.now() - startedAt >= timing.startLimitMs) throw new Error("The local executor did not start in time");
    const status = await executorStatus();
    if (status === "running") break;
    if (status === "foreign") throw new Error("Port 18751 is held by another process");
    if (status === "stopped") throw new Error("The local executor exited during startup");
    await pause(timing.startPollMs);
  }
  await handSessionOver(await session());
  const connectingAt = Date.now();
  while (!(await tunnelConnected())) {
    if (Date.now() - connectingAt >= timing.connectLimitMs) {
      throw new Error("This computer holds your session but could not reach Tavix — check the network and retry");
    }
    await pause(timing.connectPollMs);
  }
}
