// The interface's toasts: short notes in a live region at the window's corner. A loading
// toast, and one with a detail to read, stays until it is replaced or closed; the others
// leave by themselves, one that offers an action after longer, and none while the pointer or
// the focus is on it. A toast that reports a lasting state rather than a single event also
// leaves once that state is over. Every toast has a close button, and at most a few show at
// once: the oldest that can leave makes room. Nothing shown for one user outlives their session.

import { html, render } from "lit-html";
import { repeat } from "lit-html/directives/repeat.js";
import { setErrorToastPresenter } from "../bridge/toast";
import { failureDetail } from "./failure";
import { placeToasts } from "./toast-placement";

export type ToastKind = "info" | "success" | "error" | "loading";

export interface ToastOptions {
  description?: string;
  // The technical text behind a failure, folded away under the title.
  detail?: string;
  action?: { label: string; run: () => void };
  // The toast this one takes the place of.
  id?: number;
  // The lasting state this toast reports (this computer's agent not running, say): it leaves
  // when `stateOver` says that state is over, and a newer report of it takes its place.
  reports?: string;
}

interface Shown {
  id: number;
  kind: ToastKind;
  title: string;
  options: ToastOptions;
  timer?: ReturnType<typeof setTimeout>;
  // What keeps it from leaving now: the pointer over it, the focus in it.
  held: Set<"pointer" | "focus">;
}

// Enough for a note and its follow-ups; more would cover the window's corner.
export const MAX_TOASTS = 3;
// How long a toast that leaves by itself stays: time to read it, and to reach its action.
export const TOAST_MS = { note: 5000, error: 8000, action: 12_000 } as const;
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
        <div
          class="toast toast-${kind}"
          data-toast-id=${id}
          role=${kind === "error" ? "alert" : "status"}
          @pointerenter=${() => hold(id, "pointer")}
          @pointerleave=${() => release(id, "pointer")}
          @focusin=${() => hold(id, "focus")}
          @focusout=${(event: FocusEvent) => {
            if (!(event.currentTarget as Element).contains(event.relatedTarget as Node | null)) release(id, "focus");
          }}
        >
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
  placeToasts();
}

function lifetime({ kind, options }: Shown): number | null {
  if (kind === "loading" || options.detail?.trim()) return null;
  return options.action ? TOAST_MS.action : kind === "error" ? TOAST_MS.error : TOAST_MS.note;
}

// Each time it is let go, a toast gets its whole time again.
function release(id: number, by?: "pointer" | "focus"): void {
  const item = shown.find((s) => s.id === id);
  if (!item) return;
  if (by) item.held.delete(by);
  clearTimeout(item.timer);
  const ms = lifetime(item);
  if (ms !== null && item.held.size === 0) item.timer = setTimeout(() => closeToast(id), ms);
}

function hold(id: number, by: "pointer" | "focus"): void {
  const item = shown.find((s) => s.id === id);
  if (!item) return;
  item.held.add(by);
  clearTimeout(item.timer);
}

export function toast(kind: ToastKind, title: string, options: ToastOptions = {}): number {
  // A region taken out of the page took its toasts with it.
  if (!document.getElementById("toasts")) dropAll();
  const sameState = options.reports === undefined ? undefined : shown.find((s) => s.options.reports === options.reports);
  const id = options.id ?? sameState?.id ?? nextId++;
  const at = shown.findIndex((s) => s.id === id);
  // One that takes another's place under the pointer or the focus is held as that one was.
  const item: Shown = { id, kind, title, options, held: new Set(shown[at]?.held) };
  if (at >= 0) {
    clearTimeout(shown[at]!.timer);
    shown[at] = item;
  } else shown.push(item);
  release(id);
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

// What reported `state` is no longer true: its toasts leave, kept ones too.
export function stateOver(state: string): void {
  const over = shown.filter((s) => s.options.reports === state);
  if (over.length === 0) return;
  for (const item of over) {
    clearTimeout(item.timer);
    shown.splice(shown.indexOf(item), 1);
  }
  draw();
}

// At sign-out: what was said to one user is not shown to the next.
export function clearToasts(): void {
  dropAll();
  draw();
}

function dropAll(): void {
  for (const item of shown.splice(0)) clearTimeout(item.timer);
}

export const errorToast = (title: string, options?: ToastOptions) => toast("error", title, options);

// The bridge's own error notes use the same region once the interface is up.
export function installToasts(): void {
  setErrorToastPresenter((text) => errorToast(text));
}
