// Deep links reach the page two ways: the shell's "workers://deep-link" event, and the link
// the shell keeps until someone takes it (so the link that launched the program is not lost
// because it was announced before this page listened).

import { shellIpc, type ShellIpc, type Unlisten } from "./shell";

export type DeepLinkKind = "auth" | "navigation";
export type DeepLinkCallback = (link: string) => void;

export const DEEP_LINK_EVENT = "workers://deep-link";
const AUTH_PREFIX = "workers://auth/";

export function deepLinkKind(link: string): DeepLinkKind {
  return link.startsWith(AUTH_PREFIX) ? "auth" : "navigation";
}

export class DeepLinkRouter {
  private readonly callbacks: Record<DeepLinkKind, Set<DeepLinkCallback>> = { auth: new Set(), navigation: new Set() };
  private readonly pending: Partial<Record<DeepLinkKind, string>> = {};
  private subscription: Promise<void> | undefined;
  private stopListening: Unlisten = () => {};

  constructor(private readonly ipc: () => ShellIpc | undefined = shellIpc) {}

  onDeepLink(kind: DeepLinkKind, callback: DeepLinkCallback): Unlisten {
    const ipc = this.ipc();
    if (!ipc) return () => {};
    void this.subscribe(ipc);
    this.callbacks[kind].add(callback);
    const held = this.pending[kind];
    if (held !== undefined) {
      delete this.pending[kind];
      callback(held);
    }
    return () => {
      this.callbacks[kind].delete(callback);
    };
  }

  // A kind nobody listens to keeps only its newest link, for the first callback to come.
  route(link: string): void {
    const kind = deepLinkKind(link);
    const callbacks = this.callbacks[kind];
    if (callbacks.size === 0) {
      this.pending[kind] = link;
      return;
    }
    for (const callback of Array.from(callbacks)) {
      try {
        callback(link);
      } catch (error) {
        console.error("[workers] deep-link handler failed:", error);
      }
    }
  }

  // The page's router lives as long as the page; others (in tests) end here.
  close(): void {
    this.stopListening();
  }

  // Once per page, shared by every caller.
  subscribe(ipc: ShellIpc): Promise<void> {
    this.subscription ??= this.startSubscription(ipc);
    return this.subscription;
  }

  private async startSubscription(ipc: ShellIpc): Promise<void> {
    // A link announced while the first take is on its way is also what that take answers:
    // it is routed by the event and not a second time.
    let announced: Set<string> | undefined = new Set();
    this.stopListening = ipc.listen(DEEP_LINK_EVENT, (payload) => {
      ipc.invoke("take_pending_deep_link").catch(() => undefined);
      if (typeof payload !== "string") return;
      announced?.add(payload);
      this.route(payload);
    });
    let held: unknown = null;
    try {
      held = await ipc.invoke("take_pending_deep_link");
    } catch (error) {
      console.error("[workers] the pending deep link could not be read:", error);
    }
    const seen = announced;
    announced = undefined;
    if (typeof held === "string" && held !== "" && !seen.has(held)) this.route(held);
  }
}

const pageRouter = new DeepLinkRouter();

export function onDeepLink(kind: DeepLinkKind, callback: DeepLinkCallback): Unlisten {
  return pageRouter.onDeepLink(kind, callback);
}

// ---- What a navigation link asks the main workspace to do. ----

export type NavigationAction =
  | { type: "switch-workspace"; workspaceId: string }
  | { type: "open-worker"; workerId: string }
  | { type: "open-channel"; channelId: string }
  | { type: "open-drive-item"; kind: string; itemId: string }
  | { type: "open-place"; place: "assistant" | "home" | "drive" }
  | { type: "open-floating-settings" };

export interface NavigationContext {
  workspaceIds: readonly string[];
  currentWorkspaceId: string | null;
}

const ID = "([0-9A-Fa-f-]{36})";
const WORKER = new RegExp(`^workers://worker/${ID}`);
const CHANNEL = new RegExp(`^workers://channel/${ID}`);
const DRIVE = new RegExp(`^workers://drive/([A-Za-z]+)/${ID}`);
const PLACE = /^workers:\/\/place\/(assistant|home|drive)\b/;
const FLOATING_SETTINGS = /^workers:\/\/settings\/floating\b/;

function queryParameter(link: string, name: string): string | null {
  const start = link.indexOf("?");
  if (start < 0) return null;
  const end = link.indexOf("#", start);
  return new URLSearchParams(link.slice(start + 1, end < 0 ? undefined : end)).get(name);
}

// Each test applies on its own, in this order; a link may ask for several things at once.
export function navigationActions(link: string, context: NavigationContext): NavigationAction[] {
  const actions: NavigationAction[] = [];
  const org = queryParameter(link, "org");
  if (org && org !== context.currentWorkspaceId && context.workspaceIds.includes(org)) {
    actions.push({ type: "switch-workspace", workspaceId: org });
  }
  let m: RegExpExecArray | null;
  if ((m = WORKER.exec(link))) actions.push({ type: "open-worker", workerId: m[1]! });
  if ((m = CHANNEL.exec(link))) actions.push({ type: "open-channel", channelId: m[1]! });
  if ((m = DRIVE.exec(link))) actions.push({ type: "open-drive-item", kind: m[1]!, itemId: m[2]! });
  if ((m = PLACE.exec(link))) actions.push({ type: "open-place", place: m[1] as "assistant" | "home" | "drive" });
  if (FLOATING_SETTINGS.test(link)) actions.push({ type: "open-floating-settings" });
  return actions;
}
