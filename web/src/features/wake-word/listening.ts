// Which workers are listening for the wake word right now, as "workers://wake-word" tells
// every window, and the indicator that shows them. A listening state that hears nothing
// for 30,000 ms clears itself: the window that sent it may be gone.

import "./listening.css";
import { html, nothing, render } from "lit-html";
import { emitWakeWordCancel, onWakeWord, type WakeWordSignal } from "../../bridge/events";
import { onWorkspaceView, workspaceView } from "../../state/workspace/view";

export const LISTENING_STALE_MS = 30_000;

export interface Listening {
  text?: string;
  sending?: boolean;
}

const listening = new Map<string, Listening & { timer: ReturnType<typeof setTimeout> }>();
const listeners = new Set<() => void>();
let started = false;

function changed(): void {
  for (const listener of Array.from(listeners)) listener();
}

function clear(workerId: string): void {
  const held = listening.get(workerId);
  if (!held) return;
  clearTimeout(held.timer);
  listening.delete(workerId);
  changed();
}

function receive(signal: WakeWordSignal): void {
  if (!signal || typeof signal.workerId !== "string" || signal.workerId === "") return;
  if (!signal.listening) {
    clear(signal.workerId);
    return;
  }
  clearTimeout(listening.get(signal.workerId)?.timer);
  listening.set(signal.workerId, {
    text: typeof signal.text === "string" ? signal.text : undefined,
    sending: signal.sending === true ? true : undefined,
    timer: setTimeout(() => clear(signal.workerId), LISTENING_STALE_MS),
  });
  changed();
}

// Once per page, in every window that shows who is listening.
export function startListening(): void {
  if (started) return;
  started = true;
  onWakeWord(receive);
}

export function listeningOf(workerId: string): Listening | undefined {
  const held = listening.get(workerId);
  return held ? { text: held.text, sending: held.sending } : undefined;
}

export function onListeningChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The main workspace's bar: each listening worker, what it heard so far, and a way to stop it.
export function mountListeningIndicator(host: HTMLElement): () => void {
  startListening();
  const draw = () => {
    const workers = workspaceView().workers;
    const entries = Array.from(listening.entries());
    render(
      entries.length === 0
        ? nothing
        : html`<div class="listening-workers" role="status" aria-live="polite">
            ${entries.map(([workerId, state]) => {
              const name = workers.find((worker) => worker.id === workerId)?.name ?? "A worker";
              return html`<span class="listening-worker" data-worker-id=${workerId}>
                <span class="listening-dot" aria-hidden="true"></span>
                <span class="listening-name">${state.sending ? `${name} is sending…` : `${name} is listening`}</span>
                ${state.text ? html`<q class="listening-text">${state.text}</q>` : nothing}
                <button type="button" class="link" @click=${() => void emitWakeWordCancel(workerId)}>Stop</button>
              </span>`;
            })}
          </div>`,
      host,
    );
  };
  const stops = [onListeningChange(draw), onWorkspaceView(draw)];
  draw();
  return () => {
    for (const stop of stops) stop();
    render(nothing, host);
  };
}
