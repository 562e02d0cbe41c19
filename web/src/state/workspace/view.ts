// What the dock, the palette and the badge need to know of the signed-in workspace. The
// session and workspace pages fill it; these surfaces only read it and follow its changes.

export type SessionStatus = "loading" | "signed-out" | "second-factor" | "ready";

export interface WorkerView {
  id: string;
  name: string;
  role?: string;
  // Asks the user for something (an approval, an answer).
  needsUser?: boolean;
  unread?: number;
  listening?: boolean;
  working?: boolean;
}

// Where the signed-in user's list of workspaces stands: the palette and the dock show "No
// workspace yet" or the load failure from it, as the main window does.
export type WorkspacesState = "loading" | "ready" | "empty" | "failed";

export type ConversationKind = "worker" | "direct" | "group" | "channel";

export interface ConversationView {
  id: string;
  label: string;
  kind: ConversationKind;
  // A worker conversation's worker.
  workerId?: string;
  unread?: number;
  muted?: boolean;
}

export interface WorkspaceView {
  status: SessionStatus;
  userId: string | null;
  workspaceId: string | null;
  workers: WorkerView[];
  conversations: ConversationView[];
  updateRequired: boolean;
  workspaces: WorkspacesState;
  workspacesError: string | null;
  // The load failed because the hosted API refused the session itself: trying again will not
  // help, signing in again will.
  workspacesRefused?: boolean;
}

type Listener = (view: WorkspaceView) => void;

const initial: WorkspaceView = {
  status: "loading",
  userId: null,
  workspaceId: null,
  workers: [],
  conversations: [],
  updateRequired: false,
  workspaces: "loading",
  workspacesError: null,
};

let current: WorkspaceView = initial;
const listeners = new Set<Listener>();

export function workspaceView(): WorkspaceView {
  return current;
}

export function updateWorkspaceView(change: Partial<WorkspaceView>): void {
  current = { ...current, ...change };
  for (const listener of [...listeners]) listener(current);
}

export function onWorkspaceView(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The dock and the palette stand aside while any of these hold.
export function isLocked(view: WorkspaceView): boolean {
  return view.updateRequired || view.status !== "ready";
}
