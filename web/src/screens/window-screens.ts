// The main window's root: the session, then the screen it shows for that state. Screens
// render with lit-html and update in place, so a change never replaces the element that
// holds the focus, a selection or a composition.

import { html, nothing, render, type TemplateResult } from "lit-html";
import { onDeepLink } from "../bridge/deep-links";
import { BrowserSignIn, defaultSignInEnvironment } from "../state/auth/browser-sign-in";
import { secondFactorCalls } from "../state/auth/client";
import { readHireIntent } from "../state/auth/storage";
import { settings } from "../config/settings";
import { openOnWeb, setQueryReloader } from "../state/web-app/open-on-web";
import { statusPoll } from "../state/local-backend/status";
import { errorToast } from "../ui/toasts";
import { failureDetail, WORKSPACES_FAILED } from "../ui/failure";
import { onWorkspaceView, workspaceView } from "../state/workspace/view";
import { mountMainWorkspace } from "./workspace/main-workspace";
import { computerPanel } from "../features/computer/computer-panel";
import { pageSession } from "../state/local-backend/page-handover";
import { startMainWindowBackend, startWorkspaceBackend } from "./workspace-backend";
import { screenFor, type Screen } from "./screen-table";
import { adoptSignIn, sessionStore, signOut } from "../state/session";
import { secondFactorPage as buildSecondFactorPage } from "./second-factor-page";
import { signInPage as buildSignInPage } from "./sign-in-page";
import { installWindowMeta } from "./window-meta";
import { reloadWorkspaceFeed, startWorkspaceFeed } from "../state/workspace/feed";

export interface WindowScreenHooks {
  // The first screen that is more than a spinner is on the page.
  ready(): void;
}

export const signIn = new BrowserSignIn(
  defaultSignInEnvironment({
    authServiceUrl: () => settings.authServiceUrl,
    publishableKey: () => settings.publishableKey,
    signedIn: adoptSignIn,
    toast: (text) => void errorToast(text),
  }),
);

// The required-update page is not among these: it takes the window over from above
// (the update surfaces), whatever screen lies under it.
export function startWindowScreens(root: HTMLElement, hooks: WindowScreenHooks): void {
  onDeepLink("auth", (link) => void signIn.handleCallback(link));
  startMainWindowBackend();
  let shown: { screen: Screen; userId: string | null; stop: () => void } | undefined;
  const update = () => {
    const state = sessionStore.state;
    const screen = screenFor("main", {
      updateRequired: false,
      sessionLoading: state.loading,
      signedIn: state.session !== null,
      secondFactor: state.secondFactor,
    });
    const userId = state.session?.user.id ?? null;
    if (shown && shown.screen === screen && shown.userId === userId) return;
    shown?.stop();
    // Each screen draws into a box of its own, so one screen's renders never meet another's.
    const box = document.createElement("div");
    box.className = "screen";
    root.replaceChildren(box);
    shown = { screen, userId, stop: show(box, screen, () => hooks.ready()) };
  };
  sessionStore.subscribe(update);
  startSession();
  update();
}

// Every window follows the shared session. The dock and the palette draw their own pages
// from the workspace view it feeds: without it their view would never leave "loading", and
// a sign-out in another window would leave them showing the signed-out user's lists.
export function startSession(): void {
  installWindowMeta();
  startWorkspaceFeed(sessionStore);
  sessionStore.start();
}

const spinner = (label = "Loading"): TemplateResult =>
  html`<div class="screen-center" data-workers-drag-region="self" role="status" aria-label=${label}><div class="spinner"></div></div>`;

function show(box: HTMLElement, screen: Screen, ready: () => void): () => void {
  const stop = () => render(nothing, box);
  switch (screen) {
    case "spinner":
      render(spinner(), box);
      return stop;
    case "sign-in":
      render(html`${buildSignInPage(signIn)}`, box);
      ready();
      return stop;
    case "second-factor":
      render(
        html`${buildSecondFactorPage(secondFactorCalls(), { verified: () => sessionStore.passedSecondFactor(), signOut: () => void signOut() })}`,
        box,
      );
      ready();
      return stop;
    case "workspace":
      return workspaceScreen(box, ready);
    default:
      return stop;
  }
}

// Where the user's workspaces stand decides what the signed-in main window shows; the
// launch screen stays until that is known, so the user never sees a second spinner.
function workspaceScreen(box: HTMLElement, ready: () => void): () => void {
  const userId = sessionStore.state.session?.user.id ?? null;
  let workspace: { host: HTMLElement; stop: () => void } | undefined;
  let setUp = false;
  const leaveWorkspace = () => {
    workspace?.stop();
    workspace = undefined;
  };
  const update = () => {
    const view = workspaceView();
    // Until the feed has caught up with this session, what the view says is another's.
    const state = view.status === "ready" && view.userId === userId ? view.workspaces : "loading";
    if (state !== "ready") leaveWorkspace();
    if (setUp !== (state === "empty")) {
      setUp = state === "empty";
      // Back from setting one up in the browser, the lists load again.
      setQueryReloader(setUp ? reloadWorkspaceFeed : () => {});
    }
    switch (state) {
      case "loading":
        render(spinner("Loading your workspaces"), box);
        return;
      case "failed":
        render(loadFailure(view.workspacesError ?? "", view.workspacesRefused === true), box);
        break;
      case "empty":
        render(workspaceSetUp(), box);
        break;
      case "ready":
        workspace ??= mountWorkspace();
        render(html`${workspace.host}`, box);
        break;
    }
    ready();
  };
  const stopView = onWorkspaceView(update);
  update();
  return () => {
    stopView();
    leaveWorkspace();
    if (setUp) setQueryReloader(() => {});
    render(nothing, box);
  };
}

function mountWorkspace(): { host: HTMLElement; stop: () => void } {
  const host = document.createElement("div");
  host.className = "workspace-host";
  const panel = computerPanel(statusPoll, pageSession);
  const stopBackend = startWorkspaceBackend(sessionStore, () => undefined);
  const stopWorkspace = mountMainWorkspace(host, {
    accessToken: () => sessionStore.state.session?.access_token ?? null,
    email: () => sessionStore.state.session?.user.email ?? "",
    signOut: () => void signOut(),
    homePanel: panel.element,
  });
  return {
    host,
    stop: () => {
      stopWorkspace();
      stopBackend();
      panel.stop();
    },
  };
}

function loadFailure(text: string, refused: boolean): TemplateResult {
  return html`<main class="screen-center" data-workers-drag-region="self" role="alert">
    <h1>${WORKSPACES_FAILED.title}</h1>
    <p class="muted">${refused ? WORKSPACES_FAILED.refusedSentence : WORKSPACES_FAILED.sentence}</p>
    ${failureDetail(text)}
    <div class="row">
      <button type="button" class="primary" @click=${() => reloadWorkspaceFeed()}>Try again</button>
      <button type="button" class="secondary" @click=${() => void signOut()}>Sign out</button>
    </div>
  </main>`;
}

// A worker the user chose to hire before signing in is hired once the workspace exists: the
// web app's set-up carries it on.
function setUpPath(): string {
  const intent = readHireIntent();
  return intent ? `/home?hire=${encodeURIComponent(intent.ref)}` : "/home";
}

// Workspaces are created in the web app; the lists load again when the user comes back.
function workspaceSetUp(): TemplateResult {
  return html`<main class="screen-center" data-workers-drag-region="self">
    <span class="brand-mark" aria-hidden="true"></span>
    <h1>Set up your workspace</h1>
    <p class="muted">Create your workspace in Tavix on the web, then come back here to start hiring workers.</p>
    <div class="row">
      <button type="button" class="primary" @click=${() => openOnWeb(setUpPath())}>Set up your workspace</button>
      <button type="button" class="secondary" @click=${() => reloadWorkspaceFeed()}>Check again</button>
      <button type="button" class="secondary" @click=${() => void signOut()}>Sign out</button>
    </div>
  </main>`;
}
