// The dock page of the two floating windows: the rail of pins in the dock window, the open
// conversation (or the pin chooser) in the conversation window; outside the shell one
// window shows both. While the workspace cannot be used the locked dock stands in.

import { html, nothing, render, type TemplateResult } from "lit-html";
import { live } from "lit-html/directives/live.js";
import { repeat } from "lit-html/directives/repeat.js";
import { desktopBridge } from "../../bridge/desktop-bridge";
import { invoke, showContextMenu, type ContextMenuItem } from "../../bridge/shell";
import { signOut } from "../../state/session";
import { reloadWorkspaceFeed } from "../../state/workspace/feed";
import { mountConversationView } from "../conversation/view";
import { errorToast } from "../../ui/toasts";
import { WORKSPACES_FAILED } from "../../ui/failure";
import { listeningOf, onListeningChange } from "../wake-word/listening";
import { isConversationSurface } from "../../window-role";
import { isLocked, onWorkspaceView, workspaceView, type WorkspaceView } from "../../state/workspace/view";
import { FLOATING_TEXTS, floatingClient, type FloatingClient, type FloatingPanel, type FloatingState } from "../../state/floating-client";
import { dockActivity, LOCKED_RAIL_HEIGHT, type DockActivity, MAX_PINS, pinsKey, readPins, writePins } from "./pins";
import { pinLifts, pinsRailLayout, statedRailLayout, type PinLift, type RailLayout } from "./rail-layout";
import "./dock.css";

export const DOCK_TEXTS = {
  pinChooser: "Pin workers or conversations…",
  settings: "Floating workers settings…",
  hide: "Hide floating workers",
  openInMain: "Open conversation in Tavix",
  signIn: "Open Tavix to sign in",
  openMain: "Open Tavix",
  more: "More",
  drag: "Move floating workers",
  close: "Close",
  pinTitle: "Pin up to six workers or conversations",
  listening: "Listening…",
  loading: "Loading your workspace",
  noWorkspaceTitle: "No workspace yet",
  noWorkspaceBody: "Open the main Tavix window to set up your workspace.",
  failedTitle: WORKSPACES_FAILED.title,
  failedBody: "Check your connection, then try again.",
  refusedBody: "Session no longer valid. Sign in again.",
  tryAgain: "Try again",
  signOut: "Sign out",
} as const;

// Fade when idle: how long the pointer stays away from the dock before it fades.
export const FADE_IDLE_MS = 4000;

// The rail that says why there is nothing to pin is taller than the locked one: its texts
// wrap in the narrow rail.
export const STATE_RAIL_HEIGHT = 320;

interface Surfaces {
  rail: boolean;
  panel: boolean;
}

function dockSurfaces(inShell: boolean, conversationSurface = isConversationSurface()): Surfaces {
  if (!inShell) return { rail: true, panel: true };
  return conversationSurface ? { rail: false, panel: true } : { rail: true, panel: false };
}

// Which form the dock takes for the session and the workspace lists.
type Face = "off" | "locked" | "loading" | "no-workspace" | "failed" | "dock";

function faceOf(state: FloatingState, view: WorkspaceView): Face {
  if (!state.enabled) return "off";
  if (isLocked(view)) return "locked";
  if (view.workspaces === "empty") return "no-workspace";
  if (view.workspaces === "failed") return "failed";
  if (view.workspaces === "loading") return "loading";
  return "dock";
}

// The conversation an open panel shows: a conversation panel's own, a worker panel's the
// conversation the workspace lists for that worker.
function panelConversation(panel: FloatingPanel, view: WorkspaceView): string | null {
  if (panel.channelId !== null) return panel.channelId;
  if (panel.workerId === null) return null;
  return view.conversations.find((c) => c.workerId === panel.workerId)?.id ?? null;
}

export function renderFloatingPage(root: HTMLElement, client: FloatingClient = floatingClient()): () => void {
  const surfaces = dockSurfaces(client.inShell);
  let lastRail = -1;
  let lastActivity = "";
  let shownRevision = -1;
  let pins: string[] = [];
  // The pin under the pointer, for magnify on hover.
  let hovered: string | null = null;
  // Fade when idle. The wait starts anew whenever the pointer leaves the dock, the setting
  // comes on, the dock stops needing the user or the shell reveals it (the pointer came near
  // an auto-hidden dock); it does not run while the pointer is over the dock.
  let pointerInside = false;
  let idle = false;
  let idleTimer: ReturnType<typeof setTimeout> | undefined;
  let fadeOn = false;
  let held = false;
  let wasRevealed = client.state.revealed;
  // The conversation view mounted in the panel, kept while the panel shows that conversation.
  let mounted: { key: string; host: HTMLElement; orgId: string; conversationId: string; stop?: () => void } | undefined;
  const T = DOCK_TEXTS;
  document.documentElement.classList.add("transparent-window");
  root.replaceChildren();

  const panelFor = (view: WorkspaceView, target: { workerId?: string; channelId?: string }): FloatingPanel => ({
    userId: view.userId ?? "",
    orgId: view.workspaceId ?? "",
    workerId: target.workerId ?? null,
    channelId: target.channelId ?? null,
  });

  const reportRail = (height: number) => {
    if (!client.inShell || !surfaces.rail || height === lastRail) return;
    lastRail = height;
    invoke("set_floating_layout", { railHeight: height }).catch(() => errorToast(FLOATING_TEXTS.layout));
  };

  const restartIdleWait = () => {
    clearTimeout(idleTimer);
    idleTimer = undefined;
    idle = false;
    if (fadeOn && !held && !pointerInside) {
      idleTimer = setTimeout(() => {
        idle = true;
        draw();
      }, FADE_IDLE_MS);
    }
  };
  const pointerOverDock = (inside: boolean) => {
    pointerInside = inside;
    if (!inside) hovered = null;
    restartIdleWait();
    draw();
  };
  const hoverPin = (id: string | null) => {
    if (hovered === id) return;
    hovered = id;
    if (client.state.settings.magnify) draw();
  };

  const closePanel = () => void client.setPanel(null, false, client.state.revision);

  const openMain = () => void desktopBridge.showMain().catch(() => errorToast(FLOATING_TEXTS.openMain));

  // The panel closes only once window main has come forward: when it could not, the panel
  // is still where the user left the conversation.
  const openPanelInMain = async (open: FloatingPanel) => {
    const target = open.workerId ? { workerId: open.workerId } : open.channelId ? { channelId: open.channelId } : undefined;
    try {
      await desktopBridge.showMain(target);
    } catch {
      errorToast(FLOATING_TEXTS.openMain);
      return;
    }
    closePanel();
  };

  const menu = async (items: ContextMenuItem[], fallback: () => void) => {
    if (!client.inShell) return fallback();
    try {
      await showContextMenu(items);
    } catch {
      errorToast(FLOATING_TEXTS.menu);
    }
  };

  const savePins = (view: WorkspaceView, next: string[]) => {
    try {
      writePins(view.userId ?? "", view.workspaceId ?? "", next);
      pins = next;
    } catch {
      errorToast(FLOATING_TEXTS.pins);
    }
    draw();
  };

  const dragHandle = () => html`<div
    class="dock-drag"
    role="separator"
    aria-label=${T.drag}
    @mousedown=${(event: MouseEvent) => {
      if (event.button !== 0 || !client.inShell) return;
      event.preventDefault();
      invoke("start_floating_drag").catch(() => errorToast(FLOATING_TEXTS.drag));
    }}
  ></div>`;

  // Only "Hide floating workers" while there is nothing to pin; outside the shell the
  // button hides the dock at once.
  const hideOnlyMore = () => {
    const hideDock = () => void client.setEnabled(false);
    return html`<button
      type="button"
      class="dock-more"
      aria-label=${T.more}
      @click=${() => void menu([{ text: T.hide, action: hideDock }], hideDock)}
    >
      ⋯
    </button>`;
  };

  function lockedRail(face: Face, view: WorkspaceView): TemplateResult {
    let middle: TemplateResult;
    if (face === "locked") middle = html`<button type="button" class="dock-sign-in" @click=${openMain}>${T.signIn}</button>`;
    else if (face === "loading") middle = html`<div class="spinner small" role="status" aria-label=${T.loading}></div>`;
    else if (face === "no-workspace")
      middle = html`<div class="dock-state">
        <strong>${T.noWorkspaceTitle}</strong>
        <p>${T.noWorkspaceBody}</p>
        <button type="button" class="dock-sign-in" @click=${openMain}>${T.openMain}</button>
      </div>`;
    else
      middle = html`<div class="dock-state" role="alert">
        <strong>${T.failedTitle}</strong>
        <p title=${view.workspacesError ?? ""}>${view.workspacesRefused ? T.refusedBody : T.failedBody}</p>
        <button type="button" class="dock-sign-in" @click=${() => reloadWorkspaceFeed()}>${T.tryAgain}</button>
        <button type="button" class="dock-sign-in secondary" @click=${() => void signOut()}>${T.signOut}</button>
      </div>`;
    const locked = face === "locked" || face === "loading";
    const kind = locked ? "dock-locked" : "dock-stated";
    const rows = statedRailLayout(locked ? LOCKED_RAIL_HEIGHT : STATE_RAIL_HEIGHT);
    return html`<div class="dock ${kind} ${surfaces.panel ? "" : "rail-only"}">
      <nav class="dock-rail" style=${rows.style}>${dragHandle()}<div class="dock-middle">${middle}</div>${hideOnlyMore()}</nav>
    </div>`;
  }

  function pinButton(state: FloatingState, view: WorkspaceView, id: string, lift: PinLift | undefined): TemplateResult {
    const worker = view.workers.find((w) => w.id === id);
    const conversation = worker ? undefined : view.conversations.find((c) => c.id === id);
    const name = worker?.name ?? conversation?.label ?? id;
    const target = worker ? { workerId: id } : { channelId: id };
    const heard = worker ? listeningOf(id) : undefined;
    const listening = worker !== undefined && (heard !== undefined || worker.listening === true);
    const isOpen = state.panel !== null && (state.panel.workerId === id || state.panel.channelId === id);
    const badge = worker ? worker.needsUser || listening || (worker.unread ?? 0) > 0 : (conversation?.unread ?? 0) > 0;
    const classes = ["dock-pin", worker?.working ? "working" : "", listening ? "listening" : ""].filter(Boolean).join(" ");
    // The system's tooltip would cover the next pin (or the grown one); it only helps while the
    // name is nowhere else to be read.
    const tooltip = state.settings.showNames || state.settings.magnify ? nothing : name;
    return html`<button
      type="button"
      class=${classes}
      title=${tooltip}
      aria-label=${name}
      aria-pressed=${String(isOpen)}
      aria-description=${listening ? heard?.text || T.listening : nothing}
      style=${lift ? `--lift-scale: ${lift.scale}; --lift-shift: ${px(lift.shift)}; --lift-grow: ${px(lift.grow)}` : ""}
      @click=${() => void client.setPanel(panelFor(view, target), true)}
      @pointerenter=${() => hoverPin(id)}
      @pointerleave=${() => hovered === id && hoverPin(null)}
    >
      <span class="dock-avatar">${initials(name)}</span>
      ${badge
        ? html`<span class=${state.settings.attention === "pulse" ? "dock-badge pulse" : "dock-badge"} aria-label="needs attention"></span>`
        : nothing}
      ${caption(state.settings.showNames, name, listening ? heard?.text || T.listening : null)}
    </button>`;
  }

  function rail(state: FloatingState, view: WorkspaceView, layout: RailLayout): TemplateResult {
    const at = hovered === null ? -1 : pins.indexOf(hovered);
    const lifts = state.settings.magnify && at >= 0 ? pinLifts(pins.length, at, state.settings.size) : [];
    const more = () =>
      void menu(
        [
          { text: T.pinChooser, action: () => void client.setPanel(panelFor(view, {}), false) },
          {
            text: T.settings,
            action: () => void desktopBridge.showFloatingSettings().catch(() => errorToast(FLOATING_TEXTS.openMain)),
          },
          { separator: true },
          { text: T.hide, action: () => void client.setEnabled(false) },
        ],
        () => void client.setPanel(panelFor(view, {}), true),
      );
    return html`<nav
      class="dock-rail"
      aria-label="Floating workers"
      style=${layout.style}
      @pointerenter=${() => pointerOverDock(true)}
      @pointerleave=${() => pointerOverDock(false)}
    >
      ${dragHandle()}
      <ul class="dock-pins">
        ${repeat(
          pins,
          (id) => id,
          (id, i) => html`<li>${pinButton(state, view, id, lifts[i])}</li>`,
        )}
      </ul>
      <button type="button" class="dock-more" aria-label=${T.more} @click=${more}>⋯</button>
    </nav>`;
  }

  function chooser(view: WorkspaceView): TemplateResult {
    const entries = [
      ...view.workers.map((w) => ({ id: w.id, name: w.name })),
      ...view.conversations.filter((c) => c.kind !== "worker").map((c) => ({ id: c.id, name: c.label })),
    ];
    // Keyed by id with the box's state set in place, so the box just changed keeps the focus.
    return html`<ul class="dock-chooser">
      ${repeat(
        entries,
        (entry) => entry.id,
        (entry) => {
          const checked = pins.includes(entry.id);
          return html`<li>
            <label>
              <input
                type="checkbox"
                .checked=${live(checked)}
                ?disabled=${!checked && pins.length >= MAX_PINS}
                @change=${(event: Event) => {
                  const on = (event.target as HTMLInputElement).checked;
                  savePins(view, on ? [...pins.filter((id) => id !== entry.id), entry.id] : pins.filter((id) => id !== entry.id));
                }}
              />
              ${entry.name}
            </label>
          </li>`;
        },
      )}
    </ul>`;
  }

  // The host of the conversation view is made once per conversation and handed to lit as
  // the same element on every render; the view inside keeps its own state and focus.
  function conversationHost(orgId: string, conversationId: string): HTMLElement {
    const key = JSON.stringify([orgId, conversationId]);
    if (mounted?.key !== key) {
      unmountConversation();
      const host = document.createElement("div");
      host.className = "dock-conversation-view";
      mounted = { key, host, orgId, conversationId };
    }
    return mounted.host;
  }
  function unmountConversation(): void {
    mounted?.stop?.();
    mounted = undefined;
  }

  function panel(view: WorkspaceView, open: FloatingPanel): TemplateResult {
    const close = html`<button type="button" class="dock-close" aria-label=${T.close} @click=${closePanel}>×</button>`;
    if (open.workerId === null && open.channelId === null) {
      return html`<section class="dock-panel">
        <header><h1>${T.pinTitle}</h1>${close}</header>
        ${chooser(view)}
      </section>`;
    }
    const worker = open.workerId ? view.workers.find((w) => w.id === open.workerId) : undefined;
    const conversation = open.channelId ? view.conversations.find((c) => c.id === open.channelId) : undefined;
    const title = worker?.name ?? conversation?.label ?? "";
    const conversationId = panelConversation(open, view);
    const body = conversationId
      ? conversationHost(open.orgId, conversationId)
      : html`<p class="dock-no-conversation">No conversation with ${title || "this worker"} yet.</p>`;
    return html`<section class="dock-panel">
      <header><h1>${title}</h1>${close}</header>
      <div class="dock-conversation" data-worker-id=${open.workerId ?? ""} data-channel-id=${open.channelId ?? ""}>${body}</div>
      <button type="button" class="dock-open-main" @click=${() => void openPanelInMain(open)}>${T.openInMain}</button>
    </section>`;
  }

  function dropStalePanel(state: FloatingState, view: WorkspaceView): void {
    const open = state.panel;
    if (!open) return;
    const elsewhere = open.userId !== view.userId || open.orgId !== view.workspaceId;
    const goneWorker = open.workerId !== null && !view.workers.some((w) => w.id === open.workerId);
    const goneConversation = open.channelId !== null && !view.conversations.some((c) => c.id === open.channelId);
    if (elsewhere || goneWorker || goneConversation) closePanel();
  }

  // Whether the dock is faded now; a change of what keeps it awake starts the wait anew. A
  // worker that needs the user (the badge) and an open conversation keep it awake.
  function fadeWhenIdle(state: FloatingState, activity: DockActivity): boolean {
    const on = state.settings.fadeWhenIdle;
    const hold = activity.attention || state.expanded || state.panel !== null;
    const revealedNow = state.revealed && !wasRevealed;
    wasRevealed = state.revealed;
    if (on !== fadeOn || hold !== held || revealedNow) {
      fadeOn = on;
      held = hold;
      restartIdleWait();
    }
    return fadeOn && !held && idle;
  }

  function draw(): void {
    const state = client.state;
    const view = workspaceView();
    const face = faceOf(state, view);
    let content: TemplateResult | typeof nothing = nothing;
    let shownPanel: FloatingPanel | null = null;

    let railLayout: RailLayout | undefined;
    let activity: DockActivity | undefined;
    if (face === "dock") {
      pins = readPins(view.userId ?? "", view.workspaceId ?? "", view.workers, view.conversations);
      railLayout = pinsRailLayout(pins.length, state.settings);
      activity = dockActivity(pins, view.workers, view.conversations, (id) => listeningOf(id) !== undefined);
      if (surfaces.rail) dropStalePanel(state, view);
      shownPanel = surfaces.panel ? state.panel : null;
      const faded = surfaces.rail && fadeWhenIdle(state, activity);
      content = html`<div
        class="dock ${surfaces.panel ? "" : "rail-only"} ${faded ? "dock-faded" : ""}"
        data-edge=${state.settings.edge}
        data-size=${state.settings.size}
      >
        ${surfaces.rail ? rail(state, view, railLayout) : nothing} ${shownPanel ? panel(view, shownPanel) : nothing}
      </div>`;
    } else if (face !== "off" && surfaces.rail) {
      // Nothing to open while the workspace cannot be used: a panel left open goes. While
      // the lists load it stays, to be checked against them once they are in.
      if (state.panel && face !== "loading") closePanel();
      content = lockedRail(face, view);
    }
    if (!shownPanel || !panelConversation(shownPanel, view)) unmountConversation();
    render(content, root);
    if (mounted && !mounted.stop && mounted.host.isConnected) {
      mounted.stop = mountConversationView(mounted.host, { orgId: mounted.orgId, conversationId: mounted.conversationId });
    }

    if (railLayout) {
      reportRail(railLayout.height);
      if (client.inShell && surfaces.rail && activity) {
        const key = `${activity.active}/${activity.attention}`;
        if (key !== lastActivity) {
          lastActivity = key;
          invoke("set_floating_activity", activity).catch(() => undefined);
        }
      }
      if (client.inShell && shownPanel && state.revision !== shownRevision) {
        shownRevision = state.revision;
        invoke("show_floating_panel", { revision: state.revision }).catch(() => errorToast(FLOATING_TEXTS.show));
      }
    } else if (face === "locked" || face === "loading") reportRail(LOCKED_RAIL_HEIGHT);
    else if (face !== "off") reportRail(STATE_RAIL_HEIGHT);
  }

  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape" && !event.isComposing && client.state.panel) closePanel();
  };
  const onStorage = (event: StorageEvent) => {
    const view = workspaceView();
    if (event.key === null || event.key === pinsKey(view.userId ?? "", view.workspaceId ?? "")) draw();
  };
  const focusMark = () => {
    document.documentElement.dataset.floatingFocused = String(document.hasFocus() && document.visibilityState === "visible");
  };
  document.addEventListener("keydown", onKey);
  window.addEventListener("storage", onStorage);
  window.addEventListener("focus", focusMark);
  window.addEventListener("blur", focusMark);
  document.addEventListener("visibilitychange", focusMark);
  focusMark();
  const stops = [client.subscribe(draw), onWorkspaceView(draw), onListeningChange(draw)];
  draw();
  return () => {
    for (const stop of stops) stop();
    clearTimeout(idleTimer);
    unmountConversation();
    document.removeEventListener("keydown", onKey);
    window.removeEventListener("storage", onStorage);
    window.removeEventListener("focus", focusMark);
    window.removeEventListener("blur", focusMark);
    document.removeEventListener("visibilitychange", focusMark);
  };
}

// What a pin says under its avatar: with names shown, what a listening worker heard takes its
// name's line while it listens (the name stays in its label); without names it is laid over
// the foot of the avatar, so the rows keep the height the page reports.
function caption(showNames: boolean, name: string, heard: string | null): TemplateResult | typeof nothing {
  if (showNames) return html`<span class=${heard === null ? "dock-name" : "dock-name dock-heard"}>${heard ?? name}</span>`;
  return heard === null ? nothing : html`<span class="dock-listening" aria-hidden="true">${heard}</span>`;
}

const px = (n: number) => `${Math.round(n * 100) / 100}px`;

function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  return words.slice(0, 2).map((w) => [...w][0]!.toUpperCase()).join("") || "?";
}
