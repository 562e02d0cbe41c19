// The interface's toasts: short notes in a live region at the window's corner. A loading
// toast, and one that offers an action or a detail to read, stays until it is replaced,
// acted on or closed; the others leave by themselves. Every toast has a close button, and at
// most a few show at once: the oldest that can leave makes room.

import { html, render } from "lit-html";
import { repeat } from "lit-html/directives/repeat.js";
import { setErrorToastPresenter } from "../bridge/toast";
import { failureDetail } from "./failure";

export type ToastKind = "info" | "success" | "error" | "loading";

export interface ToastOptions {
  description?: string;
  // The technical text behind a failure, folded away under the title.
  detail?: string;
  action?: { label: string; run: () => void };
  // The toast this one takes the place of.
  id?: number;
}

interface Shown {
  id: number;
  kind: ToastKind;
  title: string;
  options: ToastOptions;
  timer?: ReturnType<typeof setTimeout>;
}

// Enough for a note and its follow-ups; more would cover the window's corner.
export const MAX_TOASTS = 3;
const CLOSE_LABEL = "Dismiss";

let nextId = 1;
const shown: Shown[] = [];

function region(): HTMLElement {
  let box = document.getElementById("toasts");
  if (!box) {
    box = document.createElement("section");
    box.id = "toasts";
    box.className = "toasts";
    box.setAttribute("aria-live", "polite");
    document.body.append(box);
  }
  return box;
}

// A toast that takes another's place keeps its element, so a screen reader hears the change
// and a button under the pointer does not jump.
function draw(): void {
  render(
    repeat(
      shown,
      (item) => item.id,
      ({ id, kind, title, options }) => html`
        <div class="toast toast-${kind}" data-toast-id=${id} role=${kind === "error" ? "alert" : "status"}>
          <strong>${title}</strong>
          ${options.description ? html`<p>${options.description}</p>` : null}
          ${failureDetail(options.detail)}
          ${options.action
            ? html`<button type="button" class="toast-action" @click=${() => (closeToast(id), options.action!.run())}>
                ${options.action.label}
              </button>`
            : null}
          <button type="button" class="toast-close" aria-label=${CLOSE_LABEL} title=${CLOSE_LABEL} @click=${() => closeToast(id)}>
            ×
          </button>
        </div>
      `,
    ),
    region(),
  );
}

export function toast(kind: ToastKind, title: string, options: ToastOptions = {}): number {
  // A region taken out of the page took its toasts with it.
  if (!document.getElementById("toasts")) for (const item of shown.splice(0)) clearTimeout(item.timer);
  const id = options.id ?? nextId++;
  const item: Shown = { id, kind, title, options };
  const at = shown.findIndex((s) => s.id === id);
  if (at >= 0) {
    clearTimeout(shown[at]!.timer);
    shown[at] = item;
  } else shown.push(item);
  if (kind !== "loading" && !options.action && !options.detail?.trim()) item.timer = setTimeout(() => closeToast(id), kind === "error" ? 8000 : 5000);
  while (shown.length > MAX_TOASTS) {
    // A loading toast is replaced by its outcome, so it gives way last.
    const oldest = shown.findIndex((s) => s.kind !== "loading" && s !== item);
    const [gone] = shown.splice(oldest >= 0 ? oldest : 0, 1);
    clearTimeout(gone?.timer);
  }
  draw();
  return id;
}

export function closeToast(id: number): void {
  const at = shown.findIndex((s) => s.id === id);
  if (at < 0) return;
  clearTimeout(shown[at]!.timer);
  shown.splice(at, 1);
  draw();
}

export const errorToast = (title: string, options?: ToastOptions) => toast("error", title, options);

// The bridge's own error notes use the same region once the interface is up.
export function installToasts(): void {
  setErrorToastPresenter((text) => errorToast(text));
}
