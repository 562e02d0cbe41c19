// What each window runs beside its own pages: the update client, the read route, and in
// the main window the update banner, the required-update page, link handling and the
// floating-workers settings.

import { onDeepLink } from "../bridge/deep-links";
import { onWakePause } from "../bridge/events";
import { handleWakePause } from "../files/wake-word";
import { reportBadge } from "../files/downloads";
import { isDesktopShell } from "../bridge/shell";
import { showFloatingSettings } from "../floating/settings-dialog";
import { installLinkHandling } from "../links/open-on-web";
import { installReadRoute } from "../server/routes";
import { installToasts } from "../ui/toasts";
import { requiredUpdatePage, updateBanner } from "../updates/views";
import { updateStore } from "../updates/store";
import { onWorkspaceView, updateWorkspaceView, workspaceView } from "../workspace/view";

export const FLOATING_SETTINGS_LINK = "workers://settings/floating";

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
export function mountMainSurfaces(root: HTMLElement, renderPage: (target: HTMLElement) => void): void {
  if (isDesktopShell()) installLinkHandling();
  onWakePause(handleWakePause);
  onWorkspaceView((view) => reportBadge(view.conversations));
  onDeepLink("navigation", (link) => {
    if (link.replace(/\/+$/, "") === FLOATING_SETTINGS_LINK) showFloatingSettings();
  });
  const banner = document.createElement("div");
  banner.id = "update-banner";
  const page = document.createElement("div");
  page.id = "main-page";
  const required = document.createElement("div");
  required.id = "required-update";
  root.classList.add("main-surfaces");
  root.replaceChildren(banner, page, required);
  renderPage(page);
  const store = updateStore();
  store.subscribe((snapshot) => {
    const takeOver = snapshot.policy.required;
    page.hidden = takeOver;
    banner.hidden = takeOver;
    required.hidden = !takeOver;
    required.replaceChildren(...(takeOver ? [requiredUpdatePage(snapshot, store)] : []));
    const bar = takeOver ? null : updateBanner(snapshot, store);
    banner.replaceChildren(...(bar ? [bar] : []));
  });
}
