// Elements marked data-workers-drag-region move the window when pressed, like a title bar.

import { invoke, isDesktopShell } from "./shell";

export function installDragRegions(target: Document = document): void {
  if (!isDesktopShell()) return;
  target.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest("[data-workers-drag-region]")) return;
    if (event.target.closest("button, a, input, select, textarea, [data-no-drag]")) return;
    invoke("plugin:window|start_dragging").catch(() => undefined);
  });
}
