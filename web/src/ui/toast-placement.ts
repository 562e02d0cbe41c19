// Toasts stand in the window's lower corner, over whatever is there. The boxes the user writes
// in, with their Send and the buttons beside them, must stay within reach: where a toast would
// cover one, the toasts rise above it, and scroll among themselves when the room above is
// short.

const GAP = 12;
const TOP_MARGIN = 12;
// Below this the toasts keep their corner: a window that small has no room above the box.
const LEAST_ROOM = 96;

const kept = new Set<Element>();
let watcher: ResizeObserver | undefined;
let listening = false;

function region(): HTMLElement | null {
  return document.getElementById("toasts");
}

export function placeToasts(): void {
  const box = region();
  if (!box) return;
  box.style.removeProperty("bottom");
  box.style.removeProperty("max-height");
  box.style.removeProperty("overflow-y");
  if (box.childElementCount === 0) return;
  // A toast that opens its details grows: the room it has is measured again.
  watcher?.observe(box);
  const corner = box.getBoundingClientRect();
  // Raised above each box it would cover, until it covers none: a box lifted clear of may put
  // it over another just above (a notice over the box to write in).
  let bottom = corner.bottom;
  for (let lifted = true; lifted; ) {
    lifted = false;
    for (const element of kept) {
      if (!element.isConnected) continue;
      const clear = element.getBoundingClientRect();
      // Hidden (a place not shown), or beside the toasts rather than under them.
      if (clear.width === 0 || clear.height === 0) continue;
      if (clear.right <= corner.left || clear.left >= corner.right) continue;
      if (clear.bottom <= bottom - corner.height || clear.top >= bottom) continue;
      bottom = clear.top - GAP;
      lifted = true;
    }
  }
  if (bottom === corner.bottom) return;
  const room = bottom - TOP_MARGIN;
  if (room < LEAST_ROOM) return;
  box.style.bottom = `${Math.round(innerHeight - bottom)}px`;
  if (corner.height > room) {
    box.style.maxHeight = `${Math.floor(room)}px`;
    box.style.overflowY = "auto";
  }
}

function listen(): void {
  if (listening) return;
  listening = true;
  watcher = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(() => placeToasts());
  addEventListener("resize", placeToasts);
  // The page itself scrolls when a screen is taller than the window; its boxes move with it.
  document.addEventListener("scroll", placeToasts, { capture: true, passive: true });
}

// A ref for one element the toasts must keep clear of, made once per view that shows it: the
// element is kept from when it is drawn until it goes.
export function keepClearOfToasts(): (element: Element | undefined) => void {
  let held: Element | undefined;
  return (element) => {
    if (held === element) return;
    if (held) {
      kept.delete(held);
      watcher?.unobserve(held);
    }
    held = element;
    if (element) {
      listen();
      kept.add(element);
      // Told at once, and whenever it is shown, hidden or changes size.
      watcher?.observe(element);
    }
    // A view's element is handed over before the view is in the page.
    queueMicrotask(placeToasts);
  };
}
