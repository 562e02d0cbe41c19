// The main chunk: loaded by the entry module once the start-up has its settings, it sets
// up the window's surface and renders the interface.

import { renderWithBoundary } from "./app/error-boundary";
import { renderFirstScreen } from "./app/first-screen";
import { launchReady } from "./launch-ready";
import { loadStrings, t } from "./strings";
import { windowRole } from "./window-role";

export async function startInterface(): Promise<void> {
  const role = windowRole();
  if (role === "floating") document.documentElement.dataset.surface = "floating";
  await loadStrings();
  const root = document.getElementById("root");
  if (!root) throw new Error("the page has no root element");
  await renderWithBoundary(
    root,
    (target) => {
      renderFirstScreen(target);
      if (role === "main") launchReady();
    },
    { title: t("boundary.title"), reload: t("boundary.reload") },
  );
}
