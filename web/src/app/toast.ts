// The interface's toasts: a text, an optional second line and an optional action.

import { setErrorToastPresenter } from "../bridge/toast";
import { h } from "./dom";

export interface ToastOptions {
  body?: string;
  action?: { label: string; run: () => void };
  tone?: "error" | "info";
}

const TOAST_MS = 6_000;

function region(): HTMLElement {
  let box = document.getElementById("toasts");
  if (!box) {
    box = h("div", { id: "toasts", class: "toasts", "aria-live": "polite" });
    document.body.append(box);
  }
  return box;
}

export function showToast(text: string, options: ToastOptions = {}): void {
  const toast = h(
    "div",
    { class: `toast ${options.tone ?? "info"}`, role: options.tone === "error" ? "alert" : "status" },
    h("strong", {}, text),
    options.body ? h("span", {}, options.body) : null,
  );
  if (options.action) {
    const { label, run } = options.action;
    toast.append(h("button", { type: "button", class: "secondary", onclick: () => (toast.remove(), run()) }, label));
  }
  region().append(toast);
  setTimeout(() => toast.remove(), TOAST_MS);
}

export function installToasts(): void {
  setErrorToastPresenter((text) => showToast(text, { tone: "error" }));
}
