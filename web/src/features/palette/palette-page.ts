// The palette window: a search field over places, workers and conversations. Choosing an
// entry brings the main window to it; the shell hides the palette.

import { html, nothing, render } from "lit-html";
import { createRef, ref } from "lit-html/directives/ref.js";
import { repeat } from "lit-html/directives/repeat.js";
import { desktopBridge, type ShowMainTarget } from "../../bridge/desktop-bridge";
import { onPaletteShown } from "../../bridge/events";
import { signOut } from "../../state/session";
import { reloadWorkspaceFeed } from "../../state/workspace/feed";
import { onWorkspaceView, workspaceView, type WorkspaceView } from "../../state/workspace/view";
import { failureDetail, WORKSPACES_FAILED } from "../../ui/failure";
import "./palette.css";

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
  noWorkspaceTitle: "No workspace yet",
  noWorkspaceBody: "Open the main Tavix window to set up your workspace.",
  failedTitle: WORKSPACES_FAILED.title,
  tryAgain: "Try again",
  signOut: "Sign out",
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

function choose(target?: ShowMainTarget): void {
  void desktopBridge.showMain(target).catch(() => undefined);
  hide();
}

// Which face the palette shows; the search's elements live as long as this stays "search".
type Face = "spinner" | "update" | "sign-in" | "no-workspace" | "failed" | "search";

function faceOf(view: WorkspaceView): Face {
  if (view.updateRequired) return "update";
  if (view.status === "loading") return "spinner";
  if (view.status !== "ready") return "sign-in";
  if (view.workspaces === "empty") return "no-workspace";
  if (view.workspaces === "failed") return "failed";
  return "search";
}

const entryKey = (entry: PaletteEntry) => `${entry.group}:${JSON.stringify(entry.target)}`;

export function renderPalettePage(root: HTMLElement): () => void {
  document.documentElement.classList.add("transparent-window");
  root.replaceChildren();
  let query = "";
  let selected = 0;
  let shownFace: Face | undefined;
  const field = createRef<HTMLInputElement>();

  const T = PALETTE_TEXTS;
  const card = (title: string, body: string, buttons: unknown, detail: unknown = nothing) => html`
    <div class="surface palette palette-card" role=${title === T.failedTitle ? "alert" : nothing}>
      <h1>${title}</h1>
      <p>${body}</p>
      ${detail}
      <div class="palette-card-actions">${buttons}</div>
    </div>
  `;
  const openMain = html`<button type="button" class="primary" @click=${() => choose()}>${T.openMain}</button>`;

  function search(view: WorkspaceView) {
    const shown = filterEntries(paletteEntries(view), query);
    selected = Math.min(selected, Math.max(shown.length - 1, 0));
    const rows: Array<{ key: string; heading?: string; entry?: PaletteEntry; index?: number }> = [];
    let group = "";
    shown.forEach((entry, index) => {
      if (entry.group !== group) {
        group = entry.group;
        rows.push({ key: `group:${group}`, heading: group });
      }
      rows.push({ key: entryKey(entry), entry, index });
    });
    const onKeydown = (event: KeyboardEvent) => {
      // Keys that finish an input method's composition are the method's, not the palette's.
      if (event.isComposing) return;
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        if (shown.length === 0) return;
        selected = (selected + (event.key === "ArrowDown" ? 1 : shown.length - 1)) % shown.length;
        draw();
      } else if (event.key === "Enter") {
        const entry = shown[selected];
        if (entry) choose(entry.target);
      }
    };
    const onInput = (event: Event) => {
      query = (event.target as HTMLInputElement).value;
      selected = 0;
      draw();
    };
    return html`
      <div class="surface palette">
        <input
          ${ref(field)}
          type="search"
          class="palette-field"
          placeholder=${T.placeholder}
          aria-label=${T.placeholder}
          role="combobox"
          aria-controls="palette-results"
          aria-expanded="true"
          aria-activedescendant=${shown.length > 0 ? `palette-option-${selected}` : nothing}
          @input=${onInput}
          @keydown=${onKeydown}
        />
        <div id="palette-results" class="palette-results" role="listbox">
          ${shown.length === 0
            ? html`<p class="palette-empty">${T.empty}</p>`
            : repeat(
                rows,
                (row) => row.key,
                (row) =>
                  row.heading !== undefined
                    ? html`<div class="palette-group" role="presentation">${row.heading}</div>`
                    : html`<div
                        id="palette-option-${row.index}"
                        class="palette-option"
                        role="option"
                        aria-selected=${String(row.index === selected)}
                        @mousedown=${(event: Event) => event.preventDefault()}
                        @click=${() => choose(row.entry!.target)}
                      >${row.entry!.label}</div>`,
              )}
        </div>
        <footer class="palette-footer">
          <span><kbd>↑↓</kbd> ${T.move}</span>
          <span><kbd>Enter</kbd> ${T.open}</span>
          <span><kbd>Esc</kbd> ${T.close}</span>
          <span class="palette-closed-too">${T.closedToo}</span>
        </footer>
      </div>
    `;
  }

  function template(face: Face, view: WorkspaceView) {
    switch (face) {
      case "spinner":
        return html`<div class="surface palette palette-card" role="status" aria-label=${T.loading}><div class="spinner"></div></div>`;
      case "update":
        return card(T.updateTitle, T.updateBody, openMain);
      case "sign-in":
        return card(T.signInTitle, T.signInBody, openMain);
      case "no-workspace":
        return card(T.noWorkspaceTitle, T.noWorkspaceBody, openMain);
      case "failed":
        return card(
          T.failedTitle,
          view.workspacesRefused ? WORKSPACES_FAILED.refusedSentence : WORKSPACES_FAILED.sentence,
          html`<button type="button" class="primary" @click=${() => reloadWorkspaceFeed()}>${T.tryAgain}</button>
            <button type="button" class="secondary" @click=${() => void signOut()}>${T.signOut}</button>`,
          failureDetail(view.workspacesError),
        );
      case "search":
        return search(view);
    }
  }

  function draw(): void {
    const view = workspaceView();
    const face = faceOf(view);
    render(template(face, view), root);
    // A new face takes the keyboard at its first control; the same face keeps whatever the
    // user is in, so an update of the lists never takes the caret or a composition away.
    if (face !== shownFace) {
      shownFace = face;
      (face === "search" ? field.value : root.querySelector<HTMLElement>("button"))?.focus();
    }
    if (face === "search") root.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: "nearest" });
  }

  // Each showing starts from an empty search.
  const reset = () => {
    query = "";
    selected = 0;
    if (field.value) field.value.value = "";
    requestAnimationFrame(() => {
      draw();
      (faceOf(workspaceView()) === "search" ? field.value : root.querySelector<HTMLElement>("button"))?.focus();
    });
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape" && !event.isComposing) {
      event.preventDefault();
      hide();
    }
  };
  document.addEventListener("keydown", onKey);
  window.addEventListener("focus", reset);
  const stops = [onPaletteShown(reset), onWorkspaceView(draw)];
  draw();
  return () => {
    for (const stop of stops) stop();
    document.removeEventListener("keydown", onKey);
    window.removeEventListener("focus", reset);
  };
}
