// The launch animation as pure functions of time, so every frame can be reasoned about
// (and tested) without a clock. Times are milliseconds since the overlay was shown.

export const TIMELINE_MS = 2110;
export const STROKES = 8;
export const READY_FALLBACK_MS = 8000;
export const EXIT_MS = 350;
export const REDUCED_EXIT_MS = 250;
const FINISH_MIN_MS = 120;
const FINISH_SCALE_MS = 250;

const OUTLINE_STEP_MS = 35;
const OUTLINE_MS = 380;
const EYE_START_MS = 280;
const EYE_MS = 380;
const FILL_START_MS = 350;
const FILL_STEP_MS = 110;
const FILL_MS = 450;
const LID_START_MS = 1490;
const LID_MS = 300;
const SHEEN_START_MS = 1790;
const SHEEN_MS = 260;
const BREATH_FROM = 0.9;
const BREATH_AMPLITUDE = 0.0075;
const BREATH_PERIOD_MS = 4000;

const clamp01 = (x: number) => (x < 0 ? 0 : x > 1 ? 1 : x);
const span = (t: number, start: number, length: number) => clamp01((t - start) / length);

export const ease = {
  outCubic: (x: number) => 1 - (1 - x) ** 3,
  inOutQuad: (x: number) => (x < 0.5 ? 2 * x * x : 1 - (-2 * x + 2) ** 2 / 2),
  outQuint: (x: number) => 1 - (1 - x) ** 5,
  inOutSine: (x: number) => (1 - Math.cos(Math.PI * x)) / 2,
  outQuad: (x: number) => 1 - (1 - x) * (1 - x),
  inCubic: (x: number) => x * x * x,
};

// Which stroke fills in which slot: stroke 0 or 1 opens, stroke 7 closes, the rest shuffled.
export function fillOrder(random: () => number = Math.random): number[] {
  const first = random() < 0.5 ? 0 : 1;
  const middle = [0, 1, 2, 3, 4, 5, 6].filter((k) => k !== first);
  for (let i = middle.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [middle[i], middle[j]] = [middle[j]!, middle[i]!];
  }
  return [first, ...middle, 7];
}

export interface StrokeFrame {
  outline: number; // how much of the outline is drawn, 0..1
  outlineOpacity: number;
  fill: number; // how far the ring has thickened inwards, 0..1
}

export interface MarkFrame {
  strokes: StrokeFrame[];
  eyeOutline: number;
  eyeOpacity: number;
  lidDrop: number; // 0: above the eye by its depth; 1: in place
  sheen: number; // 0..1 across the lid
  scale: number; // the breathing of the finished mark
}

// `order[s]` is the stroke that fills in slot s.
export function frameAt(t: number, order: readonly number[]): MarkFrame {
  const slotOf = new Array<number>(STROKES);
  order.forEach((stroke, slot) => (slotOf[stroke] = slot));
  const strokes: StrokeFrame[] = [];
  for (let k = 0; k < STROKES; k++) {
    const fillLinear = span(t, FILL_START_MS + FILL_STEP_MS * slotOf[k]!, FILL_MS);
    strokes.push({
      outline: ease.outCubic(span(t, OUTLINE_STEP_MS * k, OUTLINE_MS)),
      outlineOpacity: 1 - clamp01((fillLinear - 0.5) * 2),
      fill: ease.inOutQuad(fillLinear),
    });
  }
  const lidDrop = ease.outQuint(span(t, LID_START_MS, LID_MS));
  const breathing = t - BREATH_FROM * TIMELINE_MS;
  return {
    strokes,
    eyeOutline: ease.outCubic(span(t, EYE_START_MS, EYE_MS)),
    eyeOpacity: 1 - lidDrop,
    lidDrop,
    sheen: ease.inOutSine(span(t, SHEEN_START_MS, SHEEN_MS)),
    scale: breathing > 0 ? 1 + BREATH_AMPLITUDE * Math.sin((2 * Math.PI * breathing) / BREATH_PERIOD_MS) : 1,
  };
}

// The drawing left when ready comes early runs out in proportion, never in under 120 ms.
export function finishDurationMs(readyAt: number): number {
  const p = clamp01(readyAt / TIMELINE_MS);
  return Math.max(FINISH_MIN_MS, Math.round((1 - p) * FINISH_SCALE_MS));
}

export type LaunchPhase = "drawing" | "finishing" | "exit" | "removed";

export interface LaunchState {
  phase: LaunchPhase;
  timeline: number; // where the mark's drawing stands, in timeline milliseconds
  exit: number; // progress of the exit, 0..1
}

// `readyAt` is when ready was first signalled (undefined: not yet); the fallback signals it
// at 8,000 ms regardless.
export function launchStateAt(t: number, readyAt: number | undefined, reducedMotion: boolean): LaunchState {
  const ready = Math.min(readyAt ?? Infinity, READY_FALLBACK_MS);
  if (reducedMotion) {
    if (t < ready) return { phase: "drawing", timeline: TIMELINE_MS, exit: 0 };
    const exit = (t - ready) / REDUCED_EXIT_MS;
    return exit >= 1
      ? { phase: "removed", timeline: TIMELINE_MS, exit: 1 }
      : { phase: "exit", timeline: TIMELINE_MS, exit };
  }
  if (t < ready) return { phase: "drawing", timeline: t, exit: 0 };
  let exitStart = ready;
  if (ready < TIMELINE_MS) {
    const duration = finishDurationMs(ready);
    exitStart = ready + duration;
    if (t < exitStart) {
      const p = ready / TIMELINE_MS;
      const progress = p + (1 - p) * ease.outQuad((t - ready) / duration);
      return { phase: "finishing", timeline: progress * TIMELINE_MS, exit: 0 };
    }
  }
  const exit = (t - exitStart) / EXIT_MS;
  const timeline = Math.max(t, TIMELINE_MS);
  return exit >= 1 ? { phase: "removed", timeline, exit: 1 } : { phase: "exit", timeline, exit };
}

export interface ExitFrame {
  zoom: number; // scale of the whole mark about the eye
  inkScale: number; // extra growth of the ink strokes, up to five-fold
  cover: number; // opacity of the background-coloured cover
  opacity: number; // opacity of the overlay
}

export function exitFrameAt(exit: number, reducedMotion: boolean): ExitFrame {
  const e = clamp01(exit);
  if (reducedMotion) return { zoom: 1, inkScale: 1, cover: 0, opacity: 1 - e };
  return {
    zoom: 1 + 14 * ease.inCubic(e),
    inkScale: 1 + 4 * ease.inCubic(e),
    cover: clamp01((e - 0.7) / 0.2),
    opacity: 1 - clamp01((e - 0.86) / 0.14),
  };
}
