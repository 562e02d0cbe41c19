// The page is served from the program's embedded assets and has no server of its own: its
// reads of "/api/…" and its server-side actions go to the web app instead.

import { settings } from "../config/settings";
import { isSettingsPath, openAppLink } from "../links/app-link";

let accessToken: () => string | null | undefined = () => null;

// The session module tells these routes how to reach the current access token.
export function setAccessTokenSource(source: () => string | null | undefined): void {
  accessToken = source;
}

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

export function installReadRoute(): void {
  const pageFetch = window.fetch.bind(window);
  window.fetch = ((input: RequestInfo | URL, init?: RequestInit) => {
    const request = input instanceof Request ? input : undefined;
    const method = init?.method ?? request?.method ?? "GET";
    const target = readRoute(request ? request.url : String(input), method, location.href, settings.webAppUrl);
    if (!target) return pageFetch(input, init);
    const headers = new Headers(init?.headers ?? request?.headers);
    const token = accessToken();
    if (token) headers.set("Authorization", `Bearer ${token}`);
    return pageFetch(target, { headers, signal: init?.signal ?? request?.signal });
  }) as typeof fetch;
}

export const FILE_IN_FORM = "A file cannot be sent to the web from the app";

// Dates and form data have no JSON form of their own; these markers carry them both ways.
export function encodeAction(value: unknown): unknown {
  if (value instanceof Date) return { $date: value.toISOString() };
  if (typeof FormData !== "undefined" && value instanceof FormData) {
    const entries: [string, string][] = [];
    value.forEach((entry, name) => {
      if (typeof entry !== "string") throw new Error(FILE_IN_FORM);
      entries.push([name, entry]);
    });
    return { $formData: entries };
  }
  if (Array.isArray(value)) return value.map(encodeAction);
  if (value !== null && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, encodeAction(item)]));
  }
  return value;
}

export function decodeAction(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(decodeAction);
  if (value === null || typeof value !== "object") return value;
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record);
  if (keys.length === 1 && typeof record.$date === "string") return new Date(record.$date);
  if (keys.length === 1 && Array.isArray(record.$formData)) {
    const form = new FormData();
    for (const pair of record.$formData as unknown[]) {
      if (Array.isArray(pair) && typeof pair[0] === "string") form.append(pair[0], String(pair[1] ?? ""));
    }
    return form;
  }
  return Object.fromEntries(keys.map((key) => [key, decodeAction(record[key])]));
}

export async function callAction(module: string, name: string, args: unknown[], fetcher: typeof fetch = fetch): Promise<unknown> {
  const token = accessToken();
  if (!token) throw new Error("No active session");
  const body = JSON.stringify({ module, name, args: encodeAction(args) });
  const response = await fetcher(`${trimmed(settings.webAppUrl)}/api/desktop/action`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    body,
  });
  if (response.status === 404) {
    throw new Error(`This isn’t available in the desktop app yet (${name}) — use the web app.`);
  }
  let answer: Record<string, unknown> = {};
  try {
    answer = ((await response.json()) ?? {}) as Record<string, unknown>;
  } catch {
    answer = {};
  }
  if (!response.ok) {
    throw new Error(typeof answer.error === "string" && answer.error ? answer.error : `The request failed (${response.status})`);
  }
  if (typeof answer.redirect === "string" && redirectsToSettings(answer.redirect)) {
    openAppLink(answer.redirect);
    return undefined;
  }
  return decodeAction(answer.result);
}

function redirectsToSettings(link: string): boolean {
  try {
    const web = new URL(settings.webAppUrl);
    const url = new URL(link, web);
    return url.origin === web.origin && isSettingsPath(url.pathname);
  } catch {
    return false;
  }
}
