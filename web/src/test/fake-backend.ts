// The local backend in unit tests: answers requests to 127.0.0.1:18751 by path and records
// them with their headers. Other requests fail, so nothing leaves the test.

import { vi } from "vitest";

export interface BackendCall {
  method: string;
  path: string;
  headers: Headers;
  body: string | null;
}

type Route = (call: BackendCall) => Response | Promise<Response> | unknown;

export class FakeBackend {
  readonly calls: BackendCall[] = [];
  private routes = new Map<string, Route>();
  private saved: typeof fetch | undefined;

  install(): this {
    this.saved = globalThis.fetch;
    globalThis.fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(String(input instanceof Request ? input.url : input));
      if (url.origin !== "http://127.0.0.1:18751") throw new TypeError(`unexpected request to ${url.href}`);
      const call: BackendCall = {
        method: (init?.method ?? "GET").toUpperCase(),
        path: url.pathname + url.search,
        headers: new Headers(init?.headers),
        body: typeof init?.body === "string" ? init.body : null,
      };
      this.calls.push(call);
      const route = this.routes.get(`${call.method} ${url.pathname}`);
      if (!route) return new Response("not found", { status: 404 });
      const answer = await route(call);
      return answer instanceof Response ? answer : json(200, answer);
    });
    return this;
  }

  uninstall(): void {
    if (this.saved) globalThis.fetch = this.saved;
  }

  on(route: string, handler: Route): this {
    this.routes.set(route, handler);
    return this;
  }

  reset(): void {
    this.calls.length = 0;
    this.routes.clear();
  }

  callsTo(route: string): BackendCall[] {
    const [method, path] = route.split(" ");
    return this.calls.filter((call) => call.method === method && call.path.split("?")[0] === path);
  }
}

export function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { "content-type": "application/json" } });
}
