// What each window runs beside its own pages: the update client, the read route, and in
// the main window the update banner, the required-update page and link handling.

import { html, render } from "lit-html";
import { onWakePause } from "../bridge/events";
import { followSignedIn, handleWakePause } from "../features/wake-word/pause";
import { sessionStore } from "../state/session";
import { reportBadge } from "../features/notices/badge";
import { isDesktopShell } from "../bridge/shell";
import { installLinkHandling } from "../state/web-app/open-on-web";
import { installReadRoute } from "../state/web-app/read-route";
import { installToasts } from "../ui/toasts";
import { requiredUpdatePage, updateBanner } from "../features/updates/views";
import { updateStore } from "../features/updates/store";
import { onWorkspaceView, updateWorkspaceView, workspaceView } from "../state/workspace/view";

export function startWindowServices(): void {
  installToasts();
  installReadRoute();
  const store = updateStore();
  store.subscribe((snapshot) => {
    if (workspaceView().updateRequired !== snapshot.policy.required) updateWorkspaceView({ updateRequired: snapshot.policy.required });
  });
  store.start();
}

// The main window's page sits under the banner; a required update takes the window over.
// The page's element is made once and only hidden, so the workspace under a required update
// keeps its state (and its focus) for when the update is no longer required.
export function mountMainSurfaces(root: HTMLElement, renderPage: (target: HTMLElement) => void): void {
  if (isDesktopShell()) installLinkHandling();
  onWakePause(handleWakePause);
  followSignedIn(sessionStore);
  onWorkspaceView((view) => reportBadge(view.conversations));
  const page = document.createElement("div");
  page.id = "main-page";
  root.classList.add("main-surfaces");
  root.replaceChildren();
  const store = updateStore();
  let pageRendered = false;
  store.subscribe((snapshot) => {
    const takeOver = snapshot.policy.required;
    page.hidden = takeOver;
    render(
      html`<div id="update-banner" ?hidden=${takeOver}>${takeOver ? null : updateBanner(snapshot, store)}</div>
        ${page}
        <div id="required-update" ?hidden=${!takeOver}>${takeOver ? requiredUpdatePage(snapshot, store) : null}</div>`,
      root,
    );
    if (!pageRendered) {
      pageRendered = true;
      renderPage(page);
    }
  });
}
