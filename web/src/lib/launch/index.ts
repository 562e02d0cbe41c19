// The launch screen of the main window: the mark draws itself over the page until the
// interface says it is ready, then the view zooms through the eye into the interface.

import { buildMark } from "./render";
import { exitFrameAt, fillOrder, frameAt, launchStateAt } from "./timeline";

export type LaunchScheme = "light" | "dark";

export interface LaunchScreen {
  ready(): void;
}

export interface LaunchOptions {
  scheme: LaunchScheme;
  reducedMotion?: boolean;
  parent?: HTMLElement;
  now?: () => number;
  requestFrame?: (callback: () => void) => unknown;
}

const COLOURS: Record<LaunchScheme, { background: string; ink: string }> = {
  dark: { background: "oklch(0.148 0.004 228.8)", ink: "oklch(0.987 0.002 197.1)" },
  light: { background: "oklch(1 0 0)", ink: "oklch(0.148 0.004 228.8)" },
};

export function startLaunchScreen(options: LaunchOptions): LaunchScreen {
  const now = options.now ?? (() => performance.now());
  const requestFrame = options.requestFrame ?? ((callback: () => void) => requestAnimationFrame(callback));
  const reducedMotion =
    options.reducedMotion ?? (typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches);
  const colours = COLOURS[options.scheme];

  const overlay = document.createElement("div");
  overlay.className = "launch-screen";
  overlay.setAttribute("aria-hidden", "true");
  overlay.dataset.workersDragRegion = "";
  overlay.style.cssText = [
    "position:fixed",
    "inset:0",
    "z-index:2147483647",
    "display:flex",
    "align-items:center",
    "justify-content:center",
    "overflow:hidden",
    `background:${colours.background}`,
    `--launch-background:${colours.background}`,
    `--launch-ink:${colours.ink}`,
  ].join(";");
  const mark = buildMark("launch-mark");
  const cover = document.createElement("div");
  cover.style.cssText = `position:absolute;inset:0;background:${colours.background};opacity:0;pointer-events:none`;
  overlay.append(mark.svg, cover);
  (options.parent ?? document.body).append(overlay);

  const order = fillOrder();
  const shownAt = now();
  let readyAt: number | undefined;
  let removed = false;

  const step = () => {
    if (removed) return;
    const t = now() - shownAt;
    const state = launchStateAt(t, readyAt, reducedMotion);
    if (state.phase === "removed") {
      removed = true;
      overlay.remove();
      return;
    }
    if (state.phase === "exit") overlay.style.pointerEvents = "none";
    const exit = exitFrameAt(state.exit, reducedMotion);
    mark.draw(frameAt(state.timeline, order), exit);
    cover.style.opacity = String(exit.cover);
    overlay.style.opacity = String(exit.opacity);
    requestFrame(step);
  };
  step();

  return {
    ready() {
      if (readyAt === undefined) readyAt = now() - shownAt;
    },
  };
}
