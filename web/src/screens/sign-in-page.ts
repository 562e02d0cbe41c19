// The sign-in wall: Tavix signs in in the browser; this page starts the flow and waits for
// it, at most until the flow's deadline.

import { html, nothing, render } from "lit-html";
import type { BrowserSignIn } from "../state/auth/browser-sign-in";
import { desktopBridge } from "../bridge/desktop-bridge";

export const SIGN_IN_TEXTS = {
  title: "Sign in to Tavix",
  explanation: "Tavix opens in your browser, so your session, SSO and two-step verification work as they always do.",
  start: "Sign in with your browser",
  starting: "Opening your browser…",
  waiting: "Waiting for your browser",
  waitingBody: "Finish signing in on the page that just opened, then come back here.",
  reopen: "Open the page again",
  copy: "Copy link",
  copied: "Copied",
  copyFailed: "Couldn’t copy the link",
  cancel: "Cancel",
  expired: "The sign-in page has expired",
  expiredBody: "It was open for ten minutes without an answer. Start again to get a new one.",
  startAgain: "Start again",
  startFailed: "Could not open the sign-in page: ",
  openMain: "Open Tavix",
  openMainBody: "Sign in from the main Tavix window.",
};

const T = SIGN_IN_TEXTS;
export const COPIED_MS = 1_500;

type Stage = "idle" | "starting" | "waiting" | "expired";

// `compact` is the palette's sign-in card.
export function signInPage(flow: BrowserSignIn, compact = false): HTMLElement {
  const wall = document.createElement("main");
  wall.className = compact ? "surface sign-in-wall" : "sign-in-wall";
  wall.setAttribute("data-workers-drag-region", "");

  let stage: Stage = flow.pendingAuthorizeUrl() ? "waiting" : "idle";
  let error: string | null = null;
  let copy: "idle" | "copied" | "failed" = "idle";
  let copyTimer: ReturnType<typeof setTimeout> | undefined;
  let deadlineTimer: ReturnType<typeof setTimeout> | undefined;
  let focusNext: "reopen" | "start" | null = null;

  const watchDeadline = () => {
    clearTimeout(deadlineTimer);
    const deadline = flow.pendingDeadline();
    if (deadline === null) return;
    // The page stops waiting when the flow stops taking its callback.
    deadlineTimer = setTimeout(() => {
      if (stage !== "waiting" || flow.pendingAuthorizeUrl()) return watchDeadline();
      stage = "expired";
      focusNext = "start";
      draw();
    }, Math.max(0, flow.timeUntil(deadline)) + 50);
  };

  const waiting = () => {
    stage = "waiting";
    copy = "idle";
    focusNext = "reopen";
    watchDeadline();
    draw();
  };

  const failed = (text: string) => {
    error = text;
    stage = "idle";
    clearTimeout(deadlineTimer);
    draw();
  };

  const start = async () => {
    if (stage === "starting") return;
    error = null;
    stage = "starting";
    draw();
    try {
      await flow.start();
      waiting();
    } catch (thrown) {
      console.error("[tavix] sign-in failed:", thrown);
      failed(T.startFailed + (thrown instanceof Error ? thrown.message : String(thrown)));
    }
  };

  const reopen = () => {
    error = null;
    flow.reopen().then(waiting, (thrown: unknown) => failed(T.startFailed + (thrown instanceof Error ? thrown.message : String(thrown))));
  };

  const copyLink = () => {
    const url = flow.pendingAuthorizeUrl();
    if (!url) return;
    const shown = (next: "copied" | "failed") => {
      copy = next;
      clearTimeout(copyTimer);
      copyTimer = setTimeout(() => {
        copy = "idle";
        draw();
      }, COPIED_MS);
      draw();
    };
    Promise.resolve(navigator.clipboard?.writeText(url) ?? Promise.reject(new Error("no clipboard"))).then(
      () => shown("copied"),
      () => shown("failed"),
    );
  };

  const cancel = () => {
    flow.cancel();
    clearTimeout(deadlineTimer);
    stage = flow.pendingAuthorizeUrl() ? "waiting" : "idle";
    draw();
  };

  const body = () => {
    if (compact) {
      // The callback comes back to the main window, so the palette sends the user there.
      return html`<p class="muted">${T.openMainBody}</p>
        <button type="button" class="primary" @click=${() => void desktopBridge.showMain().catch(() => undefined)}>${T.openMain}</button>`;
    }
    switch (stage) {
      case "idle":
      case "starting":
        return html`<p class="muted">${T.explanation}</p>
          <button type="button" class="primary" data-focus="start" ?disabled=${stage === "starting"} @click=${() => void start()}>${stage === "starting" ? T.starting : T.start}</button>`;
      case "waiting":
        return html`<p class="waiting" role="status"><span class="spinner small" aria-hidden="true"></span>${T.waiting}</p>
          <p class="muted">${T.waitingBody}</p>
          <div class="row">
            <button type="button" class="primary" data-focus="reopen" @click=${reopen}>${T.reopen}</button>
            <button type="button" class="secondary" @click=${copyLink}>${copy === "copied" ? T.copied : copy === "failed" ? T.copyFailed : T.copy}</button>
            <button type="button" class="link" @click=${cancel}>${T.cancel}</button>
          </div>`;
      case "expired":
        return html`<p role="status">${T.expired}</p>
          <p class="muted">${T.expiredBody}</p>
          <button type="button" class="primary" data-focus="start" @click=${() => void start()}>${T.startAgain}</button>`;
    }
  };

  const draw = () => {
    render(
      html`<section class=${compact ? "sign-in-form compact" : "sign-in-form"} data-no-drag>
        <div class="brand-mark" aria-hidden="true"></div>
        <h1>${T.title}</h1>
        <div class="sign-in-body">${body()}</div>
        ${error ? html`<p class="form-error" role="alert">${error}</p>` : nothing}
      </section>`,
      wall,
    );
    if (focusNext) {
      wall.querySelector<HTMLElement>(`[data-focus="${focusNext}"]`)?.focus();
      focusNext = null;
    }
  };

  const stopListening = flow.onFailure((text) => failed(text));
  // The page goes when its window shows another screen: its listener and timers go with it.
  const observer = new MutationObserver(() => {
    if (!wall.isConnected) {
      stopListening();
      clearTimeout(deadlineTimer);
      clearTimeout(copyTimer);
      observer.disconnect();
    }
  });
  queueMicrotask(() => wall.parentNode && observer.observe(wall.parentNode, { childList: true }));

  if (stage === "waiting") watchDeadline();
  draw();
  return wall;
}
