// Every window says which it is, whichever page it then shows.

import { platformName } from "../bridge/platform";
import { t } from "../strings";
import { windowLabel, windowRole } from "../window-role";

export function markWindow(): void {
  const label = windowLabel();
  document.documentElement.dataset.windowRole = windowRole();
  document.documentElement.dataset.platform = platformName;
  document.title = label === "main" ? t("app.name") : `${t("app.name")} (${label})`;
}
