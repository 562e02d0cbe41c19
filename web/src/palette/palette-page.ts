// The palette window: a search field over places, workers and conversations. Choosing an
// entry brings the main window to it; the shell hides the palette.

import { desktopBridge, type ShowMainTarget } from "../bridge/desktop-bridge";
import { onPaletteShown } from "../bridge/events";
import { isLocked, onWorkspaceView, workspaceView, type WorkspaceView } from "../workspace/view";

export const PALETTE_TEXTS = {
  placeholder: "Jump to a worker, conversation, or place…",
  empty: "Nothing matches that.",
  move: "to move",
  open: "to open",
  close: "to close",
  closedToo: "Works even when Tavix is closed",
  updateTitle: "Update Tavix first",
  updateBody: "Open the main window to install the update.",
  signInTitle: "Sign in to Tavix first",
  signInBody: "Open the main window to finish signing in.",
  openMain: "Open Tavix",
  loading: "Loading",
} as const;

export interface PaletteEntry {
  group: "Places" | "Workers" | "People" | "Channels";
  label: string;
  target: ShowMainTarget;
}

export function paletteEntries(view: WorkspaceView): PaletteEntry[] {
  const entries: PaletteEntry[] = [
    { group: "Places", label: "New Assistant chat", target: { place: "assistant" } },
    { group: "Places", label: "Home", target: { place: "home" } },
    { group: "Places", label: "Drive", target: { place: "drive" } },
  ];
  for (const worker of view.workers) entries.push({ group: "Workers", label: worker.name, target: { workerId: worker.id } });
  for (const c of view.conversations) {
    if (c.kind === "direct" || c.kind === "group") entries.push({ group: "People", label: c.label, target: { channelId: c.id } });
  }
  for (const c of view.conversations) {
    if (c.kind === "channel") entries.push({ group: "Channels", label: c.label, target: { channelId: c.id } });
  }
  return entries;
}

// Every word of the query has to appear in the label, in any case.
export function filterEntries(entries: readonly PaletteEntry[], query: string): PaletteEntry[] {
  const words = query.toLocaleLowerCase().split(/\s+/).filter(Boolean);
  return entries.filter((entry) => {
    const label = entry.label.toLocaleLowerCase();
    return words.every((word) => label.includes(word));
  });
}

const hide = () => void desktopBridge.hidePalette().catch(() => undefined);

export function choose(target?: ShowMainTarget): void {
  void desktopBridge.showMain(target).catch(() => undefined);
  hide();
}

export function renderPalettePage(root: HTMLElement): () => void {
  document.documentElement.classList.add("transparent-window");
  let query = "";
  let selected = 0;
  let field: HTMLInputElement | null = null;

  function render(): void {
    const view = workspaceView();
    if (view.status === "loading" && !view.updateRequired) return renderSpinner();
    if (isLocked(view)) return renderCard(view);
    const card = document.createElement("div");
    card.className = "surface palette";
    field = document.createElement("input");
    field.type = "search";
    field.className = "palette-field";
    field.placeholder = PALETTE_TEXTS.placeholder;
    field.setAttribute("aria-label", PALETTE_TEXTS.placeholder);
    field.setAttribute("role", "combobox");
    field.setAttribute("aria-controls", "palette-results");
    field.setAttribute("aria-expanded", "true");
    field.value = query;
    const results = document.createElement("div");
    results.id = "palette-results";
    results.className = "palette-results";
    results.setAttribute("role", "listbox");
    field.addEventListener("input", () => {
      query = field!.value;
      selected = 0;
      fill(results, view);
    });
    field.addEventListener("keydown", (event) => {
      const shown = filterEntries(paletteEntries(view), query);
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        if (shown.length === 0) return;
        selected = (selected + (event.key === "ArrowDown" ? 1 : shown.length - 1)) % shown.length;
        fill(results, view);
      } else if (event.key === "Enter") {
        const entry = shown[selected];
        if (entry) choose(entry.target);
      }
    });
    fill(results, view);
    card.append(field, results, footer());
    root.replaceChildren(card);
  }

  function fill(results: HTMLElement, view: WorkspaceView): void {
    const shown = filterEntries(paletteEntries(view), query);
    selected = Math.min(selected, Math.max(shown.length - 1, 0));
    results.replaceChildren();
    if (shown.length === 0) {
      const empty = document.createElement("p");
      empty.className = "palette-empty";
      empty.textContent = PALETTE_TEXTS.empty;
      results.append(empty);
      field?.removeAttribute("aria-activedescendant");
      return;
    }
    let group = "";
    shown.forEach((entry, index) => {
      if (entry.group !== group) {
        group = entry.group;
        const heading = document.createElement("div");
        heading.className = "palette-group";
        heading.setAttribute("role", "presentation");
        heading.textContent = group;
        results.append(heading);
      }
      const option = document.createElement("div");
      option.id = `palette-option-${index}`;
      option.className = "palette-option";
      option.setAttribute("role", "option");
      option.setAttribute("aria-selected", String(index === selected));
      option.textContent = entry.label;
      option.addEventListener("mousedown", (event) => event.preventDefault());
      option.addEventListener("click", () => choose(entry.target));
      results.append(option);
    });
    field?.setAttribute("aria-activedescendant", `palette-option-${selected}`);
    results.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: "nearest" });
  }

  function footer(): HTMLElement {
    const foot = document.createElement("footer");
    foot.className = "palette-footer";
    const hint = (keys: string, text: string) => {
      const span = document.createElement("span");
      const kbd = document.createElement("kbd");
      kbd.textContent = keys;
      span.append(kbd, ` ${text}`);
      return span;
    };
    const line = document.createElement("span");
    line.className = "palette-closed-too";
    line.textContent = PALETTE_TEXTS.closedToo;
    foot.append(hint("↑↓", PALETTE_TEXTS.move), hint("Enter", PALETTE_TEXTS.open), hint("Esc", PALETTE_TEXTS.close), line);
    return foot;
  }

  function renderSpinner(): void {
    field = null;
    const card = document.createElement("div");
    card.className = "surface palette palette-card";
    card.setAttribute("role", "status");
    card.setAttribute("aria-label", PALETTE_TEXTS.loading);
    const wheel = document.createElement("div");
    wheel.className = "spinner";
    card.append(wheel);
    root.replaceChildren(card);
  }

  function renderCard(view: WorkspaceView): void {
    field = null;
    const card = document.createElement("div");
    card.className = "surface palette palette-card";
    const title = document.createElement("h1");
    const body = document.createElement("p");
    title.textContent = view.updateRequired ? PALETTE_TEXTS.updateTitle : PALETTE_TEXTS.signInTitle;
    body.textContent = view.updateRequired ? PALETTE_TEXTS.updateBody : PALETTE_TEXTS.signInBody;
    const open = document.createElement("button");
    open.type = "button";
    open.textContent = PALETTE_TEXTS.openMain;
    open.addEventListener("click", () => choose());
    card.append(title, body, open);
    root.replaceChildren(card);
    open.focus();
  }

  // Each showing starts from an empty search.
  const reset = () => {
    query = "";
    selected = 0;
    requestAnimationFrame(() => {
      render();
      field?.focus();
    });
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      hide();
    }
  };
  document.addEventListener("keydown", onKey);
  window.addEventListener("focus", reset);
  const stops = [onPaletteShown(reset), onWorkspaceView(() => {
      const focused = field !== null && document.activeElement === field;
      render();
      if (focused) field?.focus();
    }),
  ];
  render();
  (field as HTMLInputElement | null)?.focus();
  return () => {
    for (const stop of stops) stop();
    document.removeEventListener("keydown", onKey);
    window.removeEventListener("focus", reset);
  };
}
