// Every window's root: the session, then the screen its role shows for that state.

import { onDeepLink } from "../bridge/deep-links";
import { BrowserSignIn, defaultSignInEnvironment } from "../auth/browser-sign-in";
import { authClient } from "../auth/client";
import { currentWorkspace, onWorkspaceChange, setCurrentWorkspace } from "../auth/storage";
import { settings } from "../config/settings";
import { statusPoll } from "../local/status";
import { mountAssistant } from "../assistant/surface";
import { mountListeningIndicator } from "../wake-word/listening";
import { windowRole, type WindowRole } from "../window-role";
import { computerPanel } from "./computer-panel";
import { h, spinner } from "./dom";
import { pageSession, startMainWindowBackend, startWorkspaceBackend } from "./main-window";
import { screenFor, type Screen } from "./screen-table";
import { adoptSignIn, sessionStore, signOut } from "./session";
import { secondFactorPage as buildSecondFactorPage } from "./second-factor-page";
import { signInPage as buildSignInPage } from "./sign-in-page";
import { errorToast } from "../ui/toasts";
import { installWindowMeta } from "./window-meta";
import { loadWorkspaces, type Workspace } from "./workspaces";
import { startWorkspaceFeed } from "./workspace-feed";

export interface WindowScreenHooks {
  // The dock and palette pages and the update screens belong to their own features.
  renderOther(target: HTMLElement, screen: Screen): void;
  updateRequired(): boolean;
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

export function startWindowScreens(root: HTMLElement, hooks: WindowScreenHooks): void {
  const role = windowRole();
  if (role === "main") {
    onDeepLink("auth", (link) => void signIn.handleCallback(link));
    startMainWindowBackend();
  }
  let shown: { screen: Screen; userId: string | null; stop?: () => void } | undefined;
  const render = () => {
    const state = sessionStore.state;
    const screen = screenFor(role, {
      updateRequired: hooks.updateRequired(),
      sessionLoading: state.loading,
      signedIn: state.session !== null,
      secondFactor: state.secondFactor,
    });
    const userId = state.session?.user.id ?? null;
    if (shown && shown.screen === screen && shown.userId === userId) return;
    shown?.stop?.();
    shown = { screen, userId };
    shown.stop = show(root, role, screen, hooks);
    if (!state.loading) hooks.ready();
  };
  sessionStore.subscribe(render);
  startSession();
  render();
}

// Every window follows the shared session. The dock and the palette draw their own pages
// from the workspace view it feeds: without it their view would never leave "loading", and
// a sign-out in another window would leave them showing the signed-out user's lists.
export function startSession(): void {
  installWindowMeta();
  startWorkspaceFeed(sessionStore);
  sessionStore.start();
}

function show(root: HTMLElement, role: WindowRole, screen: Screen, hooks: WindowScreenHooks): (() => void) | undefined {
  switch (screen) {
    case "spinner":
      root.replaceChildren(role === "palette" ? h("main", { class: "surface" }, spinner()) : spinner());
      return undefined;
    case "sign-in":
    case "sign-in-card":
      root.replaceChildren(signInPage(screen === "sign-in-card"));
      return undefined;
    case "second-factor":
      root.replaceChildren(secondFactorPage());
      return undefined;
    case "workspace":
      return workspaceScreen(root);
    default:
      hooks.renderOther(root, screen);
      return undefined;
  }
}

const signInPage = (compact: boolean) => buildSignInPage(signIn, compact);

function secondFactorPage(): HTMLElement {
  return buildSecondFactorPage(authClient().mfa, {
    verified: () => void sessionStore.reload(),
    signOut: () => void signOut(),
  });
}

function workspaceScreen(root: HTMLElement): () => void {
  let stopped = false;
  const stops: Array<() => void> = [];
  const load = async () => {
    root.replaceChildren(spinner("Loading your workspaces"));
    const session = sessionStore.state.session;
    if (!session) return;
    let workspaces: Workspace[];
    try {
      workspaces = await loadWorkspaces(session.access_token);
    } catch (error) {
      if (stopped) return;
      root.replaceChildren(loadFailure(error instanceof Error ? error.message : String(error), () => void load()));
      return;
    }
    if (stopped) return;
    if (windowRole() !== "main" && workspaces.length === 0) {
      root.replaceChildren(noWorkspace());
      return;
    }
    const draw = () => {
      if (stopped) return;
      for (const stop of stops.splice(0)) stop();
      const id = currentWorkspace(workspaces.map((w) => w.id));
      stops.push(drawWorkspace(root, workspaces, id));
    };
    stops.push(onWorkspaceChange(draw));
    draw();
  };
  void load();
  return () => {
    stopped = true;
    for (const stop of stops.splice(0)) stop();
  };
}

function loadFailure(text: string, retry: () => void): HTMLElement {
  return h(
    "main",
    { class: "screen-center", "data-workers-drag-region": "self", role: "alert" },
    h("h1", {}, "Couldn’t load your workspaces"),
    h("p", { class: "muted" }, text),
    h(
      "div",
      { class: "row" },
      h("button", { type: "button", class: "primary", onclick: retry }, "Try again"),
      h("button", { type: "button", class: "secondary", onclick: () => void signOut() }, "Sign out"),
    ),
  );
}

function noWorkspace(): HTMLElement {
  return h(
    "main",
    { class: "surface screen-center", "data-workers-drag-region": "self" },
    h("h1", {}, "No workspace yet"),
    h("p", { class: "muted" }, "Open the main Tavix window to set up your workspace."),
  );
}

function drawWorkspace(root: HTMLElement, workspaces: Workspace[], currentId: string | null): () => void {
  const session = sessionStore.state.session;
  const email = session?.user.email ?? "";
  if (currentId === null) {
    root.replaceChildren(
      h(
        "main",
        { class: "screen-center", "data-workers-drag-region": "self" },
        h("h1", {}, "Set up your workspace"),
        h("p", { class: "muted" }, "Create a workspace in Tavix to start hiring workers."),
        h("button", { type: "button", class: "secondary", onclick: () => void signOut() }, "Sign out"),
      ),
    );
    return () => {};
  }
  const picker = h("select", { "aria-label": "Workspace", class: "workspace-picker" });
  for (const w of workspaces) {
    const option = h("option", { value: w.id }, w.name);
    option.selected = w.id === currentId;
    picker.append(option);
  }
  picker.addEventListener("change", () => {
    setCurrentWorkspace(picker.value);
    window.dispatchEvent(new StorageEvent("storage", { key: "workers-desktop-last-org" }));
  });
  const assistant = h("section", { class: "panel assistant", "data-workers-drag-region": "self" });
  const listening = h("span", {});
  const panel = computerPanel(statusPoll, pageSession);
  root.replaceChildren(
    h(
      "div",
      { class: "workspace" },
      h(
        "header",
        { class: "workspace-bar", "data-workers-drag-region": true },
        h("span", { class: "brand-mark small", "aria-hidden": "true" }),
        picker,
        h("span", { class: "spacer" }),
        listening,
        h("span", { class: "muted small" }, email),
        h("button", { type: "button", class: "secondary", onclick: () => void signOut() }, "Sign out"),
      ),
      h("main", { class: "workspace-main", "data-workers-drag-region": "self" }, assistant, panel.element),
    ),
  );
  const assistantSurface = mountAssistant(assistant, { orgId: currentId });
  const stopListening = mountListeningIndicator(listening);
  const stopBackend = startWorkspaceBackend(sessionStore, () => undefined);
  return () => {
    panel.stop();
    assistantSurface.stop();
    stopListening();
    stopBackend();
  };
}
