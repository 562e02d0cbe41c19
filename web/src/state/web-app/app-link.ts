// Links the interface follows: in-app places go to the main workspace's handlers, other
// web-app pages open in the browser, and links of a scheme of their own go to the system
// handler when the shell's open rule allows them.

import { openExternally } from "../../bridge/shell";
import { settings } from "../../config/settings";

export interface AppLinkHandlers {
  openWorker(workerId: string, category: string | null): void;
  openWorkerTasks(workerId: string): void;
  openConversation(channelId: string): void;
  openOverview(pathAndQuery: string): void;
  openSettings(pathQueryAndFragment: string): void;
}

let handlers: AppLinkHandlers | undefined;

// The main workspace registers its handlers once it can show these places.
export function registerAppLinkHandlers(next: AppLinkHandlers | undefined): void {
  handlers = next;
}

// The same rule the shell's open command enforces: anything else would only be refused there.
const SHELL_OPEN = /^((mailto:\w+)|(tel:\w+)|(https?:\/\/\w+)).+/;
const HAS_SCHEME = /^[A-Za-z0-9+.-]+:/;

const SLUG = "[^/?#]+";
const WORKER = new RegExp(`^/home/${SLUG}/overview/worker/([0-9A-Fa-f-]{36})(?:/([a-z-]+))?$`);
const WORKER_TASKS = new RegExp(`^/home/${SLUG}/app/ping/worker/([^/]+)/?$`);
const CONVERSATION = new RegExp(`^/home/${SLUG}/app/ping/id/([^/]+)$`);
const OVERVIEW = new RegExp(`^/home/${SLUG}/overview$`);
const SETTINGS = new RegExp(
  `^/home/${SLUG}/settings(?:/(?:` +
    [
      "personal/(?:profile|authentication|billing|notifications|internet|tavix-iam|accounts|connectors|integrations)",
      "org/(?:general|visual-identity|roles|templates|vibe-deployments|billing)",
      "org/members(?:/iam|/provisioning)?",
      "org/teams(?:/new|/id/[^/]+(?:/members)?)?",
      "org/shares(?:/(?:drive|prompts|reference-decks|actu-flows))?",
    ].join("|") +
    `))?/?$`,
);

export function isSettingsPath(path: string): boolean {
  return SETTINGS.test(path);
}

export type AppLinkRoute =
  | { kind: "external"; url: string }
  | { kind: "refused"; link: string }
  | { kind: "worker"; workerId: string; category: string | null }
  | { kind: "worker-tasks"; workerId: string }
  | { kind: "conversation"; channelId: string }
  | { kind: "overview"; pathAndQuery: string }
  | { kind: "settings"; path: string };

export function routeAppLink(link: string, webAppUrl: string, withHandlers: boolean): AppLinkRoute {
  if (HAS_SCHEME.test(link)) return SHELL_OPEN.test(link) ? { kind: "external", url: link } : { kind: "refused", link };
  let url: URL;
  try {
    url = new URL(link, webAppUrl);
  } catch {
    return { kind: "refused", link };
  }
  const path = url.pathname;
  if (withHandlers) {
    let m: RegExpExecArray | null;
    if ((m = WORKER.exec(path))) return { kind: "worker", workerId: m[1]!, category: m[2] ?? null };
    if ((m = WORKER_TASKS.exec(path))) return { kind: "worker-tasks", workerId: decodeURIComponent(m[1]!) };
    if ((m = CONVERSATION.exec(path))) return { kind: "conversation", channelId: decodeURIComponent(m[1]!) };
    if (OVERVIEW.test(path)) return { kind: "overview", pathAndQuery: path + url.search };
  }
  if (!withHandlers || !isSettingsPath(path)) {
    return { kind: "external", url: webAppUrl.replace(/\/+$/, "") + path + url.search + url.hash };
  }
  return { kind: "settings", path: path + url.search + url.hash };
}

export function openAppLink(link: string): void {
  const route = routeAppLink(link, settings.webAppUrl, handlers !== undefined);
  switch (route.kind) {
    case "external":
      void openExternally(route.url).catch((error) => console.error("[workers] could not open link:", error));
      return;
    case "refused":
      console.warn("[workers] link not opened: its scheme is not one the system opener takes");
      return;
    case "worker":
      return handlers?.openWorker(route.workerId, route.category);
    case "worker-tasks":
      return handlers?.openWorkerTasks(route.workerId);
    case "conversation":
      return handlers?.openConversation(route.channelId);
    case "overview":
      return handlers?.openOverview(route.pathAndQuery);
    case "settings":
      return handlers?.openSettings(route.path);
  }
}

// Paths of the web app's server side belong in the browser, where its session lives.
export function isWebOnlyPath(path: string): boolean {
  return /^\/(?:api|auth|oauth)(?=[/?#]|$)/.test(path);
}
