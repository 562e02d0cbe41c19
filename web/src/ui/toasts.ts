// The interface's toasts: short notes in a live region at the window's corner. A loading
// toast stays until it is replaced or closed; the others leave by themselves.

import { html, render } from "lit-html";
import { repeat } from "lit-html/directives/repeat.js";
import { setErrorToastPresenter } from "../bridge/toast";

export type ToastKind = "info" | "success" | "error" | "loading";

export interface ToastOptions {
  description?: string;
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
          ${options.action
            ? html`<button type="button" @click=${() => (closeToast(id), options.action!.run())}>${options.action.label}</button>`
            : null}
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
  if (kind !== "loading") item.timer = setTimeout(() => closeToast(id), kind === "error" ? 8000 : 5000);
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
