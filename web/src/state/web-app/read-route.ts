// The page is served from the program's embedded assets and has no server of its own: its
// reads of "/api/…" go to the web app instead, with the window's session.

import { sessionStore } from "../session";
import { settings } from "../../config/settings";
import { API_TIMEOUT_MS, ApiError } from "../hosted-api";

const trimmed = (base: string) => base.replace(/\/+$/, "");

// Answers the web app's address for a read of the page's own "/api/…", or undefined.
export function readRoute(requestUrl: string, method: string, pageUrl: string, webAppUrl: string): string | undefined {
  if (method.toUpperCase() !== "GET") return undefined;
  let url: URL;
  try {
    url = new URL(requestUrl, pageUrl);
  } catch {
    return undefined;
  }
  const page = new URL(pageUrl);
  if (url.protocol !== page.protocol || url.host !== page.host || !url.pathname.startsWith("/api/")) return undefined;
  return `${trimmed(webAppUrl)}/api/desktop/read/${url.pathname.slice("/api/".length)}${url.search}`;
}

// Every window, at start. The token is read at each request: the session refreshes it while
// the page lives.
export function installReadRoute(): void {
  const pageFetch = window.fetch.bind(window);
  window.fetch = ((input: RequestInfo | URL, init?: RequestInit) => {
    const request = input instanceof Request ? input : undefined;
    const method = init?.method ?? request?.method ?? "GET";
    const target = readRoute(input instanceof Request ? input.url : input instanceof URL ? input.href : input, method, location.href, settings.webAppUrl);
    if (!target) return pageFetch(input, init);
    const headers = new Headers(init?.headers ?? request?.headers);
    const token = sessionStore.state.session?.access_token;
    if (token) headers.set("Authorization", `Bearer ${token}`);
    return pageFetch(target, { headers, signal: init?.signal ?? request?.signal });
  });
}

// A server read of the interface: a GET of the page's own "/api/…", which the route above
// sends to the web app.
export async function serverRead(path: `/api/${string}`): Promise<unknown> {
  const response = await fetch(path, { headers: { accept: "application/json" }, signal: AbortSignal.timeout(API_TIMEOUT_MS) });
  if (!response.ok) throw new ApiError(path, response.status);
  return response.json();
}
