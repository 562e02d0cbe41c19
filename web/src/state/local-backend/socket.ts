// A backend socket that is open only while the status record wants it, one at a time, and
// opened again 2,000 ms after a close while it is still wanted. A stopped backend costs no
// reconnects (each would probe the port), and every listener shares the one socket.

import * as v from "valibot";
import type { LocalAgentStatus } from "./status";

export const RECONNECT_MS = 2_000;

export interface SocketHandlers {
  message(message: Record<string, unknown>): void;
  closed(): void;
}

export interface StatusSource {
  record: LocalAgentStatus;
  subscribe(listener: (record: LocalAgentStatus) => void): () => void;
}

export interface FollowingSocketOptions {
  status: StatusSource;
  wanted: (record: LocalAgentStatus) => boolean;
  open: () => Promise<WebSocket>;
  // Runs for every message before the listeners, once per message.
  received?: (message: Record<string, unknown>) => void;
}

export class FollowingSocket {
  private readonly handlers = new Set<SocketHandlers>();
  private socket: WebSocket | undefined;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private connecting = false;
  private stopStatus: (() => void) | undefined;

  constructor(private readonly options: FollowingSocketOptions) {}

  subscribe(handlers: SocketHandlers): () => void {
    this.handlers.add(handlers);
    this.stopStatus ??= this.options.status.subscribe(() => this.follow());
    this.follow();
    return () => {
      this.handlers.delete(handlers);
      this.follow();
    };
  }

  // Whether a socket is open now (the status may want one that is still connecting).
  get open(): boolean {
    return this.socket !== undefined;
  }

  // Asks again whether the socket is wanted, for conditions the status record does not carry.
  follow(): void {
    if (this.wanted()) {
      if (!this.socket && !this.connecting && this.timer === undefined) void this.connect();
      return;
    }
    clearTimeout(this.timer);
    this.timer = undefined;
    const socket = this.socket;
    this.socket = undefined;
    if (socket) {
      socket.onclose = null;
      socket.close();
      this.closed();
    }
    if (this.handlers.size === 0) {
      this.stopStatus?.();
      this.stopStatus = undefined;
    }
  }

  private wanted(): boolean {
    return this.handlers.size > 0 && this.options.wanted(this.options.status.record);
  }

  private closed(): void {
    for (const handlers of Array.from(this.handlers)) handlers.closed();
  }

  private async connect(): Promise<void> {
    this.connecting = true;
    let socket: WebSocket;
    try {
      socket = await this.options.open();
    } catch {
      this.connecting = false;
      this.retry();
      return;
    }
    this.connecting = false;
    if (!this.wanted() || this.socket) {
      socket.close();
      return;
    }
    this.socket = socket;
    socket.onmessage = (event) => {
      let message: unknown;
      try {
        message = JSON.parse(String(event.data));
      } catch {
        return;
      }
      const read = v.safeParse(v.record(v.string(), v.unknown()), message);
      if (!read.success) return;
      const record = read.output;
      this.options.received?.(record);
      for (const handlers of Array.from(this.handlers)) handlers.message(record);
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = undefined;
      this.closed();
      this.retry();
    };
  }

  private retry(): void {
    if (!this.wanted()) return;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.follow();
    }, RECONNECT_MS);
  }
}
