import { updateWorkspaceView, type WorkspaceView } from "../workspace/view";

// The view as a page starts with it. It lives for the page's life, so a case that needs a
// fresh one sets it whole, once the screens of earlier cases have stopped listening.
const pageStart: WorkspaceView = {
  status: "loading",
  userId: null,
  workspaceId: null,
  workers: [],
  conversations: [],
  updateRequired: false,
  workspaces: "loading",
  workspacesError: null,
};

export function freshWorkspaceView(): void {
  updateWorkspaceView(pageStart);
}
