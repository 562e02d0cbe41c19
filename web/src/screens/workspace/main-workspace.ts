// The main window's workspace: one place shown at a time (home, the assistant, the drive, a
// worker, a conversation, a drive item) under a bar with the back-forward history, the
// workspace picker, the listening indicator and the user menu. Links reach it through the
// navigation deep links and the in-app link handlers, which exist only while it is shown.

import { html, nothing, render, type TemplateResult } from "lit-html";
import { mountAssistant } from "../../features/assistant/surface";
import { currentWorkspace, LAST_ORG_KEY, onWorkspaceChange, setCurrentWorkspace } from "../../state/auth/storage";
import { mountConversationView } from "../../features/conversation/view";
import { downloadStoredFile } from "../../features/downloads/downloads";
import { startWorkspaceNotices } from "../../features/notices/notices";
import { showFloatingSettings } from "../../features/dock/settings-dialog";
import { registerAppLinkHandlers } from "../../state/web-app/app-link";
import { openOnWeb, setQueryReloader } from "../../state/web-app/open-on-web";
import { mountListeningIndicator } from "../../features/wake-word/listening";
import { knownWorkspaces, reloadWorkspaceFeed } from "../../state/workspace/feed";
import { onWorkspaceView, workspaceView, type ConversationView, type WorkerView } from "../../state/workspace/view";
import { loadDrive, loadDriveItem, type DriveFile, type DriveItem } from "../../features/drive/drive";
import { DriveReads, type DriveRead } from "../../features/drive/reads";
import { HOME, PlaceHistory, type WorkspacePlace } from "./history";
import { followNavigationLinks } from "./navigation";
import { mountUserMenu } from "./user-menu";
import "./workspace.css";
import { failureDetail } from "../../ui/failure";

export interface MainWorkspaceDeps {
  accessToken: () => string | null;
  email: () => string;
  signOut: () => void;
  // Shown on the home view (this computer's panel).
  homePanel?: Node;
}

const placeKey = (orgId: string, place: WorkspacePlace) => JSON.stringify([orgId, place]);

export function mountMainWorkspace(host: HTMLElement, deps: MainWorkspaceDeps): () => void {
  const history = new PlaceHistory();
  const ids = () => knownWorkspaces().map((w) => w.id);
  let orgId = currentWorkspace(ids()) ?? workspaceView().workspaceId ?? "";
  let stopped = false;

  // Hosts of the parts other modules draw: made once, placed by reference in every render.
  const assistantHost = document.createElement("section");
  assistantHost.className = "place-assistant";
  assistantHost.setAttribute("aria-label", "Assistant");
  const listeningHost = document.createElement("span");
  listeningHost.className = "listening-slot";
  const menuHost = document.createElement("span");
  menuHost.className = "user-menu-slot";

  let assistant: ReturnType<typeof mountAssistant> | undefined;
  let stopNotices: () => void = () => {};
  const startOrg = () => {
    assistant = mountAssistant(assistantHost, { orgId });
    stopNotices = startWorkspaceNotices(orgId);
  };
  const stopOrg = () => {
    assistant?.stop();
    assistant = undefined;
    stopNotices();
  };

  let conversation: { id: string; host: HTMLElement; stop: () => void } | undefined;
  const showConversation = (id: string | null): HTMLElement | null => {
    if (conversation && (conversation.id !== id || id === null)) {
      conversation.stop();
      conversation = undefined;
    }
    if (id === null) return null;
    if (!conversation) {
      const box = document.createElement("div");
      box.className = "place-conversation";
      // The messages scroll inside the conversation, under its heading, with the box to write
      // in kept on screen: the window holds its height while one is shown.
      box.dataset.fillsWindow = "";
      conversation = { id, host: box, stop: () => {} };
      conversation.stop = mountConversationView(box, { orgId, conversationId: id });
    }
    return conversation.host;
  };

  const driveReads = new DriveReads<DriveItem[] | DriveItem>(() => draw());
  // Whether the place drawn next is one the user has just opened (or gone back or forward to).
  let opening = false;
  const loadFor = (place: WorkspacePlace, opened: boolean): DriveRead<DriveItem[] | DriveItem> | undefined => {
    if (place.kind !== "drive" && place.kind !== "drive-item") return undefined;
    if (!deps.accessToken()) return { state: "loading" };
    const load = () => (place.kind === "drive" ? loadDrive(orgId) : loadDriveItem(orgId, place.itemKind, place.itemId));
    return driveReads.show(placeKey(orgId, place), load, opened);
  };

  const open = (place: WorkspacePlace) => {
    opening = true;
    history.open(place);
    draw();
  };
  const go = (move: "back" | "forward") => {
    opening = true;
    history[move]();
    draw();
  };

  // The picker, a link naming another workspace, and another window's change all end here.
  const adoptWorkspace = () => {
    const next = currentWorkspace(ids()) ?? orgId;
    if (next === orgId) return;
    stopOrg();
    orgId = next;
    history.reset();
    driveReads.forget();
    startOrg();
    draw();
  };
  const switchWorkspace = (id: string) => {
    setCurrentWorkspace(id);
    // Other windows hear of it through the storage event; this one tells itself.
    window.dispatchEvent(new StorageEvent("storage", { key: LAST_ORG_KEY }));
  };

  function draw(): void {
    if (stopped) return;
    const view = workspaceView();
    const lists = view.workspaceId === orgId ? view : undefined;
    const place = history.current;
    const opened = opening;
    opening = false;
    assistantHost.hidden = place.kind !== "assistant";
    const workspace = knownWorkspaces().find((w) => w.id === orgId);
    const content = placeContent(place, {
      workspaceName: workspace?.name ?? "",
      workers: lists?.workers,
      conversations: lists?.conversations,
      conversationHost: showConversation(conversationOf(place, lists?.conversations)),
      drive: loadFor(place, opened),
      homePanel: deps.homePanel,
      open,
    });
    render(
      html`<div class="workspace">
        <header class="workspace-bar" data-workers-drag-region>
          <span class="brand-mark small" aria-hidden="true"></span>
          <nav class="history-buttons" aria-label="History">
            <button type="button" class="icon" aria-label="Back" title="Back" ?disabled=${!history.canGoBack} @click=${() => go("back")}>‹</button>
            <button type="button" class="icon" aria-label="Forward" title="Forward" ?disabled=${!history.canGoForward} @click=${() => go("forward")}>›</button>
          </nav>
          <select
            class="workspace-picker"
            aria-label="Workspace"
            @change=${(event: Event) => switchWorkspace((event.target as HTMLSelectElement).value)}
          >
            ${knownWorkspaces().map((w) => html`<option value=${w.id} .selected=${w.id === orgId}>${w.name}</option>`)}
          </select>
          <nav class="places" aria-label="Places">
            ${(["home", "assistant", "drive"] as const).map(
              (kind) =>
                html`<button
                  type="button"
                  class="place-button"
                  aria-current=${place.kind === kind ? "page" : "false"}
                  @click=${() => open({ kind })}
                >
                  ${PLACE_NAMES[kind]}
                </button>`,
            )}
          </nav>
          <span class="spacer"></span>
          ${listeningHost} ${menuHost}
        </header>
        <main
          class="workspace-main"
          data-workers-drag-region="self"
          data-place=${place.kind}
          data-place-id=${placeId(place) ?? nothing}
        >
          ${assistantHost} ${content}
        </main>
      </div>`,
      host,
    );
  }

  startOrg();
  const stops = [
    mountListeningIndicator(listeningHost),
    mountUserMenu(menuHost, { email: deps.email, signOut: deps.signOut }),
    onWorkspaceView(() => (knownWorkspaces().some((w) => w.id === orgId) ? draw() : adoptWorkspace())),
    onWorkspaceChange(adoptWorkspace),
  ];
  registerAppLinkHandlers({
    openWorker: (workerId) => open({ kind: "worker", workerId }),
    // A worker's tasks live in its conversation here.
    openWorkerTasks: (workerId) => open({ kind: "worker", workerId }),
    openConversation: (conversationId) => open({ kind: "conversation", conversationId }),
    openOverview: () => open(HOME),
    // The desktop app has no settings pages of its own; the web app's are the real ones.
    openSettings: (path) => openOnWeb(path),
  });
  setQueryReloader(() => {
    driveReads.forget();
    reloadWorkspaceFeed();
    draw();
  });
  draw();
  // Last, so a link that waited for the workspace finds it whole.
  stops.push(
    followNavigationLinks({
      workspaceIds: ids,
      currentWorkspaceId: () => orgId,
      switchWorkspace,
      open,
      newAssistantConversation: () => assistant?.startNewConversation(),
      showFloatingSettings: () => void showFloatingSettings(),
    }),
  );

  return () => {
    stopped = true;
    for (const stop of stops) stop();
    registerAppLinkHandlers(undefined);
    setQueryReloader(() => {});
    stopOrg();
    conversation?.stop();
    conversation = undefined;
    render(nothing, host);
  };
}

const PLACE_NAMES = { home: "Home", assistant: "Assistant", drive: "Drive" } as const;

const placeId = (place: WorkspacePlace): string | undefined =>
  place.kind === "worker" ? place.workerId : place.kind === "conversation" ? place.conversationId : place.kind === "drive-item" ? place.itemId : undefined;

// A worker's own conversation is the one of kind "worker" that names it. Only a conversation
// the workspace lists is shown: a link may name one of another workspace, or one that is gone.
function conversationOf(place: WorkspacePlace, conversations: readonly ConversationView[] | undefined): string | null {
  if (!conversations) return null;
  if (place.kind === "conversation") return conversations.some((c) => c.id === place.conversationId) ? place.conversationId : null;
  if (place.kind !== "worker") return null;
  return conversations.find((c) => c.kind === "worker" && c.workerId === place.workerId)?.id ?? null;
}

interface PlaceInputs {
  workspaceName: string;
  workers: readonly WorkerView[] | undefined;
  conversations: readonly ConversationView[] | undefined;
  conversationHost: HTMLElement | null;
  drive: DriveRead<DriveItem[] | DriveItem> | undefined;
  homePanel: Node | undefined;
  open(place: WorkspacePlace): void;
}

const KIND_NAMES = { worker: "Worker", direct: "Direct message", group: "Group", channel: "Channel" } as const;

const unread = (count: number | undefined) =>
  count && count > 0 ? html`<span class="unread" aria-label=${`${count} unread`}>${count}</span>` : nothing;

const loading = (label: string) =>
  html`<div class="place-status" role="status" aria-label=${label}><span class="spinner small" aria-hidden="true"></span>${label}</div>`;

function placeContent(place: WorkspacePlace, s: PlaceInputs): TemplateResult | typeof nothing {
  switch (place.kind) {
    case "assistant":
      return nothing;
    case "home":
      return homeView(s);
    case "worker": {
      if (!s.workers) return loading("Loading the worker");
      const worker = s.workers.find((w) => w.id === place.workerId);
      if (!worker) return missing("This worker isn’t in this workspace.");
      return html`<article class="place">
        <header class="place-header">
          <h1>${worker.name}</h1>
          ${worker.role ? html`<p class="muted">${worker.role}</p>` : nothing}
        </header>
        ${s.conversationHost ?? html`<p class="muted">No conversation with ${worker.name} yet.</p>`}
      </article>`;
    }
    case "conversation": {
      if (!s.conversations) return loading("Loading the conversation");
      const found = s.conversations.find((c) => c.id === place.conversationId);
      if (!found) return missing("This conversation isn’t in this workspace.");
      return html`<article class="place">
        <header class="place-header">
          <h1>${found.label}</h1>
          <p class="muted">${KIND_NAMES[found.kind]}</p>
        </header>
        ${s.conversationHost}
      </article>`;
    }
    case "drive":
      return driveView(s);
    case "drive-item":
      return driveItemView(s);
  }
}

const missing = (text: string) => html`<div class="place-status" role="status">${text}</div>`;

function homeView(s: PlaceInputs): TemplateResult {
  const lists = s.workers && s.conversations ? { workers: s.workers, conversations: s.conversations } : undefined;
  return html`<article class="place place-home">
    <header class="place-header"><h1>${s.workspaceName || "Home"}</h1></header>
    ${lists
      ? html`<section class="place-section" aria-labelledby="home-workers">
            <h2 id="home-workers">Workers</h2>
            ${lists.workers.length === 0
              ? html`<p class="muted">No workers yet.</p>`
              : html`<ul class="place-list">
                  ${lists.workers.map(
                    (w) =>
                      html`<li>
                        <button type="button" class="place-link" @click=${() => s.open({ kind: "worker", workerId: w.id })}>
                          <span class="place-link-name">${w.name}</span>
                          ${w.role ? html`<span class="muted small">${w.role}</span>` : nothing} ${unread(w.unread)}
                        </button>
                      </li>`,
                  )}
                </ul>`}
          </section>
          <section class="place-section" aria-labelledby="home-conversations">
            <h2 id="home-conversations">Conversations</h2>
            ${lists.conversations.length === 0
              ? html`<p class="muted">No conversations yet.</p>`
              : html`<ul class="place-list">
                  ${lists.conversations.map(
                    (c) =>
                      html`<li>
                        <button type="button" class="place-link" @click=${() => s.open({ kind: "conversation", conversationId: c.id })}>
                          <span class="place-link-name">${c.label}</span>
                          <span class="muted small">${KIND_NAMES[c.kind]}${c.muted ? " · muted" : ""}</span> ${unread(c.unread)}
                        </button>
                      </li>`,
                  )}
                </ul>`}
          </section>`
      : loading("Loading your workspace")}
    ${s.homePanel ?? nothing}
  </article>`;
}

function driveView(s: PlaceInputs): TemplateResult {
  const d = s.drive;
  // A list being read again stays shown until the new one comes.
  const items = d && d.state !== "failed" ? (d.value as DriveItem[] | undefined) : undefined;
  return html`<article class="place">
    <header class="place-header"><h1>Drive</h1></header>
    ${d?.state === "failed"
      ? html`<p role="alert">The drive couldn’t be loaded. Check your connection, then open it again.</p>
          ${failureDetail(d.error)}`
      : !items
        ? loading("Loading the drive")
        : items.length === 0
          ? html`<p class="muted">Nothing in the drive yet.</p>`
          : html`<ul class="place-list">
              ${items.map(
                (item) =>
                  html`<li>
                    <button
                      type="button"
                      class="place-link"
                      @click=${() => s.open({ kind: "drive-item", itemKind: item.kind, itemId: item.id })}
                    >
                      <span class="place-link-name">${item.name}</span><span class="muted small">${item.kind}</span>
                    </button>
                  </li>`,
              )}
            </ul>`}
  </article>`;
}

const sizeText = (size: number | undefined) =>
  size === undefined ? "" : size < 1024 ? `${size} B` : size < 1024 * 1024 ? `${Math.round(size / 1024)} KB` : `${(size / 1024 / 1024).toFixed(1)} MB`;

function driveItemView(s: PlaceInputs): TemplateResult {
  const d = s.drive;
  if (d?.state === "failed") {
    return html`<article class="place">
      <p role="alert">This item couldn’t be loaded. Check your connection, then open it again.</p>
      ${failureDetail(d.error)}
    </article>`;
  }
  const item = d?.value as DriveItem | undefined;
  if (!item) return html`<article class="place">${loading("Loading the item")}</article>`;
  const file = (f: DriveFile) =>
    html`<li class="drive-file">
      <span class="place-link-name">${f.name}</span> <span class="muted small">${sizeText(f.size)}</span>
      <button type="button" class="secondary" @click=${() => void downloadStoredFile(f, "open")}>Open</button>
      <button type="button" class="secondary" @click=${() => void downloadStoredFile(f, "download")}>Download</button>
    </li>`;
  return html`<article class="place">
    <header class="place-header">
      <h1>${item.name}</h1>
      <p class="muted">${item.kind}${item.updatedAt ? ` · updated ${new Date(item.updatedAt).toLocaleString()}` : ""}</p>
    </header>
    ${item.files.length === 0 ? html`<p class="muted">No files.</p>` : html`<ul class="place-list">${item.files.map(file)}</ul>`}
  </article>`;
}
