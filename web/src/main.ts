// The main chunk: loaded by the entry module once the start-up has its settings, it sets
// up the window's surface and renders the interface.

import "./screens/surfaces.css";
import { renderWithBoundary } from "./screens/error-boundary";
import { markWindow } from "./screens/first-screen";
import { startSession, startWindowScreens } from "./screens/window-screens";
import { mountMainSurfaces, startWindowServices } from "./screens/surfaces";
import { renderFloatingPage } from "./features/dock/dock-page";
import { renderPalettePage } from "./features/palette/palette-page";
import { launchReady } from "./launch-ready";
import { loadStrings, t } from "./strings";
import { startListening } from "./features/wake-word/listening";
import { windowRole } from "./window-role";

export async function startInterface(): Promise<void> {
  const role = windowRole();
  if (role === "floating") document.documentElement.dataset.surface = "floating";
  await loadStrings();
  const root = document.getElementById("root");
  if (!root) throw new Error("the page has no root element");
  markWindow();
  startWindowServices();
  if (role === "palette" || role === "floating") startSession();
  // The windows that show who is listening follow the wake word from the start.
  if (role === "main" || role === "floating") startListening();
  await renderWithBoundary(
    root,
    (target) => {
      if (role === "palette") renderPalettePage(target);
      else if (role === "floating") renderFloatingPage(target);
      else {
        // The workspace's screens follow the session; the update surfaces stand around them.
        mountMainSurfaces(target, (page) => startWindowScreens(page, { ready: () => launchReady() }));
      }
    },
    { title: t("boundary.title"), reload: t("boundary.reload") },
  );
}
