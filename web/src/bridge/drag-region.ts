// Elements marked data-workers-drag-region move the window when pressed, like a title bar:
// the whole subtree moves it, except controls and [data-no-drag]. A region marked "self" is
// a background: only a press on the element itself moves the window, so its content can
// still be selected and used.

import { invoke, isDesktopShell } from "./shell";

export function installDragRegions(target: Document = document): void {
  if (!isDesktopShell()) return;
  target.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest("[data-workers-drag-region]");
    if (!region) return;
    if (region.getAttribute("data-workers-drag-region") === "self" && region !== event.target) return;
    if (event.target.closest("button, a, input, select, textarea, [data-no-drag]")) return;
    invoke("plugin:window|start_dragging").catch(() => undefined);
  });
}
