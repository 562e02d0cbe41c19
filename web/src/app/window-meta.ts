// What every screen of a window shares: its role and platform on the document, its title,
// and in the main window a record of the navigation links it was handed, kept for
// assistive technology and automation until the workspace acts on them itself.

import { onDeepLink } from "../bridge/deep-links";
import { platformName } from "../bridge/platform";
import { t } from "../strings";
import { windowLabel, windowRole } from "../window-role";
import { h } from "./dom";

export function installWindowMeta(): void {
  const role = windowRole();
  const label = windowLabel();
  document.documentElement.dataset.windowRole = role;
  document.documentElement.dataset.platform = platformName;
  document.title = label === "main" ? t("app.name") : `${t("app.name")} (${label})`;
  if (role !== "main") return;
  const list = h("ul", { id: "deep-links", "aria-label": "Links opened", "aria-live": "polite" });
  onDeepLink("navigation", (link) => list.append(h("li", {}, link)));
  document.body.append(h("div", { class: "visually-hidden" }, h("p", { id: "window-label" }, `${label} window`), list));
}
