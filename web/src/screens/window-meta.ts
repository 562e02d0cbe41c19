// What every screen of a window shares: its role and platform on the document, its title,
// and the window's name for assistive technology and automation.

import { platformName } from "../bridge/platform";
import { t } from "../strings";
import { windowLabel, windowRole } from "../window-role";

export function installWindowMeta(): void {
  const role = windowRole();
  const label = windowLabel();
  document.documentElement.dataset.windowRole = role;
  document.documentElement.dataset.platform = platformName;
  document.title = label === "main" ? t("app.name") : `${t("app.name")} (${label})`;
  if (role !== "main" || document.getElementById("window-label")) return;
  const name = document.createElement("p");
  name.id = "window-label";
  name.textContent = `${label} window`;
  const box = document.createElement("div");
  box.className = "visually-hidden";
  box.append(name);
  document.body.append(box);
}
