// Pages that belong to the browser (sign-ins, the web app's own server pages) open there.
// Whoever asked for them gets a stand-in window that reads as closed once the user is back.

import { onWebNavigation } from "../../bridge/events";
import { openExternally } from "../../bridge/shell";
import { settings } from "../../config/settings";
import { isWebOnlyPath, openAppLink } from "./app-link";

export const STALE_RETURN_MS = 600_000;

interface PendingOpen {
  at: number;
  placeholders: Set<Placeholder>;
}

let pending: PendingOpen | undefined;
let leftWindow = false;
let reloadQueries: () => void = () => {};
const now = () => Date.now();

// The workspace hands over how to reload its cached queries when the user returns.
export function setQueryReloader(reload: () => void): void {
  reloadQueries = reload;
}

function resolve(pathOrUrl: string): string {
  return new URL(pathOrUrl, settings.webAppUrl).href;
}

export function openOnWeb(pathOrUrl: string, placeholder?: Placeholder): void {
  let url: string;
  try {
    url = resolve(pathOrUrl);
  } catch {
    return;
  }
  if (!pending) pending = { at: now(), placeholders: new Set() };
  pending.at = now();
  if (placeholder) pending.placeholders.add(placeholder);
  leftWindow = false;
  void openExternally(url).catch((error) => console.error("[workers] could not open on the web:", error));
}

function away(): void {
  if (pending) leftWindow = true;
}

function back(): void {
  if (!pending || !leftWindow) return;
  const { at, placeholders } = pending;
  pending = undefined;
  leftWindow = false;
  for (const placeholder of placeholders) placeholder.closed = true;
  if (now() - at <= STALE_RETURN_MS) reloadQueries();
}

// A window object with nothing behind it; its location opens in the browser.
export class Placeholder {
  closed = false;
  opener = null;
  readonly location: { href: string; assign(url: string): void; replace(url: string): void };

  constructor() {
    const go = (url: string) => openOnWeb(String(url), this);
    this.location = {
      get href() {
        return "about:blank";
      },
      set href(url: string) {
        go(url);
      },
      assign: go,
      replace: go,
    };
  }
  close(): void {}
  focus(): void {}
  blur(): void {}
  postMessage(): void {}
}

export function looksLikeSignIn(url: URL): boolean {
  const query = url.searchParams;
  if (query.has("client_id") || query.has("redirect_uri") || query.has("response_type")) return true;
  return /oauth|authori[sz]e|login|consent/i.test(url.pathname);
}

export function openWindow(target?: string | URL): Placeholder {
  const placeholder = new Placeholder();
  const text = target === undefined ? "" : String(target);
  if (text === "" || text === "about:blank") return placeholder;
  let url: URL;
  try {
    url = new URL(text, settings.webAppUrl);
  } catch {
    placeholder.closed = true;
    return placeholder;
  }
  if (looksLikeSignIn(url)) {
    openOnWeb(url.href, placeholder);
    return placeholder;
  }
  placeholder.closed = true;
  void openExternally(url.href).catch((error) => console.error("[workers] could not open link:", error));
  return placeholder;
}

// A click on a link to another web origin leaves the app for the browser.
export function externalClickTarget(event: MouseEvent, here: string = location.href): string | undefined {
  if (event.defaultPrevented || event.button !== 0) return undefined;
  const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
  if (!anchor) return undefined;
  let url: URL;
  try {
    url = new URL(anchor.getAttribute("href") ?? "", here);
  } catch {
    return undefined;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
  if (url.origin === new URL(here).origin) return undefined;
  return url.href;
}

export function routeWebNavigation(path: string): void {
  if (typeof path !== "string") return;
  if (isWebOnlyPath(path)) openOnWeb(path);
  else openAppLink(path);
}

let installed = false;

// Main window, inside the shell, once.
export function installLinkHandling(): void {
  if (installed) return;
  installed = true;
  window.open = ((url?: string | URL) => openWindow(url)) as unknown as typeof window.open;
  document.addEventListener(
    "click",
    (event) => {
      const target = externalClickTarget(event);
      if (!target) return;
      event.preventDefault();
      void openExternally(target).catch((error) => console.error("[workers] could not open link:", error));
    },
    true,
  );
  window.addEventListener("blur", away);
  window.addEventListener("focus", back);
  document.addEventListener("visibilitychange", () => (document.visibilityState === "hidden" ? away() : back()));
  onWebNavigation(routeWebNavigation);
}
