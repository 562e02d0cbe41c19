// The product mark: eight ink blades around an eye whose teal lid drops into place.
// Drawn on a 720-unit square; the blades point outwards from the centre.

export const MARK_UNITS = 720;
export const MARK_PIXELS = 168;
export const LID_COLOUR = "#00c7cb";
// 1.2 CSS pixels, in drawing units.
export const OUTLINE_WIDTH = (1.2 * MARK_UNITS) / MARK_PIXELS;

const C = MARK_UNITS / 2;

interface Blade {
  d: string;
  // The width the filling ring reaches: twice the blade's widest half, so it closes up.
  ring: number;
}

// A tapered blade pointing up from the centre, then turned into place. Long and short
// blades alternate, and each leans a little so the ring reads as turning.
function blade(k: number): Blade {
  const long = k % 2 === 0;
  const inner = long ? 212 : 196; // distance of the blade's base from the centre
  const outer = long ? 338 : 300; // distance of its tip
  const base = long ? 25 : 21; // half-width at the base
  const tip = long ? 11 : 9; // half-width at the tip
  const lean = 10;
  const yb = C - inner;
  const yt = C - outer;
  const d = [
    `M ${C - base} ${yb}`,
    `C ${C - base} ${yb - 40} ${C - tip + lean} ${yt + 50} ${C - tip + lean} ${yt + tip}`,
    `A ${tip} ${tip} 0 0 1 ${C + tip + lean} ${yt + tip}`,
    `C ${C + tip + lean} ${yt + 50} ${C + base} ${yb - 40} ${C + base} ${yb}`,
    `A ${base} ${base} 0 0 1 ${C - base} ${yb}`,
    "Z",
  ].join(" ");
  return { d, ring: 2 * base + 4 };
}

export const BLADES: readonly Blade[] = Array.from({ length: 8 }, (_, k) => blade(k));
export const bladeAngle = (k: number) => k * 45;

export const EYE = `M ${C - 150} ${C} Q ${C} ${C - 120} ${C + 150} ${C} Q ${C} ${C + 120} ${C - 150} ${C} Z`;
// The lid at rest covers the eye down to just below its middle, with a soft lower edge.
export const LID = `M ${C - 170} ${C + 8} Q ${C} ${C + 40} ${C + 170} ${C + 8} L ${C + 170} ${C - 140} L ${C - 170} ${C - 140} Z`;
export const LID_DEPTH = 110;
export const SHEEN_WIDTH = 46;
export const SHEEN_FROM = C - 220;
export const SHEEN_TO = C + 220;
export const CENTRE = C;
