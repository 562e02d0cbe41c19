// One hosted conversation: its messages with their links, link previews and files, and a box
// to write in. The main workspace and the dock's conversation window both show it.

import "./view.css";
import { html, nothing, render, type TemplateResult } from "lit-html";
import { repeat } from "lit-html/directives/repeat.js";
import { ref } from "lit-html/directives/ref.js";
import { sessionStore } from "../../state/session";
import { downloadStoredFile, openTextAsFile } from "../downloads/downloads";
import { asWebPreview, linkPreview, type WebPreview } from "../link-previews/link-preview";
import { setOpenConversation } from "../../state/focused-conversation";
import { openAppLink } from "../../state/web-app/app-link";
import { apiJson, orgPath } from "../../state/hosted-api";
import { onWorkspaceView, workspaceView } from "../../state/workspace/view";
import { keepClearOfToasts } from "../../ui/toast-placement";
import { onBeforeExit } from "../../bridge/events";
import {
  addUnsent,
  DRAFT_PAUSE_MS,
  draftKeptHereOnly,
  onWritten,
  removeUnsent,
  setDraft,
  written,
  writtenKey,
  type UnsentMessage,
} from "../../state/conversation/unsent";
import { cutText, firstLink, readMessages, shownParts, SHOWN_CHARS, wholeMessageFileName, type Message, type MessageFile } from "./messages";
import { onSendOutcome, problemOf, problemText, sendKept, SENDING_MS, shownAs, SIGNED_OUT, type ConversationTarget } from "./sending";

export type { ConversationTarget } from "./sending";

function token(): string {
  const value = sessionStore.state.session?.access_token;
  if (!value) throw new Error(SIGNED_OUT);
  return value;
}

// Today's messages show their time; older ones their day too.
function messageTime(iso: string, now = new Date()): string {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return "";
  const sameDay = at.toDateString() === now.toDateString();
  const options: Intl.DateTimeFormatOptions = sameDay
    ? { hour: "2-digit", minute: "2-digit" }
    : { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit", ...(at.getFullYear() === now.getFullYear() ? {} : { year: "numeric" }) };
  return new Intl.DateTimeFormat(undefined, options).format(at);
}

function fileSize(bytes: number | null): string {
  if (bytes === null) return "";
  if (bytes < 1000) return `${bytes} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

// Reading a box makes the engine put its whole text together, and putting a text in one lays
// it all out: a draft this long is read once typing pauses rather than at every key, and one
// written in another window reaches this window's box when the user turns to this window.
const LARGE_DRAFT = 10_000;

// Said beside the box while its draft is too large for the storage the windows share.
export const DRAFT_TOO_LONG = "This draft is too long to keep when Tavix closes. Copy it elsewhere so it isn’t lost.";
let notes = 0;

// Pictures come only over https (the page's policy refuses the rest anyway).
const safeImage = (src: string | null): string | null => (src && /^https:\/\//i.test(src) ? src : null);

export function mountConversationView(host: HTMLElement, target: ConversationTarget): () => void {
  const path = orgPath(target.orgId, `/conversations/${encodeURIComponent(target.conversationId)}/messages`);
  let phase: "loading" | "ready" | "failed" = "loading";
  let problem = "";
  let messages: Message[] = [];
  // What the user wrote here and has not seen sent is kept apart from the view, which goes
  // when the user goes elsewhere.
  const key = writtenKey(sessionStore.state.session?.user.id ?? "", target.orgId, target.conversationId);
  const previews = new Map<string, WebPreview | null | undefined>();
  const noteId = `conversation-draft-note-${++notes}`;
  // Whether the box was last drawn with its draft too large to keep.
  let tooLong = false;
  const busyFiles = new Set<string>();
  let stopped = false;
  let generation = 0;

  const labelNow = () => workspaceView().conversations.find((c) => c.id === target.conversationId);
  let label = labelNow()?.label ?? "Conversation";
  let unread = labelNow()?.unread;

  const body = () => host.querySelector<HTMLElement>(".conversation-body");
  // A reader at the end follows what comes; "end" goes there, "stay" keeps the view where it is.
  const draw = (scroll: "follow" | "end" | "stay" = "follow") => {
    if (stopped) return;
    const box = body();
    const atEnd = !box || box.scrollHeight - box.scrollTop - box.clientHeight < 48;
    const top = box?.scrollTop;
    render(view(), host);
    const after = body();
    if (!after) return;
    if (scroll === "stay" && top !== undefined) after.scrollTop = top;
    else if (atEnd || scroll === "end") after.scrollTop = after.scrollHeight;
  };

  // How much of each long message is shown: its start, more on request.
  const shownChars = new Map<string, number>();
  const shownText = (message: Message) => cutText(message.text, shownChars.get(message.id) ?? SHOWN_CHARS);

  const wantPreviews = () => {
    for (const message of messages) {
      const url = firstLink(shownText(message));
      if (!url || previews.has(url)) continue;
      previews.set(url, undefined);
      void linkPreview(url).then((answer) => {
        previews.set(url, answer ? asWebPreview(answer, url) : null);
        draw();
      });
    }
  };

  // A quiet load keeps what is shown while it runs and when it fails.
  const load = async (quiet: boolean) => {
    const run = ++generation;
    if (!quiet) {
      phase = "loading";
      draw();
    }
    try {
      const loaded = readMessages(await apiJson(path, token()));
      if (stopped || run !== generation) return;
      messages = loaded;
      phase = "ready";
      wantPreviews();
      draw(quiet ? "follow" : "end");
    } catch (error) {
      if (stopped || run !== generation) return;
      console.error("[workers] conversation not loaded:", error);
      if (quiet && phase === "ready") return;
      phase = "failed";
      problem = problemText(error);
      draw();
    }
  };

  const send = (id: string) => void sendKept(target, key, id);
  const stopOutcomes = onSendOutcome(key, (outcome) => {
    if (stopped) return;
    if (outcome === "unconfirmed") {
      // Read the list again: a message the web app did store shows up above this one.
      void load(true);
      return;
    }
    if (!messages.some((m) => m.id === outcome.id)) messages = [...messages, outcome];
    wantPreviews();
    draw("end");
  });

  const submit = (event: Event) => {
    event.preventDefault();
    const field = (event.currentTarget as HTMLFormElement).querySelector("textarea");
    const text = field?.value.trim() ?? "";
    if (!field || !text) return;
    // The box empties at once so the next message can be written while this one travels;
    // a message that fails stays in the list with "Try again", never lost.
    setBox(field, "");
    setDraft(key, "");
    send(addUnsent(key, text).id);
    draw("end");
  };

  // The box takes the kept draft when it is made, and keeps it as the user writes.
  const box = () => host.querySelector<HTMLTextAreaElement>(".conversation-composer textarea");
  // How long the box's text was when last read or set, and a read waiting for typing to pause.
  let boxLength = 0;
  let readLater: ReturnType<typeof setTimeout> | undefined;
  // Another window's draft, too long to lay out in this box before the user turns to it.
  let theirsWaiting = false;
  const setBox = (field: HTMLTextAreaElement, value: string) => {
    clearTimeout(readLater);
    readLater = undefined;
    theirsWaiting = false;
    field.value = value;
    boxLength = value.length;
  };
  const keepBox = (when: "now" | "soon") => {
    clearTimeout(readLater);
    readLater = undefined;
    const field = box();
    if (!field) return;
    const value = field.value;
    boxLength = value.length;
    setDraft(key, value, when);
  };
  // A read still waiting is done now: when the box loses the keyboard, the view goes, the page
  // goes or the program ends.
  const keepBoxNow = () => {
    if (readLater !== undefined) keepBox("now");
  };
  const keptDraft = (element: Element | undefined) => {
    if (element instanceof HTMLTextAreaElement) setBox(element, written(key).draft);
  };
  const clearOfToasts = keepClearOfToasts();
  const input = () => {
    if (boxLength < LARGE_DRAFT) {
      keepBox("soon");
      return;
    }
    clearTimeout(readLater);
    readLater = setTimeout(() => keepBox("now"), DRAFT_PAUSE_MS);
  };
  const turnedTo = () => {
    const field = box();
    if (theirsWaiting && field) setBox(field, written(key).draft);
  };
  window.addEventListener("focus", turnedTo);
  window.addEventListener("pagehide", keepBoxNow);
  const stopExit = onBeforeExit(keepBoxNow);

  const keydown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    (event.currentTarget as HTMLTextAreaElement).form?.requestSubmit();
  };

  const runFile = async (key: string, file: MessageFile, mode: "open" | "download") => {
    if (busyFiles.has(key)) return;
    busyFiles.add(key);
    draw();
    try {
      await downloadStoredFile(file, mode);
    } finally {
      busyFiles.delete(key);
      draw();
    }
  };

  const linkTo = (url: string, content: unknown) =>
    html`<a href=${url} data-app-link rel="noopener noreferrer">${content}</a>`;

  const previewCard = (message: Message) => {
    const url = firstLink(shownText(message));
    const preview = url ? previews.get(url) : undefined;
    if (!url || !preview || !(preview.title || preview.description)) return nothing;
    const image = safeImage(preview.image);
    return html`<a class="link-preview" href=${url} data-app-link rel="noopener noreferrer">
      ${image ? html`<img src=${image} alt="" loading="lazy" referrerpolicy="no-referrer" />` : nothing}
      <span class="link-preview-text">
        ${preview.domain ? html`<span class="link-preview-domain">${preview.domain}</span>` : nothing}
        ${preview.title ? html`<strong>${preview.title}</strong>` : nothing}
        ${preview.description ? html`<span class="link-preview-description">${preview.description}</span>` : nothing}
      </span>
    </a>`;
  };

  const fileRow = (message: Message, file: MessageFile, index: number) => {
    const key = `${message.id}/${index}`;
    const busy = busyFiles.has(key);
    return html`<li class="message-file">
      <span class="message-file-name">${file.name}</span>
      ${file.size !== null ? html`<span class="muted small">${fileSize(file.size)}</span>` : nothing}
      <span class="message-file-actions">
        <button type="button" class="secondary" ?disabled=${busy} @click=${() => void runFile(key, file, "open")}>Open</button>
        <button type="button" class="secondary" ?disabled=${busy} @click=${() => void runFile(key, file, "download")}>Download</button>
      </span>
    </li>`;
  };

  const count = new Intl.NumberFormat();
  const messageText = (message: Message) => {
    const shown = shownText(message);
    const parts = shownParts(shown, message.text).map((part) => ("link" in part ? linkTo(part.link, part.text) : part.text));
    if (shown.length === message.text.length) return html`<p class="message-text">${parts}</p>`;
    const more = () => {
      shownChars.set(message.id, shown.length + SHOWN_CHARS);
      draw("stay");
    };
    const whole = () => void openTextAsFile(wholeMessageFileName(message.author), message.text);
    return html`<p class="message-text">${parts}…</p>
      <p class="message-cut muted small">
        Showing ${count.format(shown.length)} of ${count.format(message.text.length)} characters.
        <button type="button" class="link" @click=${more}>Show more</button>
        <button type="button" class="link" @click=${whole}>Open the whole message</button>
      </p>`;
  };

  const messageItem = (message: Message) => html`<li class=${message.fromWorker ? "message from-worker" : "message"} data-message-id=${message.id}>
    <div class="message-meta">
      <strong class="message-author">${message.author}</strong>
      ${message.createdAt ? html`<time datetime=${message.createdAt}>${messageTime(message.createdAt)}</time>` : nothing}
    </div>
    ${message.text ? messageText(message) : nothing}
    ${previewCard(message)}
    ${message.files.length > 0 ? html`<ul class="message-files">${message.files.map((file, i) => fileRow(message, file, i))}</ul>` : nothing}
  </li>`;

  const pendingItem = (item: UnsentMessage) => {
    const shown = shownAs(item);
    return html`<li class="message pending" aria-busy=${shown === "sending" ? "true" : "false"}>
      <div class="message-meta">
        <strong class="message-author">You</strong>
        <span class="muted small">${shown === "sending" ? "Sending…" : shown === "not-confirmed" ? "Not confirmed" : "Not sent"}</span>
      </div>
      <p class="message-text">${cutText(item.text, SHOWN_CHARS)}${item.text.length > SHOWN_CHARS ? "…" : ""}</p>
      ${shown !== "sending"
        ? html`<p class="message-problem" role="alert">${problemOf(item)}</p>
            <div class="row">
              <button type="button" class="secondary" @click=${() => send(item.id)}>Try again</button>
              <button type="button" class="secondary" @click=${() => removeUnsent(key, item.id)}>Remove</button>
            </div>`
        : nothing}
    </li>`;
  };

  const state = (): TemplateResult | typeof nothing => {
    if (phase === "loading") {
      return html`<p class="conversation-state" role="status"><span class="spinner small" aria-hidden="true"></span>Loading messages…</p>`;
    }
    if (phase === "failed") {
      return html`<div class="conversation-state" role="alert">
        <p><strong>Couldn’t load this conversation</strong></p>
        <p class="muted">${problem}</p>
        <button type="button" class="primary" @click=${() => void load(false)}>Try again</button>
      </div>`;
    }
    if (messages.length === 0 && written(key).unsent.length === 0) return html`<p class="conversation-state muted">No messages yet</p>`;
    return nothing;
  };

  const draftNote = () => {
    tooLong = draftKeptHereOnly(key);
    return html`<p class="conversation-draft-note" id=${noteId} role="status">${tooLong ? DRAFT_TOO_LONG : ""}</p>`;
  };

  // Both screens that show a conversation title it above this view: its heading is there for
  // moving through the page by headings, not to be seen twice.
  const view = () => html`<section class="conversation" aria-label=${label}>
    <h2 class="visually-hidden">${label}</h2>
    <div class="conversation-body">
      ${state()}
      ${phase === "ready"
        ? html`<ol class="conversation-messages" aria-label="Messages">
            ${repeat(messages, (m) => m.id, messageItem)}${repeat(written(key).unsent, (p) => p.id, pendingItem)}
          </ol>`
        : nothing}
    </div>
    ${phase === "ready"
      ? html`${draftNote()}
        <form class="conversation-composer" @submit=${submit} ${ref(clearOfToasts)}>
          <textarea
            aria-label="Message"
            aria-describedby=${noteId}
            placeholder="Write a message"
            rows="2"
            @keydown=${keydown}
            @input=${input}
            @blur=${keepBoxNow}
            ${ref(keptDraft)}
          ></textarea>
          <button type="submit" class="primary">Send</button>
        </form>`
      : nothing}
  </section>`;

  // Message links go through the app's link rule; this runs before the window's own
  // handling of links to other sites, which would open them without it.
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const anchor = event.target instanceof Element ? event.target.closest("a[data-app-link]") : null;
    if (!anchor || !host.contains(anchor)) return;
    event.preventDefault();
    openAppLink(anchor.getAttribute("href") ?? "");
  };
  window.addEventListener("click", onClick, true);

  const stopView = onWorkspaceView(() => {
    const entry = labelNow();
    const nextLabel = entry?.label ?? label;
    const unreadChanged = entry !== undefined && entry.unread !== unread;
    unread = entry?.unread;
    if (nextLabel !== label) {
      label = nextLabel;
      draw();
    }
    // New messages raise the conversation's unread count in the workspace's lists.
    if (unreadChanged && phase === "ready") void load(true);
  });

  // A send another window began shows as on its way until its time is up.
  let sendingEnds: ReturnType<typeof setTimeout> | undefined;
  const watchSends = () => {
    clearTimeout(sendingEnds);
    const now = Date.now();
    const ends = written(key)
      .unsent.filter((item) => shownAs(item, now) === "sending")
      .map((item) => item.sentAt + SENDING_MS - now);
    if (ends.length > 0) sendingEnds = setTimeout(() => (draw(), watchSends()), Math.max(0, Math.min(...ends)) + 50);
  };
  let shownUnsent = written(key).unsent;
  const stopWritten = onWritten(key, (elsewhere) => {
    const now = written(key);
    if (tooLong !== draftKeptHereOnly(key)) draw("stay");
    // Another window's draft reaches this box unless the user is writing in it. A box keeps
    // the focus of its window after the user went to another window, so that alone does not
    // mean they are writing here.
    const field = box();
    const writingHere = field === document.activeElement && document.hasFocus();
    if (elsewhere && field && !writingHere) {
      if (now.draft.length < LARGE_DRAFT || document.hasFocus()) setBox(field, now.draft);
      else theirsWaiting = true;
    }
    if (now.unsent === shownUnsent) return;
    // Another window's message that left its list was sent there (or removed): the list is
    // read again to show it.
    const gone = shownUnsent.some((item) => !now.unsent.some((kept) => kept.id === item.id));
    shownUnsent = now.unsent;
    if (elsewhere && gone && phase === "ready") void load(true);
    draw();
    watchSends();
  });
  watchSends();

  setOpenConversation(target.conversationId);
  void load(false);

  return () => {
    if (stopped) return;
    keepBoxNow();
    stopped = true;
    window.removeEventListener("click", onClick, true);
    window.removeEventListener("focus", turnedTo);
    window.removeEventListener("pagehide", keepBoxNow);
    stopExit();
    stopView();
    stopWritten();
    stopOutcomes();
    clearTimeout(sendingEnds);
    setOpenConversation(null);
    render(nothing, host);
  };
}
