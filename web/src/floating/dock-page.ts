// The dock page of the two floating windows: the rail of pins in the dock window, the open
// conversation (or the pin chooser) in the conversation window; outside the shell one
// window shows both. While the workspace cannot be used the locked dock stands in.

import { desktopBridge } from "../bridge/desktop-bridge";
import { invoke, showContextMenu, type ContextMenuItem } from "../bridge/shell";
import { errorToast } from "../ui/toasts";
import { isConversationSurface } from "../window-role";
import { isLocked, onWorkspaceView, workspaceView, type WorkspaceView } from "../workspace/view";
import { FLOATING_TEXTS, floatingClient, type FloatingClient, type FloatingPanel, type FloatingState } from "./client";
import { dockActivity, LOCKED_RAIL_HEIGHT, MAX_PINS, pinsKey, railHeight, readPins, writePins } from "./pins";

export const DOCK_TEXTS = {
  pinChooser: "Pin workers or conversations…",
  settings: "Floating workers settings…",
  hide: "Hide floating workers",
  openInMain: "Open conversation in Tavix",
  signIn: "Open Tavix to sign in",
  more: "More",
  drag: "Move floating workers",
  close: "Close",
  pinTitle: "Pin up to six workers or conversations",
} as const;

interface Surfaces {
  rail: boolean;
  panel: boolean;
}

export function dockSurfaces(inShell: boolean, conversationSurface = isConversationSurface()): Surfaces {
  if (!inShell) return { rail: true, panel: true };
  return conversationSurface ? { rail: false, panel: true } : { rail: true, panel: false };
}

export function renderFloatingPage(root: HTMLElement, client: FloatingClient = floatingClient()): () => void {
  const surfaces = dockSurfaces(client.inShell);
  let lastRail = -1;
  let lastActivity = "";
  let shownRevision = -1;
  let pins: string[] = [];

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

  const closePanel = () => void client.setPanel(null, false, client.state.revision);

  const openMain = (target?: { workerId?: string; channelId?: string }) =>
    desktopBridge.showMain(target).catch(() => errorToast(FLOATING_TEXTS.openMain));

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
    render();
  };

  function render(): void {
    const state = client.state;
    const view = workspaceView();
    document.documentElement.classList.add("transparent-window");
    if (!state.enabled) {
      root.replaceChildren();
      return;
    }
    if (isLocked(view)) {
      renderLocked(state);
      return;
    }
    pins = readPins(view.userId ?? "", view.workspaceId ?? "", view.workers, view.conversations);
    if (surfaces.rail) dropStalePanel(state, view);

    const page = document.createElement("div");
    page.className = "dock";
    page.dataset.edge = state.settings.edge;
    page.dataset.size = state.settings.size;
    if (surfaces.rail) page.append(rail(state, view));
    if (surfaces.panel && state.panel) page.append(panel(state, view, state.panel));
    root.replaceChildren(page);

    reportRail(railHeight(pins.length, state.settings));
    if (client.inShell && surfaces.rail) {
      const activity = dockActivity(pins, view.workers, view.conversations);
      const key = `${activity.active}/${activity.attention}`;
      if (key !== lastActivity) {
        lastActivity = key;
        invoke("set_floating_activity", activity).catch(() => undefined);
      }
    }
    if (client.inShell && surfaces.panel && state.panel && state.revision !== shownRevision) {
      shownRevision = state.revision;
      invoke("show_floating_panel", { revision: state.revision }).catch(() => errorToast(FLOATING_TEXTS.show));
    }
  }

  function dropStalePanel(state: FloatingState, view: WorkspaceView): void {
    const open = state.panel;
    if (!open) return;
    const elsewhere = open.userId !== view.userId || open.orgId !== view.workspaceId;
    const goneWorker = open.workerId !== null && !view.workers.some((w) => w.id === open.workerId);
    const goneConversation = open.channelId !== null && !view.conversations.some((c) => c.id === open.channelId);
    if (elsewhere || goneWorker || goneConversation) closePanel();
  }

  function renderLocked(state: FloatingState): void {
    if (!surfaces.rail) {
      root.replaceChildren();
      return;
    }
    if (state.panel) closePanel();
    const page = document.createElement("div");
    page.className = "dock dock-locked";
    const rail = document.createElement("nav");
    rail.className = "dock-rail";
    const signIn = button(DOCK_TEXTS.signIn, "dock-sign-in", () => void openMain());
    const more = button("⋯", "dock-more", () =>
      void menu([{ text: DOCK_TEXTS.hide, action: () => void client.setEnabled(false) }], () => void client.setEnabled(false)),
    );
    more.setAttribute("aria-label", DOCK_TEXTS.more);
    rail.append(dragHandle(), signIn, more);
    page.append(rail);
    root.replaceChildren(page);
    reportRail(LOCKED_RAIL_HEIGHT);
  }

  function dragHandle(): HTMLElement {
    const handle = document.createElement("div");
    handle.className = "dock-drag";
    handle.setAttribute("role", "separator");
    handle.setAttribute("aria-label", DOCK_TEXTS.drag);
    handle.addEventListener("mousedown", (event) => {
      if (event.button !== 0 || !client.inShell) return;
      event.preventDefault();
      invoke("start_floating_drag").catch(() => errorToast(FLOATING_TEXTS.drag));
    });
    return handle;
  }

  function rail(state: FloatingState, view: WorkspaceView): HTMLElement {
    const nav = document.createElement("nav");
    nav.className = "dock-rail";
    nav.setAttribute("aria-label", "Floating workers");
    nav.append(dragHandle());
    const list = document.createElement("ul");
    list.className = "dock-pins";
    for (const id of pins) {
      const worker = view.workers.find((w) => w.id === id);
      const conversation = worker ? undefined : view.conversations.find((c) => c.id === id);
      const name = worker?.name ?? conversation?.label ?? id;
      const target = worker ? { workerId: id } : { channelId: id };
      const item = document.createElement("li");
      const open = button("", "dock-pin", () => void client.setPanel(panelFor(view, target), true));
      open.setAttribute("aria-label", name);
      open.title = name;
      const isOpen = state.panel !== null && (state.panel.workerId === id || state.panel.channelId === id);
      open.setAttribute("aria-pressed", String(isOpen));
      const avatar = document.createElement("span");
      avatar.className = "dock-avatar";
      avatar.textContent = initials(name);
      open.append(avatar);
      const badge = worker ? (worker.needsUser || worker.listening ? 1 : (worker.unread ?? 0)) : (conversation?.unread ?? 0);
      if (badge > 0) {
        const dot = document.createElement("span");
        dot.className = state.settings.attention === "pulse" ? "dock-badge pulse" : "dock-badge";
        dot.setAttribute("aria-label", "needs attention");
        open.append(dot);
      }
      if (worker?.working) open.classList.add("working");
      if (state.settings.showNames) {
        const label = document.createElement("span");
        label.className = "dock-name";
        label.textContent = name;
        open.append(label);
      }
      item.append(open);
      list.append(item);
    }
    const more = button("⋯", "dock-more", () =>
      void menu(
        [
          { text: DOCK_TEXTS.pinChooser, action: () => void client.setPanel(panelFor(view, {}), false) },
          {
            text: DOCK_TEXTS.settings,
            action: () => desktopBridge.showFloatingSettings().catch(() => errorToast(FLOATING_TEXTS.openMain)),
          },
          { separator: true },
          { text: DOCK_TEXTS.hide, action: () => void client.setEnabled(false) },
        ],
        () => void client.setPanel(panelFor(view, {}), true),
      ),
    );
    more.setAttribute("aria-label", DOCK_TEXTS.more);
    nav.append(list, more);
    return nav;
  }

  function panel(state: FloatingState, view: WorkspaceView, open: FloatingPanel): HTMLElement {
    const box = document.createElement("section");
    box.className = "dock-panel";
    const header = document.createElement("header");
    const title = document.createElement("h1");
    const close = button("×", "dock-close", closePanel);
    close.setAttribute("aria-label", DOCK_TEXTS.close);
    box.append(header);
    if (open.workerId === null && open.channelId === null) {
      title.textContent = DOCK_TEXTS.pinTitle;
      header.append(title, close);
      box.append(chooser(view));
      return box;
    }
    const worker = open.workerId ? view.workers.find((w) => w.id === open.workerId) : undefined;
    const conversation = open.channelId ? view.conversations.find((c) => c.id === open.channelId) : undefined;
    title.textContent = worker?.name ?? conversation?.label ?? "";
    header.append(title, close);
    const body = document.createElement("div");
    body.className = "dock-conversation";
    body.dataset.workerId = open.workerId ?? "";
    body.dataset.channelId = open.channelId ?? "";
    const toMain = button(DOCK_TEXTS.openInMain, "dock-open-main", () => {
      const target = open.workerId ? { workerId: open.workerId } : open.channelId ? { channelId: open.channelId } : undefined;
      void openMain(target).then(closePanel);
    });
    box.append(body, toMain);
    void state;
    return box;
  }

  function chooser(view: WorkspaceView): HTMLElement {
    const list = document.createElement("ul");
    list.className = "dock-chooser";
    const entries = [
      ...view.workers.map((w) => ({ id: w.id, name: w.name })),
      ...view.conversations.filter((c) => c.kind !== "worker").map((c) => ({ id: c.id, name: c.label })),
    ];
    for (const entry of entries) {
      const item = document.createElement("li");
      const label = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = pins.includes(entry.id);
      box.disabled = !box.checked && pins.length >= MAX_PINS;
      box.addEventListener("change", () => {
        const next = box.checked ? [...pins, entry.id] : pins.filter((id) => id !== entry.id);
        savePins(view, next);
      });
      label.append(box, document.createTextNode(entry.name));
      item.append(label);
      list.append(item);
    }
    return list;
  }

  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape" && client.state.panel) closePanel();
  };
  const onStorage = (event: StorageEvent) => {
    const view = workspaceView();
    if (event.key === null || event.key === pinsKey(view.userId ?? "", view.workspaceId ?? "")) render();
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
  const stops = [client.subscribe(render), onWorkspaceView(render)];
  render();
  return () => {
    for (const stop of stops) stop();
    document.removeEventListener("keydown", onKey);
    window.removeEventListener("storage", onStorage);
    window.removeEventListener("focus", focusMark);
    window.removeEventListener("blur", focusMark);
    document.removeEventListener("visibilitychange", focusMark);
  };
}

function button(text: string, className: string, onClick: () => void): HTMLButtonElement {
  const element = document.createElement("button");
  element.type = "button";
  element.className = className;
  element.textContent = text;
  element.addEventListener("click", onClick);
  return element;
}

function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  return words.slice(0, 2).map((w) => [...w][0]!.toUpperCase()).join("") || "?";
}
