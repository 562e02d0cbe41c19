// The interface's toasts: short notes in a live region at the window's corner. A loading
// toast stays until it is replaced or closed; the others leave by themselves.

import { setErrorToastPresenter } from "../bridge/toast";

export type ToastKind = "info" | "success" | "error" | "loading";

export interface ToastOptions {
  description?: string;
  action?: { label: string; run: () => void };
  // The toast this one takes the place of.
  id?: number;
}

let nextId = 1;
const shown = new Map<number, HTMLElement>();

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

export function toast(kind: ToastKind, title: string, options: ToastOptions = {}): number {
  const id = options.id ?? nextId++;
  const item = document.createElement("div");
  item.className = `toast toast-${kind}`;
  item.dataset.toastId = String(id);
  if (kind === "error") item.setAttribute("role", "alert");
  const heading = document.createElement("strong");
  heading.textContent = title;
  item.append(heading);
  if (options.description) {
    const line = document.createElement("p");
    line.textContent = options.description;
    item.append(line);
  }
  if (options.action) {
    const { label, run } = options.action;
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = label;
    button.addEventListener("click", () => {
      closeToast(id);
      run();
    });
    item.append(button);
  }
  const before = shown.get(id);
  if (before) before.replaceWith(item);
  else region().append(item);
  shown.set(id, item);
  if (kind !== "loading") setTimeout(() => shown.get(id) === item && closeToast(id), kind === "error" ? 8000 : 5000);
  return id;
}

export function closeToast(id: number): void {
  shown.get(id)?.remove();
  shown.delete(id);
}

export const errorToast = (title: string, options?: ToastOptions) => toast("error", title, options);

// The bridge's own error notes use the same region once the interface is up.
export function installToasts(): void {
  setErrorToastPresenter((text) => errorToast(text));
}
