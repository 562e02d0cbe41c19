import { updateWorkspaceView, workspaceView } from "../state/workspace/view";

// The view as a page starts with it, taken when test support is first loaded, before any case
// has changed it. It lives for the page's life, so a case that needs a fresh one sets it
// whole, once the screens of earlier cases have stopped listening.
const pageStart = workspaceView();

export function freshWorkspaceView(): void {
  updateWorkspaceView(pageStart);
}
