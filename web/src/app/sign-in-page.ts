// The sign-in wall: Tavix signs in in the browser; this page starts the flow and waits.

import type { BrowserSignIn } from "../auth/browser-sign-in";
import { desktopBridge } from "../bridge/desktop-bridge";
import { h } from "./dom";

export const SIGN_IN_TEXTS = {
  title: "Sign in to Tavix",
  explanation: "Tavix opens in your browser, so your session, SSO and two-step verification work as they always do.",
  start: "Sign in with your browser",
  waiting: "Waiting for your browser",
  waitingBody: "Finish signing in on the page that just opened, then come back here.",
  reopen: "Open the page again",
  copy: "Copy link",
  copied: "Copied",
  cancel: "Cancel",
  startFailed: "Could not open the sign-in page: ",
  openMain: "Open Tavix",
  openMainBody: "Sign in from the main Tavix window.",
};

// `compact` is the palette's sign-in card.
export function signInPage(flow: BrowserSignIn, compact = false): HTMLElement {
  const message = h("p", { class: "form-error", role: "alert", hidden: true });
  const body = h("div", { class: "sign-in-body" });
  const form = h("section", { class: compact ? "sign-in-form compact" : "sign-in-form", "data-no-drag": true });
  const wall = h(
    "main",
    { class: compact ? "surface sign-in-wall" : "sign-in-wall", "data-workers-drag-region": true },
    form,
  );

  const showError = (text: string) => {
    message.textContent = text;
    message.hidden = false;
  };
  const stopListening = flow.onFailure((text) => {
    showError(text);
    idle();
  });
  const observer = new MutationObserver(() => {
    if (!wall.isConnected) {
      stopListening();
      observer.disconnect();
    }
  });
  queueMicrotask(() => wall.parentNode && observer.observe(wall.parentNode, { childList: true }));

  const start = async () => {
    message.hidden = true;
    try {
      await flow.start();
      waiting();
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      console.error("[tavix] sign-in failed:", error);
      showError(SIGN_IN_TEXTS.startFailed + text);
      idle();
    }
  };

  const idle = () => {
    if (compact) {
      // The callback comes back to the main window, so the palette sends the user there.
      const open = h("button", { type: "button", class: "primary", onclick: () => void desktopBridge.showMain().catch(() => undefined) }, SIGN_IN_TEXTS.openMain);
      body.replaceChildren(h("p", { class: "muted" }, SIGN_IN_TEXTS.openMainBody), open);
      return;
    }
    const button = h("button", { type: "button", class: "primary", onclick: () => void start() }, SIGN_IN_TEXTS.start);
    body.replaceChildren(h("p", { class: "muted" }, SIGN_IN_TEXTS.explanation), button);
    if (flow.pendingAuthorizeUrl()) waiting();
  };

  const waiting = () => {
    const copy = h("button", { type: "button", class: "secondary" }, SIGN_IN_TEXTS.copy);
    copy.addEventListener("click", () => {
      const url = flow.pendingAuthorizeUrl();
      if (!url) return;
      void navigator.clipboard?.writeText(url).then(() => {
        copy.textContent = SIGN_IN_TEXTS.copied;
        setTimeout(() => (copy.textContent = SIGN_IN_TEXTS.copy), 1_500);
      });
    });
    const reopen = h("button", { type: "button", class: "primary" }, SIGN_IN_TEXTS.reopen);
    reopen.addEventListener("click", () => {
      flow.reopen().then(waiting, (error: unknown) => {
        showError(SIGN_IN_TEXTS.startFailed + (error instanceof Error ? error.message : String(error)));
        idle();
      });
    });
    const cancel = h("button", { type: "button", class: "link", onclick: () => (flow.cancel(), idle()) }, SIGN_IN_TEXTS.cancel);
    body.replaceChildren(
      h("p", { class: "waiting", role: "status" }, h("span", { class: "spinner small", "aria-hidden": "true" }), SIGN_IN_TEXTS.waiting),
      h("p", { class: "muted" }, SIGN_IN_TEXTS.waitingBody),
      h("div", { class: "row" }, reopen, copy, cancel),
    );
    reopen.focus();
  };

  form.append(h("div", { class: "brand-mark", "aria-hidden": "true" }), h("h1", {}, SIGN_IN_TEXTS.title), body, message);
  idle();
  return wall;
}
