// Builds the overlay's SVG once and moves it frame by frame.

import { BLADES, CENTRE, EYE, LID, LID_COLOUR, LID_DEPTH, MARK_PIXELS, MARK_UNITS, OUTLINE_WIDTH, SHEEN_FROM, SHEEN_TO, SHEEN_WIDTH, bladeAngle } from "./mark";
import type { ExitFrame, MarkFrame } from "./timeline";

const SVG = "http://www.w3.org/2000/svg";

function el<K extends keyof SVGElementTagNameMap>(name: K, attrs: Record<string, string | number>): SVGElementTagNameMap[K] {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  return node;
}

export interface MarkView {
  svg: SVGSVGElement;
  draw(frame: MarkFrame, exit: ExitFrame): void;
}

export function buildMark(idPrefix: string): MarkView {
  const svg = el("svg", {
    viewBox: `0 0 ${MARK_UNITS} ${MARK_UNITS}`,
    width: MARK_PIXELS,
    height: MARK_PIXELS,
    "aria-hidden": "true",
    focusable: "false",
  });
  svg.style.overflow = "visible";
  const defs = el("defs", {});
  const eyeClipId = `${idPrefix}-eye`;
  const eyeClip = el("clipPath", { id: eyeClipId });
  eyeClip.append(el("path", { d: EYE }));
  defs.append(eyeClip);

  const zoom = el("g", {});
  const ink = el("g", { fill: "none", stroke: "var(--launch-ink)" });
  const outlines: SVGPathElement[] = [];
  const fills: SVGPathElement[] = [];
  BLADES.forEach((blade, k) => {
    const clipId = `${idPrefix}-blade-${k}`;
    const clip = el("clipPath", { id: clipId });
    clip.append(el("path", { d: blade.d }));
    defs.append(clip);
    const turn = el("g", { transform: `rotate(${bladeAngle(k)} ${CENTRE} ${CENTRE})` });
    // The ring is the blade's own outline stroked ever wider and clipped to the blade,
    // so it thickens inwards until the blade is solid.
    const fill = el("path", { d: blade.d, "clip-path": `url(#${clipId})`, "stroke-width": 0 });
    const outline = el("path", {
      d: blade.d,
      pathLength: 1,
      "stroke-dasharray": "1 1",
      "stroke-dashoffset": 1,
      "stroke-width": OUTLINE_WIDTH,
      "stroke-linejoin": "round",
    });
    turn.append(fill, outline);
    ink.append(turn);
    outlines.push(outline);
    fills.push(fill);
  });

  const eye = el("g", { "clip-path": `url(#${eyeClipId})` });
  const lid = el("path", { d: LID, fill: LID_COLOUR });
  const sheen = el("rect", {
    x: -SHEEN_WIDTH / 2,
    y: CENTRE - 200,
    width: SHEEN_WIDTH,
    height: 400,
    fill: "#ffffff",
    opacity: 0,
  });
  eye.append(lid, sheen);
  const eyeOutline = el("path", {
    d: EYE,
    fill: "none",
    stroke: "var(--launch-ink)",
    "stroke-width": OUTLINE_WIDTH,
    pathLength: 1,
    "stroke-dasharray": "1 1",
    "stroke-dashoffset": 1,
  });
  zoom.append(ink, eye, eyeOutline);
  svg.append(defs, zoom);

  const about = (scale: number) =>
    `translate(${CENTRE} ${CENTRE}) scale(${scale}) translate(${-CENTRE} ${-CENTRE})`;

  return {
    svg,
    draw(frame, exit) {
      frame.strokes.forEach((stroke, k) => {
        outlines[k]!.setAttribute("stroke-dashoffset", String(1 - stroke.outline));
        outlines[k]!.setAttribute("opacity", String(stroke.outlineOpacity));
        fills[k]!.setAttribute("stroke-width", String(BLADES[k]!.ring * stroke.fill));
      });
      eyeOutline.setAttribute("stroke-dashoffset", String(1 - frame.eyeOutline));
      eyeOutline.setAttribute("opacity", String(frame.eyeOpacity));
      lid.setAttribute("transform", `translate(0 ${-LID_DEPTH * (1 - frame.lidDrop)})`);
      const x = SHEEN_FROM + (SHEEN_TO - SHEEN_FROM) * frame.sheen;
      sheen.setAttribute("transform", `translate(${x} 0) rotate(24 0 ${CENTRE})`);
      sheen.setAttribute("opacity", String(frame.sheen > 0 && frame.sheen < 1 ? 0.6 * Math.sin(Math.PI * frame.sheen) : 0));
      zoom.setAttribute("transform", about(frame.scale * exit.zoom));
      ink.setAttribute("transform", about(exit.inkScale));
    },
  };
}
