// The main chunk: loaded by the entry module once the start-up has its settings, it sets
// up the window's surface and renders the interface.

import { renderWithBoundary } from "./app/error-boundary";
import { renderFirstScreen } from "./app/first-screen";
import { startWindowScreens } from "./app/screens";
import { installToasts } from "./app/toast";
import { launchReady } from "./launch-ready";
import { loadStrings, t } from "./strings";
import { windowRole } from "./window-role";

export async function startInterface(): Promise<void> {
  const role = windowRole();
  if (role === "floating") document.documentElement.dataset.surface = "floating";
  await loadStrings();
  installToasts();
  const root = document.getElementById("root");
  if (!root) throw new Error("the page has no root element");
  await renderWithBoundary(
    root,
    (target) => {
      startWindowScreens(target, {
        // The dock and palette pages and the update screens draw themselves here.
        renderOther: (surface) => renderFirstScreen(surface),
        updateRequired: () => false,
        ready: () => {
          if (role === "main") launchReady();
        },
      });
    },
    { title: t("boundary.title"), reload: t("boundary.reload") },
  );
}
