import { describe, expect, it } from "vitest";
import { EXIT_MS, READY_FALLBACK_MS, TIMELINE_MS, exitFrameAt, fillOrder, finishDurationMs, frameAt, launchStateAt } from "./timeline";

const ORDER = [1, 0, 2, 3, 4, 5, 6, 7];

describe("the mark's timeline", () => {
  it("starts blank and ends complete", () => {
    const start = frameAt(0, ORDER);
    expect(start.strokes.every((s) => s.outline === 0 && s.fill === 0)).toBe(true);
    expect(start).toMatchObject({ eyeOutline: 0, lidDrop: 0, sheen: 0, scale: 1 });
    const end = frameAt(TIMELINE_MS, ORDER);
    expect(end.strokes.every((s) => s.outline === 1 && s.fill === 1 && s.outlineOpacity === 0)).toBe(true);
    expect(end).toMatchObject({ eyeOutline: 1, eyeOpacity: 0, lidDrop: 1, sheen: 1 });
  });

  it.each([
    // [t, what, value]
    [35 * 3 - 1, (f: ReturnType<typeof frameAt>) => f.strokes[3]!.outline, 0],
    [35 * 3 + 380, (f: ReturnType<typeof frameAt>) => f.strokes[3]!.outline, 1],
    [35 * 3 + 190, (f: ReturnType<typeof frameAt>) => f.strokes[3]!.outline, 1 - 0.5 ** 3],
    [280, (f: ReturnType<typeof frameAt>) => f.eyeOutline, 0],
    [660, (f: ReturnType<typeof frameAt>) => f.eyeOutline, 1],
    // Slot 0 (stroke 1) fills 350..800; its outline fades in the second half.
    [350 + 225, (f: ReturnType<typeof frameAt>) => f.strokes[1]!.fill, 0.5],
    [350 + 225, (f: ReturnType<typeof frameAt>) => f.strokes[1]!.outlineOpacity, 1],
    [350 + 337.5, (f: ReturnType<typeof frameAt>) => f.strokes[1]!.outlineOpacity, 0.5],
    // Slot 7 (stroke 7) starts at 350 + 770.
    [1120, (f: ReturnType<typeof frameAt>) => f.strokes[7]!.fill, 0],
    [1570, (f: ReturnType<typeof frameAt>) => f.strokes[7]!.fill, 1],
    [1490, (f: ReturnType<typeof frameAt>) => f.lidDrop, 0],
    [1640, (f: ReturnType<typeof frameAt>) => f.lidDrop, 1 - 0.5 ** 5],
    [1640, (f: ReturnType<typeof frameAt>) => f.eyeOpacity, 0.5 ** 5],
    [1790, (f: ReturnType<typeof frameAt>) => f.sheen, 0],
    [1920, (f: ReturnType<typeof frameAt>) => f.sheen, 0.5],
    [2050, (f: ReturnType<typeof frameAt>) => f.sheen, 1],
    // Breathing starts at 90 % (1,899 ms) and peaks a quarter period later.
    [1899, (f: ReturnType<typeof frameAt>) => f.scale, 1],
    [1899 + 1000, (f: ReturnType<typeof frameAt>) => f.scale, 1.0075],
    [1899 + 3000, (f: ReturnType<typeof frameAt>) => f.scale, 0.9925],
  ])("at %d ms", (t, read, value) => {
    expect(read(frameAt(t, ORDER))).toBeCloseTo(value, 6);
  });

  it("fills stroke 0 or 1 first, stroke 7 last, and every stroke once", () => {
    const firsts = new Set<number>();
    let seed = 1;
    const random = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    for (let i = 0; i < 200; i++) {
      const order = fillOrder(random);
      firsts.add(order[0]!);
      expect(order[7]).toBe(7);
      expect([...order].sort()).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    }
    expect(firsts).toEqual(new Set([0, 1]));
    expect(fillOrder(() => 0.49)[0]).toBe(0);
    expect(fillOrder(() => 0.5)[0]).toBe(1);
  });
});

describe("the launch screen's phases", () => {
  it.each([
    [500, 191],
    [0, 250],
    [2000, 120],
    [1700, 120],
    [1000, 132],
  ])("ready at %d ms finishes the drawing in %d ms", (readyAt, ms) => {
    expect(finishDurationMs(readyAt)).toBe(ms);
  });

  it("ready at 500 ms: finishing for 191 ms, then a 350 ms exit, then removed", () => {
    expect(launchStateAt(499, 500, false)).toMatchObject({ phase: "drawing", timeline: 499 });
    expect(launchStateAt(500, 500, false)).toMatchObject({ phase: "finishing", timeline: 500 });
    expect(launchStateAt(690, 500, false).phase).toBe("finishing");
    expect(launchStateAt(691, 500, false)).toMatchObject({ phase: "exit", timeline: TIMELINE_MS, exit: 0 });
    expect(launchStateAt(691 + 175, 500, false).exit).toBeCloseTo(0.5);
    expect(launchStateAt(691 + EXIT_MS, 500, false).phase).toBe("removed");
  });

  it("ready after the timeline: the mark breathes until ready, then exits", () => {
    expect(launchStateAt(3000, 4000, false)).toMatchObject({ phase: "drawing", timeline: 3000 });
    expect(launchStateAt(4000, 4000, false)).toMatchObject({ phase: "exit", exit: 0 });
    expect(launchStateAt(4000 + EXIT_MS, 4000, false).phase).toBe("removed");
  });

  it("signals ready itself at 8,000 ms", () => {
    expect(launchStateAt(READY_FALLBACK_MS - 1, undefined, false).phase).toBe("drawing");
    expect(launchStateAt(READY_FALLBACK_MS, undefined, false).phase).toBe("exit");
    expect(launchStateAt(READY_FALLBACK_MS + EXIT_MS, undefined, false).phase).toBe("removed");
    expect(launchStateAt(READY_FALLBACK_MS, 9000, false).phase).toBe("exit");
  });

  it("with reduced motion shows the finished mark and fades out over 250 ms", () => {
    expect(launchStateAt(0, undefined, true)).toMatchObject({ phase: "drawing", timeline: TIMELINE_MS });
    expect(launchStateAt(600, 500, true)).toMatchObject({ phase: "exit", exit: 0.4 });
    expect(launchStateAt(750, 500, true).phase).toBe("removed");
    expect(exitFrameAt(0.4, true)).toEqual({ zoom: 1, inkScale: 1, cover: 0, opacity: 0.6 });
  });

  it.each([
    [0, { zoom: 1, inkScale: 1, cover: 0, opacity: 1 }],
    [0.8, { cover: 0.5, opacity: 1 }],
    [0.9, { cover: 1 }],
    [0.93, { opacity: 0.5 }],
    [1, { zoom: 15, inkScale: 5, cover: 1, opacity: 0 }],
  ])("exit at %d", (e, expected) => {
    const frame = exitFrameAt(e, false);
    for (const [key, value] of Object.entries(expected)) expect(frame[key as keyof typeof frame]).toBeCloseTo(value, 6);
  });
});
