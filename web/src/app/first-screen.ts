// The screen each window opens on until its own pages take over.

import { onDeepLink } from "../bridge/deep-links";
import { isDesktopShell } from "../bridge/shell";
import { platformName } from "../bridge/platform";
import { t } from "../strings";
import { isConversationSurface, windowLabel, windowRole } from "../window-role";

// Every window says which it is, whichever page it then shows.
export function markWindow(): void {
  const label = windowLabel();
  document.documentElement.dataset.windowRole = windowRole();
  document.documentElement.dataset.platform = platformName;
  document.title = label === "main" ? t("app.name") : `${t("app.name")} (${label})`;
}

export function renderFirstScreen(root: HTMLElement): void {
  const role = windowRole();
  const label = windowLabel();
  markWindow();

  const box = document.createElement("main");
  box.className = role === "main" ? "page-message" : "surface";
  const heading = document.createElement("h1");
  const line = document.createElement("p");
  line.id = "window-label";
  line.textContent = `${label} window`;
  if (role === "main") {
    heading.textContent = t("home.title");
    const body = document.createElement("p");
    body.textContent = t("home.body");
    box.append(heading, body, line, linkList());
  } else {
    heading.textContent =
      role === "palette" ? t("palette.placeholder") : isConversationSurface() ? t("floating-chat.title") : t("floating.title");
    box.append(heading, line);
  }
  box.dataset.shell = isDesktopShell() ? "desktop" : "web";
  root.replaceChildren(box);
}

// Until the workspace's own handlers exist, the main window lists the links it was opened
// with, so a link reaches a visible place exactly once.
function linkList(): HTMLElement {
  const list = document.createElement("ul");
  list.id = "deep-links";
  list.setAttribute("aria-live", "polite");
  list.className = "deep-links";
  const add = (link: string) => {
    const item = document.createElement("li");
    item.textContent = link;
    list.append(item);
  };
  onDeepLink("navigation", add);
  onDeepLink("auth", add);
  return list;
}
