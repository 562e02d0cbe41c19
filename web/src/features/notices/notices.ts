// The main window's desktop notices of the workspace it shows: new in-app notifications and
// incoming calls, read from the hosted API (docs/services.md) while the workspace is shown.

import * as v from "valibot";
import { listOf, nonEmptyText, optionalText, readOutside } from "../../outside/read";
import { sessionStore } from "../../state/session";
import { reloadWorkspaceFeed } from "../../state/workspace/feed";
import { apiJson, orgPath } from "../../state/hosted-api";
import { workspaceView } from "../../state/workspace/view";
import { focusedConversation } from "../../state/focused-conversation";
import { notifyIncomingCall, notifyMessage } from "./notifications";

export const NOTICE_POLL_MS = 15_000;

const text = (value: unknown): string | undefined => (typeof value === "string" && value.length > 0 ? value : undefined);
const CALLER = v.looseObject({ name: optionalText, email: optionalText });
const NOTICE = v.looseObject({ id: nonEmptyText });
type Notice = v.InferOutput<typeof NOTICE>;
const records = (answer: unknown, key: string): Notice[] =>
  readOutside("hosted-api", `the ${key}`, v.looseObject({ [key]: listOf(NOTICE) }), answer)[key] ?? [];

// One list of the hosted API, announced from its second read on: what the first read finds
// was there before the user looked, and an id is announced once at most.
function watcher(announce: (fresh: Notice[]) => void): (items: Notice[]) => void {
  let seen: Set<string> | undefined;
  return (items) => {
    if (!seen) {
      seen = new Set(items.map((item) => item.id));
      return;
    }
    const known = seen;
    const fresh = items.filter((item) => !known.has(item.id));
    for (const item of fresh) known.add(item.id);
    if (fresh.length > 0) announce(fresh);
  };
}

function labelOf(conversationId: unknown): string | undefined {
  return workspaceView().conversations.find((c) => c.id === conversationId)?.label;
}

// Runs while the main window shows workspace `orgId`; the answer stops it.
export function startWorkspaceNotices(orgId: string): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const current = () => !stopped && workspaceView().workspaceId === orgId;

  const notifications = watcher((fresh) => {
    // The unread counts, and with them the badge, follow at once.
    reloadWorkspaceFeed();
    if (!current()) return;
    // The list comes newest first; the desktop shows them in the order they came.
    for (const item of [...fresh].reverse()) {
      const conversationId = text(item.conversationId);
      if (!conversationId) continue;
      void notifyMessage(
        {
          conversationId,
          conversationLabel: labelOf(item.conversationId) ?? "New message",
          workspaceId: orgId,
          text: text(item.text) ?? null,
        },
        { workspaceId: workspaceView().workspaceId, focusedConversationId: focusedConversation() },
      );
    }
  });

  const calls = watcher((fresh) => {
    if (!current()) return;
    for (const item of fresh) {
      const caller = v.safeParse(CALLER, item.caller);
      void notifyIncomingCall({
        id: item.id,
        callerName: (caller.success && caller.output.name) || null,
        callerEmail: (caller.success && caller.output.email) || null,
        conversationLabel: labelOf(item.conversationId) ?? null,
        video: item.video === true,
      });
    }
  });

  const read = async (rest: string, key: string, take: (items: Notice[]) => void, token: string) => {
    try {
      const items = records(await apiJson(orgPath(orgId, rest), token), key);
      if (!stopped) take(items);
    } catch (error) {
      if (!stopped) console.error(`[workers] ${key} not read:`, error);
    }
  };

  const poll = async () => {
    const token = sessionStore.state.session?.access_token;
    if (token) await Promise.all([read("/notifications", "notifications", notifications, token), read("/calls", "calls", calls, token)]);
    if (!stopped) timer = setTimeout(() => void poll(), NOTICE_POLL_MS);
  };
  void poll();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
