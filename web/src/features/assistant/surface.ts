// The assistant area of the main workspace. The assistant runs in the local backend, so the
// area shows it only once the backend holds this user's session in this workspace; until
// then it says what stands in the way, and from then on it stays.

import { getDesktopAPI } from "../../bridge/desktop-api";
import { technicalText } from "../../outside/outside-error";
import "./assistant.css";
import { html, nothing, render, type TemplateResult } from "lit-html";
import { ref } from "lit-html/directives/ref.js";
import { emitConversationsUpdated, onConversationsUpdated } from "../../bridge/events";
import { computerName } from "../../bridge/platform";
import { isDesktopShell } from "../../bridge/shell";
import { setWakeWordState } from "../wake-word/pause";
import { notifyAssistantReply } from "../notices/notifications";
import { AssistantRequestError, initAssistant } from "../../state/local-backend/assistant-request";
import { lastExecutorStatus } from "../../state/local-backend/client";
import { connectPhase, onConnectPhase, startAndConnectFromPanel } from "../../state/local-backend/start-connect";
import { statusPoll } from "../../state/local-backend/status";
import { readConversations, WorkspaceSync, type ConversationEntry } from "../../state/local-backend/workspace-sync";
import { lastHandOverFailure, onHandOverFailure, pageSession } from "../../state/local-backend/page-handover";
import { sessionStore } from "../../state/session";
import { cancelReply, readConversation, readWakeWordState, streamReply, type ChatMessage } from "./chat";
import { failureDetail } from "../../ui/failure";
import { keepClearOfToasts } from "../../ui/toast-placement";

export const ASSISTANT_TEXTS = {
  title: "Assistant",
  outside: "Open the Tavix desktop app to use the assistant.",
  notRunning: `Tavix is not running on ${computerName}.`,
  notRunningBody: "Your assistant works from this computer. Start Tavix here to use it.",
  startConnect: "Start & connect",
  foreign: "Another program holds port 18751, so Tavix cannot start on this computer.",
  starting: "Starting your assistant…",
  connecting: "Connecting your assistant to Tavix…",
  handOverFailed: "Tavix on this computer did not take your session.",
  handOverRetry: "It tries again in a moment.",
  connect: "Connect",
  opening: "Opening this workspace…",
  syncFailed: "Your assistant couldn’t open this workspace: ",
  tryAgain: "Try again",
  newConversation: "New conversation",
  conversations: "Conversations",
  noConversations: "No conversations yet.",
  untitled: "Untitled conversation",
  empty: "Ask your assistant anything. It works on this computer.",
  placeholder: "Message your assistant",
  send: "Send",
  attach: "Attach files…",
  attached: "Attached files",
  detach: "Remove ",
  stop: "Stop",
  stopped: "Stopped.",
  replyFailed: "Your assistant couldn’t answer. Send your message again in a moment.",
  away: `Your assistant needs Tavix running on ${computerName}.`,
  awayBody: "Start it here, then send your message again.",
  startingNow: "Starting…",
  connectingNow: "Connecting…",
  loadFailed: "Couldn’t load this conversation. Try opening it again.",
  listFailed: "Couldn’t load your conversations.",
};

const T = ASSISTANT_TEXTS;

// One synchronisation for the page: the backend's workspace is the page's, whichever mount asks.
const workspaceSync = new WorkspaceSync();

type Gate =
  | { kind: "outside" }
  | { kind: "offline" }
  | { kind: "foreign" }
  | { kind: "starting" }
  | { kind: "connecting"; failure: string | null }
  | { kind: "opening" }
  | { kind: "failed"; text: string }
  | { kind: "ready" };

interface Turn extends ChatMessage {
  state?: "streaming" | "stopped" | "failed";
  error?: string;
}


export function mountAssistant(host: HTMLElement, options: { orgId: string }): { stop(): void; startNewConversation(): void } {
  const stops: Array<() => void> = [];
  let stopped = false;
  let ready = false;
  let syncing = false;
  let syncError: string | null = null;

  let conversations: ConversationEntry[] = [];
  let listError: string | null = null;
  let openId: string | null = null;
  let turns: Turn[] = [];
  let loadError: string | null = null;
  let streaming: { controller: AbortController; conversationId: string | null } | null = null;
  let composer: HTMLTextAreaElement | undefined;
  // The box and the notice above it, with their buttons, stay clear of toasts.
  const clearOfToasts = keepClearOfToasts();
  const noticeClearOfToasts = keepClearOfToasts();
  // A message could not reach the backend because it is not running here: said above the box
  // until the backend runs with this user's session again.
  let away = false;

  const userId = () => sessionStore.state.session?.user.id ?? null;

  const gate = (): Gate => {
    if (!isDesktopShell()) return { kind: "outside" };
    if (ready) return { kind: "ready" };
    if (syncError !== null) return { kind: "failed", text: syncError };
    const phase = connectPhase();
    if (phase === "starting") return { kind: "starting" };
    if (phase === "connecting") return { kind: "connecting", failure: null };
    const record = statusPoll.record;
    if (!record.executorRunning) {
      const executor = lastExecutorStatus();
      if (executor === "foreign") return { kind: "foreign" };
      // "running" without an answer to /health: the backend is still coming up.
      if (executor === "starting" || executor === "running") return { kind: "starting" };
      return { kind: "offline" };
    }
    const user = userId();
    if (!user || record.sessionUserId !== user) return { kind: "connecting", failure: lastHandOverFailure() };
    return { kind: "opening" };
  };

  // ---- The way to the assistant ----

  const check = () => {
    if (stopped) return;
    if (ready) {
      // Once the assistant is open, only the notice of a backend gone follows the backend.
      if (!away) return;
      const record = statusPoll.record;
      if (record.executorRunning && record.sessionUserId !== null && record.sessionUserId === userId()) away = false;
      draw();
      return;
    }
    if (syncing) return;
    const now = gate();
    if (now.kind !== "opening") {
      draw();
      return;
    }
    syncing = true;
    draw();
    workspaceSync
      .ensure(options.orgId)
      .then(
        () => {
          if (stopped) return;
          ready = true;
          becameReady();
        },
        (error: unknown) => {
          console.warn("[workers] assistant workspace not opened:", error);
          syncError = technicalText(error);
        },
      )
      .finally(() => {
        syncing = false;
        draw();
      });
  };

  const retrySync = () => {
    syncError = null;
    check();
  };

  // ---- The assistant itself ----

  const reloadList = async () => {
    try {
      conversations = await readConversations();
      listError = null;
    } catch (error) {
      console.warn("[workers] assistant conversations not loaded:", error);
      listError = technicalText(error);
    }
    draw();
  };

  const readWakeWord = () => {
    readWakeWordState().then(
      ({ enabled, enrolled }) => setWakeWordState(enabled, enrolled),
      () => undefined,
    );
  };

  const becameReady = () => {
    void initAssistant().then(() => {
      readWakeWord();
      void reloadList();
    });
    stops.push(
      onConversationsUpdated(() => {
        void reloadList();
        if (openId && !streaming) void openConversation(openId);
      }),
    );
  };

  const openConversation = async (id: string) => {
    if (streaming) return;
    openId = id;
    loadError = null;
    draw();
    try {
      const conversation = await readConversation(id);
      if (openId !== id) return;
      turns = conversation.messages;
    } catch (error) {
      if (openId !== id) return;
      turns = [];
      console.warn("[workers] assistant conversation not loaded:", error);
      loadError = technicalText(error);
    }
    draw();
  };

  const startNewConversation = () => {
    if (streaming) stopReply();
    openId = null;
    turns = [];
    loadError = null;
    draw();
    composer?.focus();
  };

  // Paths chosen with the desktop's file picker, sent with the next message.
  let attached: string[] = [];
  const attach = async () => {
    const chosen = await getDesktopAPI()?.selectFiles();
    if (!chosen?.length) return;
    attached = [...new Set([...attached, ...chosen])];
    draw();
  };
  const detach = (path: string) => {
    attached = attached.filter((held) => held !== path);
    draw();
  };

  // An answer of the backend's own says it runs; a request that found nobody there asks the
  // shell whether it still does.
  const backendGone = async (error: unknown): Promise<boolean> => {
    if (error instanceof AssistantRequestError) return false;
    const record = await statusPoll.refresh();
    return !record.executorRunning;
  };

  const send = async () => {
    const message = composer?.value.trim() ?? "";
    if (!message || streaming || !ready) return;
    if (composer) composer.value = "";
    const attachments = attached;
    attached = [];
    const controller = new AbortController();
    const asked: Turn = { role: "user", content: message };
    const reply: Turn = { role: "assistant", content: "", state: "streaming" };
    turns = [...turns, asked, reply];
    streaming = { controller, conversationId: openId };
    draw();
    try {
      const answer = await streamReply(
        openId,
        message,
        controller.signal,
        (text) => {
          reply.content += text;
          draw();
        },
        attachments,
      );
      if (controller.signal.aborted) {
        reply.state = "stopped";
      } else {
        reply.state = undefined;
        // A reply the user did not watch arrive is worth a notification.
        void notifyAssistantReply(answer.text);
      }
      if (answer.conversationId) openId = answer.conversationId;
      void emitConversationsUpdated(openId).catch(() => undefined);
      void reloadList();
    } catch (error) {
      console.warn("[workers] assistant reply failed:", error);
      if (!controller.signal.aborted && (await backendGone(error))) {
        away = true;
        // Nothing reached the assistant: the question goes back in the box, unless the user
        // has started another there meanwhile.
        if (reply.content === "" && composer && composer.value.trim() === "") {
          turns = turns.filter((turn) => turn !== reply && turn !== asked);
          composer.value = message;
          attached = [...new Set([...attachments, ...attached])];
          return;
        }
      }
      reply.state = controller.signal.aborted ? "stopped" : "failed";
      reply.error = technicalText(error);
    } finally {
      streaming = null;
      draw();
    }
  };

  const stopReply = () => {
    if (!streaming) return;
    const { controller, conversationId } = streaming;
    void cancelReply(conversationId).catch(() => undefined);
    controller.abort();
  };

  const keydown = (event: KeyboardEvent) => {
    // Enter sends; Shift+Enter breaks the line; an input method's Enter picks its word.
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      void send();
    }
  };

  // ---- Drawing ----

  const waiting = (text: string, busy: boolean, extra: TemplateResult | typeof nothing = nothing) =>
    html`<div class="assistant-waiting" data-workers-drag-region="self" role="status">
      <p class="waiting">${busy ? html`<span class="spinner small" aria-hidden="true"></span>` : nothing}${text}</p>
      ${extra}
    </div>`;

  const startButton = (label: string) =>
    html`<button type="button" class="primary" @click=${() => startAndConnectFromPanel(statusPoll, pageSession)}>${label}</button>`;

  const gateView = (now: Gate) => {
    switch (now.kind) {
      case "outside":
        return waiting(T.outside, false);
      case "offline":
        return waiting(T.notRunning, false, html`<p class="muted">${T.notRunningBody}</p>${startButton(T.startConnect)}`);
      case "foreign":
        return waiting(T.foreign, false);
      case "starting":
        return waiting(T.starting, true);
      case "connecting":
        return now.failure
          ? waiting(
              T.handOverFailed,
              false,
              html`<p class="muted">${T.handOverRetry}</p>
                ${failureDetail(now.failure)}${startButton(T.connect)}`,
            )
          : waiting(T.connecting, true);
      case "opening":
        return waiting(T.opening, true);
      case "failed":
        return html`<div class="assistant-waiting" data-workers-drag-region="self">
          <p role="alert">${T.syncFailed + now.text}</p>
          <button type="button" class="primary" @click=${retrySync}>${T.tryAgain}</button>
        </div>`;
      case "ready":
        return assistantView();
    }
  };

  const turnView = (turn: Turn) =>
    html`<li class="assistant-turn" data-role=${turn.role} data-state=${turn.state ?? "done"}>
      <div class="assistant-text">${turn.content}${turn.state === "streaming" ? html`<span class="assistant-caret" aria-hidden="true"></span>` : nothing}</div>
      ${turn.state === "stopped" ? html`<p class="muted small">${T.stopped}</p>` : nothing}
      ${turn.state === "failed"
        ? html`<p class="form-error" role="alert">${T.replyFailed}</p>
            ${failureDetail(turn.error)}`
        : nothing}
    </li>`;

  // The way back to the assistant, as the "this computer" panel offers it.
  const awayNotice = () => {
    const phase = connectPhase();
    const label = phase === "starting" ? T.startingNow : phase === "connecting" ? T.connectingNow : statusPoll.record.executorRunning ? T.connect : T.startConnect;
    return html`<div class="assistant-away" role="alert" ${ref(noticeClearOfToasts)}>
      <p><strong>${T.away}</strong> ${T.awayBody}</p>
      <button type="button" class="primary" ?disabled=${phase !== null} @click=${() => startAndConnectFromPanel(statusPoll, pageSession)}>${label}</button>
    </div>`;
  };

  const assistantView = () => html`<div class="assistant-ready">
    <nav class="assistant-list" aria-label=${T.conversations}>
      <button type="button" class="secondary" @click=${startNewConversation}>${T.newConversation}</button>
      ${listError ? html`<p class="form-error small">${T.listFailed}</p>${failureDetail(listError)}` : nothing}
      <ul>
        ${conversations.length === 0 && !listError ? html`<li class="muted small">${T.noConversations}</li>` : nothing}
        ${conversations.map(
          (entry) => html`<li>
            <button
              type="button"
              class="assistant-entry"
              aria-current=${entry.id === openId ? "true" : "false"}
              ?disabled=${streaming !== null}
              @click=${() => void openConversation(entry.id)}
            >${entry.pinned ? html`<span aria-label="Pinned">📌 </span>` : nothing}${entry.title || T.untitled}</button>
          </li>`,
        )}
      </ul>
    </nav>
    <section class="assistant-chat" aria-label=${T.title}>
      ${loadError ? html`<p class="form-error" role="alert">${T.loadFailed}</p>${failureDetail(loadError)}` : nothing}
      ${turns.length === 0 && !loadError ? html`<p class="muted assistant-empty">${T.empty}</p>` : nothing}
      <ol class="assistant-turns" aria-live="polite">
        ${turns.map(turnView)}
      </ol>
      ${away ? awayNotice() : nothing}
      <form
        class="assistant-composer"
        ${ref(clearOfToasts)}
        @submit=${(event: Event) => {
          event.preventDefault();
          void send();
        }}
      >
        <textarea
          rows="2"
          aria-label=${T.placeholder}
          placeholder=${T.placeholder}
          @keydown=${keydown}
          ${ref((element) => (composer = element as HTMLTextAreaElement | undefined))}
        ></textarea>
        ${attached.length
          ? html`<ul class="assistant-attached" aria-label=${T.attached}>
              ${attached.map(
                (path) => html`<li>
                  <span title=${path}>${path.split("/").pop()}</span>
                  <button type="button" class="link" aria-label=${T.detach + path.split("/").pop()} @click=${() => detach(path)}>×</button>
                </li>`,
              )}
            </ul>`
          : nothing}
        ${streaming
          ? html`<button type="button" class="secondary" @click=${stopReply}>${T.stop}</button>`
          : html`<button type="submit" class="primary">${T.send}</button>`}
        ${getDesktopAPI() ? html`<button type="button" class="secondary assistant-attach" ?disabled=${streaming !== null} @click=${() => void attach()}>${T.attach}</button>` : nothing}
      </form>
    </section>
  </div>`;

  const draw = () => {
    if (stopped) return;
    render(
      html`<div class="assistant-area" data-state=${gate().kind}>
        <h2 class="visually-hidden">${T.title}</h2>
        ${gateView(gate())}
      </div>`,
      host,
    );
  };

  if (isDesktopShell()) {
    // Loaded with the workspace: the token is read and the backend's requests carry it.
    void initAssistant();
    stops.push(
      statusPoll.subscribe(check),
      onConnectPhase(check),
      onHandOverFailure(check),
      // Whatever the backend held for the last user is not the next user's.
      sessionStore.onUserChange(() => {
        workspaceSync.clear();
        check();
      }),
    );
  }
  check();

  return {
    stop() {
      stopped = true;
      streaming?.controller.abort();
      for (const stop of stops.splice(0)) stop();
      render(nothing, host);
    },
    startNewConversation,
  };
}
