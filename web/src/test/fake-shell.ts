// A stand-in for the program in unit tests. It runs the real page bridge script against a
// fetch that answers the command endpoint, so the tests see exactly what goes over the wire.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";

export interface ShellCall {
  command: string;
  // The parsed JSON arguments, or the raw bytes of a raw call.
  args: unknown;
  headers: Record<string, string>;
}

type Handler = (call: ShellCall) => unknown;

// Thrown by a handler to answer the call with a rejection.
export class ShellRejection {
  constructor(readonly value: unknown) {}
}

const IPC = "ipc://localhost/";

// Run from web/ the script is beside it in the source tree; the build's test names it.
function bridgeScriptPath(): string {
  return process.env.WORKERS_BRIDGE_SCRIPT ?? resolve(process.cwd(), "../src/shell/gtk/bridge.js");
}

export class FakeShell {
  readonly calls: ShellCall[] = [];
  private handlers = new Map<string, Handler>();

  constructor(readonly label: string) {}

  // Installs `window.__WORKERS__` for the rest of this test file (the bridge makes it permanent).
  install(): this {
    const realFetch = window.fetch;
    window.fetch = ((input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input instanceof Request ? input.url : input);
      if (!url.startsWith(IPC)) return realFetch(input, init);
      return this.answer(decodeURIComponent(url.slice(IPC.length)), init ?? {});
    });
    const factory = (0, eval)(readFileSync(bridgeScriptPath(), "utf8")) as (config: object) => void;
    factory({ label: this.label, origin: window.location.origin, ipc: IPC });
    window.fetch = realFetch;
    return this;
  }

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  reset(): void {
    this.calls.length = 0;
    this.handlers.clear();
  }

  callsOf(command: string): ShellCall[] {
    return this.calls.filter((call) => call.command === command);
  }

  // What the program does when it pushes an event into the page.
  deliver(event: string, payload: unknown): void {
    void this.deliverAwaited(event, payload);
  }

  // The same, settling once the page's listeners are done with the event: what the program
  // waits for before it exits.
  deliverAwaited(event: string, payload: unknown): Promise<unknown> {
    const ipc = (window as unknown as { __WORKERS__: { __deliver(message: object): Promise<unknown> } }).__WORKERS__;
    return ipc.__deliver(JSON.parse(JSON.stringify({ event, payload })));
  }

  private async answer(command: string, init: RequestInit): Promise<Response> {
    const headers = Object.fromEntries(Object.entries((init.headers ?? {}) as Record<string, string>));
    const raw = headers["content-type"] !== "application/json";
    const body = init.body as string | ArrayBuffer | ArrayBufferView;
    const args = raw
      ? new Uint8Array(ArrayBuffer.isView(body) ? body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength) : (body as ArrayBuffer))
      : JSON.parse(body as string);
    const call = { command, args, headers };
    this.calls.push(call);
    if (command === "plugin:event|emit") {
      const { event, payload } = args as { event: string; payload: unknown };
      queueMicrotask(() => this.deliver(event, payload));
      return json(200, null);
    }
    const handler = this.handlers.get(command);
    if (!handler) return json(400, `command ${command} not found`);
    try {
      return json(200, (await handler(call)) ?? null);
    } catch (error) {
      if (error instanceof ShellRejection) return json(400, error.value);
      throw error;
    }
  }
}

function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { "content-type": "application/json" } });
}
