// Keeps the backend's workspace the one the user looks at, and reads its conversations
// once it is.

import * as v from "valibot";
import { flag, listOf, nonEmptyText, readOutside } from "../../outside/read";
import { localFetch, localJson } from "./client";

export interface ConversationEntry {
  id: string;
  title: string;
  pinned: boolean;
  updatedAt: string;
}

const SYNC_TIMEOUT_MS = 30_000;
export const SYNC_VALID_MS = 300_000;
export const SYNC_ATTEMPTS = 4;

export async function syncWorkspace(orgId: string): Promise<string> {
  const current = await localJson("/api/tavix/organisations/current", v.looseObject({ active_org_id: v.optional(v.unknown()) }), {
    timeoutMs: SYNC_TIMEOUT_MS,
  });
  if (current.active_org_id === orgId) return orgId;
  const response = await localFetch("/api/tavix/organisations/switch", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ org_id: orgId }),
    timeoutMs: SYNC_TIMEOUT_MS,
  });
  if (!response.ok) throw new Error(`Workspace switch failed (${response.status})`);
  return orgId;
}

const CONVERSATION_ENTRY = v.pipe(
  v.looseObject({
    id: v.union([nonEmptyText, v.number()]),
    title: v.fallback(v.string(), ""),
    pinned: flag,
    updated_at: v.fallback(v.string(), ""),
  }),
  v.transform(({ id, title, pinned, updated_at }): ConversationEntry => ({ id: String(id), title, pinned, updatedAt: updated_at })),
);
const CONVERSATION_LIST = v.looseObject({ conversations: v.optional(listOf(CONVERSATION_ENTRY), []) });

export function conversationEntries(answer: unknown): ConversationEntry[] {
  const entries = readOutside("local-backend", "/conversations", CONVERSATION_LIST, answer).conversations;
  return entries.sort((a, b) =>
    a.pinned !== b.pinned ? (a.pinned ? -1 : 1) : a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0,
  );
}

export async function readConversations(): Promise<ConversationEntry[]> {
  const response = await localFetch("/conversations", { timeoutMs: 5_000 });
  if (!response.ok) throw new Error(`Conversations failed (${response.status})`);
  return conversationEntries(await response.json());
}

// One synchronisation per workspace, valid for five minutes, tried up to four times in all.
export class WorkspaceSync {
  private held: { orgId: string; at: number; result: Promise<string> } | undefined;

  constructor(private readonly sync: (orgId: string) => Promise<string> = syncWorkspace) {}

  // A change of user forgets what the last user's backend session had.
  clear(): void {
    this.held = undefined;
  }

  ensure(orgId: string): Promise<string> {
    const held = this.held;
    if (held && held.orgId === orgId && Date.now() - held.at < SYNC_VALID_MS) return held.result;
    const result = this.attempt(orgId, SYNC_ATTEMPTS);
    const entry = { orgId, at: Date.now(), result };
    this.held = entry;
    result.catch(() => {
      if (this.held === entry) this.held = undefined;
    });
    return result;
  }

  private async attempt(orgId: string, left: number): Promise<string> {
    try {
      return await this.sync(orgId);
    } catch (error) {
      if (left <= 1) throw error;
      return this.attempt(orgId, left - 1);
    }
  }
}
