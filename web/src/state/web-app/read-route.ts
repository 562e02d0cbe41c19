// The page is served from the program's embedded assets and has no server of its own: its
// reads of "/api/…" go to the web app instead, with the window's session.

import { sessionStore } from "../session";
import { settings } from "../../config/settings";
import { answerJson, API_TIMEOUT_MS, ApiError } from "../hosted-api";

const trimmed = (base: string) => base.replace(/\/+$/, "");

const READ_PREFIX = "/api/desktop/read/";

// The path as a web server may take it: with the escapes of ".", "/" and "\" undone, a
// backslash as a slash, and its dot segments resolved.
function asServerMayRead(path: string): string {
  const plain = path.replace(/%(2e|2f|5c)/gi, (escape) => String.fromCharCode(parseInt(escape.slice(1), 16))).replaceAll("\\", "/");
  const segments: string[] = [];
  for (const segment of plain.split("/").slice(1)) {
    if (segment === "..") segments.pop();
    if (segment !== ".." && segment !== ".") segments.push(segment);
  }
  // "/a/b/.." is the folder "/a/", as a URL resolves it.
  return `/${segments.join("/")}${/\/\.{1,2}$/.test(plain) ? "/" : ""}`;
}

const parsed = (text: string, base?: string): URL | undefined => {
  try {
    return new URL(text, base);
  } catch {
    return undefined;
  }
};

export type ReadTarget = { url: string } | { refused: string };

// Answers where a read of the page's own "/api/…" goes on the web app, or undefined when the
// request is not such a read. The session's token goes with it, so a read whose path would
// climb out of the read route (through "..", a backslash or their escapes) is refused rather
// than sent.
export function readRoute(requestUrl: string, method: string, pageUrl: string, webAppUrl: string): ReadTarget | undefined {
  if (method.toUpperCase() !== "GET") return undefined;
  const url = parsed(requestUrl, pageUrl);
  if (!url) return undefined;
  const page = new URL(pageUrl);
  if (url.protocol !== page.protocol || url.host !== page.host || !url.pathname.startsWith("/api/")) return undefined;
  const route = `${trimmed(webAppUrl)}${READ_PREFIX}`;
  const target = `${route}${url.pathname.slice("/api/".length)}${url.search}`;
  const routePath = parsed(route)?.pathname;
  const sentPath = parsed(target)?.pathname;
  if (!routePath || !sentPath || !asServerMayRead(sentPath).startsWith(routePath)) {
    return { refused: `The read of ${url.pathname} would leave the web app's ${READ_PREFIX} and was not sent` };
  }
  return { url: target };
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
    if ("refused" in target) return Promise.reject(new Error(target.refused));
    const headers = new Headers(init?.headers ?? request?.headers);
    const token = sessionStore.state.session?.access_token;
    if (token) headers.set("Authorization", `Bearer ${token}`);
    return pageFetch(target.url, { headers, signal: init?.signal ?? request?.signal });
  });
}

// A server read of the interface: a GET of the page's own "/api/…", which the route above
// sends to the web app.
export async function serverRead(path: `/api/${string}`): Promise<unknown> {
  const response = await fetch(path, { headers: { accept: "application/json" }, signal: AbortSignal.timeout(API_TIMEOUT_MS) });
  if (!response.ok) throw new ApiError(path, response.status);
  return answerJson(response, path);
}
