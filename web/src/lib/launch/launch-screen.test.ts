import { describe, expect, it } from "vitest";
import { startLaunchScreen } from ".";

function clock() {
  let now = 0;
  const frames: (() => void)[] = [];
  return {
    now: () => now,
    requestFrame: (callback: () => void) => frames.push(callback),
    // Runs the frames due, as the browser would at time `to`.
    advance(to: number) {
      now = to;
      frames.splice(0).forEach((frame) => frame());
    },
  };
}

describe("launch overlay", () => {
  it("covers the page, hidden from assistive technology and draggable, until it has left", () => {
    const c = clock();
    const screen = startLaunchScreen({ scheme: "dark", reducedMotion: false, now: c.now, requestFrame: c.requestFrame });
    const overlay = document.querySelector<HTMLElement>(".launch-screen")!;
    expect(overlay.getAttribute("aria-hidden")).toBe("true");
    expect(overlay.style.zIndex).toBe("2147483647");
    expect(overlay.hasAttribute("data-workers-drag-region")).toBe(true);
    expect(overlay.querySelector("svg")!.getAttribute("width")).toBe("168");
    c.advance(500);
    screen.ready();
    screen.ready();
    c.advance(600);
    c.advance(691);
    expect(overlay.style.pointerEvents).toBe("none");
    c.advance(1040);
    expect(overlay.isConnected).toBe(true);
    c.advance(1041);
    expect(overlay.isConnected).toBe(false);
  });

  it("with reduced motion draws the finished mark at once", () => {
    const c = clock();
    startLaunchScreen({ scheme: "light", reducedMotion: true, now: c.now, requestFrame: c.requestFrame });
    const lid = document.querySelector(".launch-screen path[fill='#00c7cb']")!;
    expect(lid.getAttribute("transform")).toBe("translate(0 0)");
    c.advance(8000);
    c.advance(8249);
    expect(document.querySelector(".launch-screen")).not.toBeNull();
    c.advance(8250);
    expect(document.querySelector(".launch-screen")).toBeNull();
  });
});
