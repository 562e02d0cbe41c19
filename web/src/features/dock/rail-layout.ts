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
