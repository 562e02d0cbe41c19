// The palette and the dock read the session and the current workspace from the workspace
// view; this keeps that view in step with the window's session store.

import { currentWorkspace, onWorkspaceChange } from "../auth/storage";
import { updateWorkspaceView, type SessionStatus } from "../workspace/view";
import type { SessionState, SessionStore } from "./session";
import type { Workspace } from "./workspaces";

export function sessionStatus(state: SessionState): SessionStatus {
  if (state.loading) return "loading";
  if (!state.session) return "signed-out";
  if (state.secondFactor !== "none") return "second-factor";
  return "ready";
}

// `load` reads the user's workspaces when this window has to find the current one itself
// (the main window's workspace screen does that for its own window).
export function followSessionInView(
  store: SessionStore,
  load?: (accessToken: string) => Promise<Workspace[]>,
): () => void {
  let loadedFor: string | null = null;
  let ids: string[] = [];
  const follow = (state: SessionState) => {
    const status = sessionStatus(state);
    const userId = state.session?.user.id ?? null;
    if (userId !== loadedFor) {
      loadedFor = null;
      ids = [];
    }
    updateWorkspaceView({ status, userId, ...(userId === null ? { workspaceId: null, workers: [], conversations: [] } : {}) });
    if (!load || status !== "ready" || !state.session || loadedFor === userId) return;
    loadedFor = userId;
    const token = state.session.access_token;
    load(token).then(
      (workspaces) => {
        if (loadedFor !== userId) return;
        ids = workspaces.map((w) => w.id);
        updateWorkspaceView({ workspaceId: currentWorkspace(ids) });
      },
      (error: unknown) => {
        // The palette's places and the dock's way to the main window still work; the next
        // session change tries again.
        console.error("[workers] workspaces not loaded:", error);
        if (loadedFor === userId) loadedFor = null;
      },
    );
  };
  const stopStore = store.subscribe(follow);
  const stopOrg = onWorkspaceChange(() => {
    if (ids.length > 0) updateWorkspaceView({ workspaceId: currentWorkspace(ids) });
  });
  follow(store.state);
  return () => {
    stopStore();
    stopOrg();
  };
}
