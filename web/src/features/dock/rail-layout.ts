// The rail's card laid out in fixed rows, and the height the page reports from them. The
// shell sizes the dock window by that height, so the card, its rows and the pins' name line
// all take their sizes from here: a card shorter than its window would leave a strip that
// shows black without a compositor and takes clicks with one.

import type { DockSize, FloatingSettings } from "../../state/floating-client";

const AVATAR: Record<DockSize, number> = { small: 32, medium: 40, large: 52 };
const PIN_PADDING = 4;
const NAME_LINE = 14;
const RAIL_PADDING = 12;
const DRAG_ROW = 32;
const PINS_GAP = 12;
const MORE_ROW = 48;

export interface RailLayout {
  // CSS custom properties and sizes set on the rail element.
  style: string;
  // The card's height in CSS pixels as these rows make it: the height the page reports.
  height: number;
}

function layout(rows: number[], extra: Record<string, string> = {}): RailLayout {
  const height = rows.reduce((sum, row) => sum + row, 2 * RAIL_PADDING);
  const props = {
    "--rail-padding": `${RAIL_PADDING}px`,
    "--rail-rows": rows.map((row) => `${row}px`).join(" "),
    "--rail-height": `${height}px`,
    ...extra,
  };
  return { style: Object.entries(props).map(([k, v]) => `${k}: ${v}`).join("; "), height };
}

export function pinsRailLayout(pinCount: number, settings: Pick<FloatingSettings, "size" | "showNames">): RailLayout {
  const avatar = AVATAR[settings.size] ?? AVATAR.medium;
  const pin = avatar + 2 * PIN_PADDING + (settings.showNames ? NAME_LINE : 0);
  return layout([DRAG_ROW, 2 * PINS_GAP + pinCount * pin, MORE_ROW], {
    "--avatar": `${avatar}px`,
    "--pin-row": `${pin}px`,
    "--pin-padding": `${PIN_PADDING}px`,
    "--pins-gap": `${PINS_GAP}px`,
    "--name-line": `${NAME_LINE}px`,
  });
}

// The locked rail and the rail that says why there is nothing to pin: their middle takes
// what the drag handle and the "More" button leave of the height they report.
export function statedRailLayout(height: number): RailLayout {
  return layout([DRAG_ROW, height - 2 * RAIL_PADDING - DRAG_ROW - MORE_ROW, MORE_ROW]);
}

// Magnify on hover: the pin under the pointer grows, its neighbours a little, and the pins
// beside it step aside just enough that no avatar, name or badge covers another. All of it
// happens inside the height the rail reports (the window must not jump), in the gaps
// between the pins and at the ends of the pins' row, and the grown avatar stays narrower
// than the rail of its size.
const HOVER_SCALE: Record<DockSize, number> = { small: 1.5, medium: 1.4, large: 1.3 };
const NEIGHBOUR_SCALE = 1.15;
// The least room left between two pins' faces (avatar with its name) as they move.
const LIFT_GAP = 2;

export interface PinLift {
  scale: number;
  // How far the pin's face moves along the rail, in CSS pixels (down is positive).
  shift: number;
  // How far the grown avatar reaches past its own box at top and bottom: its name moves down
  // and its badge up by this much, so both stay clear of it.
  grow: number;
}

// Every pin at rest when `hovered` is no pin's index.
export function pinLifts(count: number, hovered: number, size: DockSize): PinLift[] {
  const avatar = AVATAR[size] ?? AVATAR.medium;
  const hover = HOVER_SCALE[size] ?? HOVER_SCALE.medium;
  const none = hovered < 0 || hovered >= count;
  const lifts = Array.from({ length: count }, (_, i): PinLift => {
    const distance = none ? Infinity : Math.abs(i - hovered);
    const scale = distance === 0 ? hover : distance === 1 ? NEIGHBOUR_SCALE : 1;
    return { scale, shift: 0, grow: ((scale - 1) * avatar) / 2 };
  });
  if (none) return lifts;
  // Two faces stand 2 × PIN_PADDING apart at rest; each grown face eats into that from its side.
  const needed = (a: PinLift, b: PinLift) => a.grow + b.grow + LIFT_GAP - 2 * PIN_PADDING;
  for (let i = hovered + 1; i < count; i++) lifts[i]!.shift = Math.max(0, lifts[i - 1]!.shift + needed(lifts[i - 1]!, lifts[i]!));
  for (let i = hovered - 1; i >= 0; i--) lifts[i]!.shift = Math.min(0, lifts[i + 1]!.shift - needed(lifts[i]!, lifts[i + 1]!));
  return lifts;
}
