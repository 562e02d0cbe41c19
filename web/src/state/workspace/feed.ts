// Keeps the workspace view, which the dock, the palette and the badge read, in step with this
// window's session and current workspace: who is signed in, which workspace, and that
// workspace's workers and conversations from the hosted API. Every window runs its own feed;
// they agree because they share the session and the current workspace through storage.

import { currentWorkspace, onWorkspaceChange } from "../auth/storage";
import { settings } from "../../config/settings";
import {
  updateWorkspaceView,
  workspaceView,
  type ConversationKind,
  type ConversationView,
  type SessionStatus,
  type WorkerView,
} from "./view";
import type { SessionState, SessionStore } from "../session";
import { ApiError, apiJson, orgPath } from "../hosted-api";
import { forceSessionRefresh } from "../auth/client";
import { loadWorkspaces, type Workspace } from "./workspaces";
import * as v from "valibot";
import { technicalText } from "../../outside/outside-error";
import { count, flag, listOf, nonEmptyText, optionalText, readOutside } from "../../outside/read";

// Unread counts and who needs the user change while nothing else does.
export const WORKSPACE_REFRESH_MS = 60_000;
const KINDS: readonly ConversationKind[] = ["worker", "direct", "group", "channel"];

export function viewStatus(state: SessionState): SessionStatus {
  if (state.loading) return "loading";
  if (!state.session) return "signed-out";
  return state.secondFactor === "none" ? "ready" : "second-factor";
}

const worker = v.pipe(
  v.looseObject({
    id: nonEmptyText,
    name: optionalText,
    role: optionalText,
    needsUser: flag,
    unread: count,
    listening: flag,
    working: flag,
  }),
  v.transform(({ id, name, role, needsUser, unread, listening, working }): WorkerView => ({
    id,
    name: name ?? id,
    role,
    needsUser,
    unread,
    listening,
    working,
  })),
);

const conversation = v.pipe(
  v.looseObject({
    id: nonEmptyText,
    label: optionalText,
    name: optionalText,
    kind: v.fallback(v.picklist(KINDS), "channel"),
    workerId: optionalText,
    unread: count,
    muted: flag,
  }),
  v.transform(({ id, label, name, kind, workerId, unread, muted }): ConversationView => ({
    id,
    label: label ?? name ?? id,
    kind,
    workerId,
    unread,
    muted,
  })),
);

// The API answers with a bare list or with the list under its name.
const WORKERS = v.union([listOf(worker), v.pipe(v.looseObject({ workers: listOf(worker) }), v.transform((a) => a.workers))]);
const CONVERSATIONS = v.union([
  listOf(conversation),
  v.pipe(v.looseObject({ conversations: listOf(conversation) }), v.transform((a) => a.conversations)),
]);

// The API's lists, kept to the fields the surfaces use; entries without an id are dropped.
export function readWorkers(answer: unknown): WorkerView[] {
  return readOutside("hosted-api", "the workers", WORKERS, answer);
}

export function readConversations(answer: unknown): ConversationView[] {
  return readOutside("hosted-api", "the conversations", CONVERSATIONS, answer);
}

export interface WorkspaceContent {
  // All of the user's workspaces: the main window's picker and the links that switch.
  workspaces: Workspace[];
  workspaceId: string | null;
  workers: WorkerView[];
  conversations: ConversationView[];
}

export async function loadWorkspaceContent(accessToken: string, base = settings.apiBaseUrl): Promise<WorkspaceContent> {
  const workspaces = await loadWorkspaces(accessToken, base);
  const workspaceId = currentWorkspace(workspaces.map((w) => w.id));
  if (workspaceId === null) return { workspaces, workspaceId, workers: [], conversations: [] };
  const [workers, conversations] = await Promise.all([
    apiJson(orgPath(workspaceId, "/workers"), accessToken, {}, base).then(readWorkers),
    apiJson(orgPath(workspaceId, "/conversations"), accessToken, {}, base).then(readConversations),
  ]);
  return { workspaces, workspaceId, workers, conversations };
}

let reloadFeed: (() => void) | undefined;
let known: Workspace[] = [];

// The user's workspaces as the last load found them (empty until one succeeds).
export function knownWorkspaces(): readonly Workspace[] {
  return known;
}

// "Try again" after a failed load, and anything that knows the lists changed. A window that
// shows the failure shows the load again while it runs.
export function reloadWorkspaceFeed(): void {
  if (!reloadFeed) return;
  if (workspaceView().workspaces === "failed") updateWorkspaceView({ workspaces: "loading", workspacesError: null });
  reloadFeed();
}

// The hosted API refused the access token itself (not the request, not the network).
const refusedSession = (error: unknown) => error instanceof ApiError && error.status === 401;

export function startWorkspaceFeed(
  store: SessionStore,
  load: (accessToken: string) => Promise<WorkspaceContent> = loadWorkspaceContent,
  forceRefresh: () => Promise<{ access_token: string } | null> = forceSessionRefresh,
): () => void {
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Who is signed in and in what state, as the last round saw it: a refreshed token alone
  // starts no round (the next one reads it), so a refresh never cuts a load short.
  let seen = "";
  const sessionKey = () => `${viewStatus(store.state)} ${store.state.session?.user.id ?? ""}`;
  // A refused access token gets one forced refresh and one repeat of the load; refused
  // again, the session is no longer valid, and nothing more is asked until the user tries
  // again or the session changes.
  const loadRefreshing = async (accessToken: string, run: number): Promise<WorkspaceContent> => {
    try {
      return await load(accessToken);
    } catch (error) {
      if (!refusedSession(error) || run !== generation) throw error;
      const fresh = await forceRefresh().catch(() => null);
      if (!fresh || run !== generation) throw error;
      return await load(fresh.access_token);
    }
  };
  const refresh = () => {
    const run = ++generation;
    clearTimeout(timer);
    seen = sessionKey();
    const state = store.state;
    const status = viewStatus(state);
    const userId = state.session?.user.id ?? null;
    if (status !== "ready" || !state.session) {
      known = [];
      updateWorkspaceView({ status, userId, workspaceId: null, workers: [], conversations: [], workspaces: "loading", workspacesError: null, workspacesRefused: false });
      return;
    }
    // Another user's lists are not this one's, not even for a moment.
    if (workspaceView().userId !== userId) {
      known = [];
      updateWorkspaceView({ workspaceId: null, workers: [], conversations: [], workspaces: "loading", workspacesError: null, workspacesRefused: false });
    }
    updateWorkspaceView({ status, userId });
    let refused = false;
    loadRefreshing(state.session.access_token, run).then(
      (content) => {
        if (run !== generation) return;
        const { workspaces, ...lists } = content;
        known = workspaces;
        updateWorkspaceView({ ...lists, workspaces: content.workspaceId === null ? "empty" : "ready", workspacesError: null, workspacesRefused: false });
      },
      (error: unknown) => {
        console.error("[workers] workspace content not loaded:", error);
        refused = refusedSession(error);
        // Lists already shown stay as they were and the next round tries again; with none
        // yet, the window says the load failed.
        if (run === generation && workspaceView().workspaces !== "ready") {
          updateWorkspaceView({ workspaces: "failed", workspacesError: technicalText(error), workspacesRefused: refused });
        }
      },
    ).finally(() => {
      if (run === generation && !refused) timer = setTimeout(refresh, WORKSPACE_REFRESH_MS);
    });
  };
  const onSession = () => {
    if (sessionKey() !== seen) refresh();
  };
  const stops = [store.subscribe(onSession), onWorkspaceChange(refresh)];
  reloadFeed = refresh;
  refresh();
  return () => {
    if (reloadFeed === refresh) reloadFeed = undefined;
    generation++;
    clearTimeout(timer);
    for (const stop of stops) stop();
  };
}
