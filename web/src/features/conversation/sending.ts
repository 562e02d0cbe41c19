// Sending a message the user wrote, and what went wrong in their words. A send outlives the
// view that started it: its outcome lands in what is kept of the conversation whether or not
// a view shows it by then.

import * as v from "valibot";
import { OutsideDataError } from "../../outside/read";
import { keyedListeners } from "../../state/conversation/listeners";
import { removeUnsent, updateUnsent, written, type UnsentMessage } from "../../state/conversation/unsent";
import { AnswerTooLargeError, API_TIMEOUT_MS, ApiError } from "../../state/hosted-api";
import { NO_SESSION, serverAction, ServerActionError } from "../../state/web-app/server-action";
import { readMessage, type Message } from "./messages";

export interface ConversationTarget {
  orgId: string;
  conversationId: string;
}

// The answer to a sent message: the stored message, which the list adopts when it reads.
const SENT = v.looseObject({ message: v.unknown() });

export const SIGNED_OUT = "You’re signed out.";
const SESSION_ENDED = "Your session has ended. Sign in again to continue.";
const REDIRECTED = "Not sent yet: finish on the page that opened, then try again.";
const REDIRECTED_ELSEWHERE =
  "The web app wants this finished on one of its pages, which the desktop app doesn’t open. Send it from the web app, or try again.";
export const UNCONFIRMED = "The web app didn’t confirm this message. If it isn’t in the conversation above, try again.";
const ANSWER_TOO_LARGE =
  "The web app’s answer was too large to read, so Tavix can’t tell whether it took this message. If it isn’t in the conversation above, try again.";

// What went wrong, as the person reading the conversation would put it.
export function problemText(error: unknown): string {
  if (error instanceof ServerActionError) {
    if (error.status === null && error.message === NO_SESSION) return SIGNED_OUT;
    if (error.status === 401) return SESSION_ENDED;
    // The web app's own sentence: a missing action, or what it says went wrong.
    return error.message;
  }
  if (error instanceof ApiError) {
    if (error.status === 401) return SESSION_ENDED;
    if (error.status === 403) return "You don’t have access to this conversation.";
    if (error.status === 404) return "This conversation isn’t there any more.";
    return `Tavix couldn’t reach your workspace (${error.status}). Try again in a moment.`;
  }
  if (error instanceof AnswerTooLargeError) return "This conversation is larger than Tavix can load. Open it in the web app.";
  if (error instanceof Error && error.message === SIGNED_OUT) return SIGNED_OUT;
  if (error instanceof OutsideDataError) return error.message;
  return "Tavix couldn’t reach your workspace. Check your connection and try again.";
}

// The sends this page has on their way.
const sendingHere = new Set<string>();

// How long a send another window (or this page before a reload) began may still be on its
// way: past its time limit it has ended, whether or not anyone saw how.
export const SENDING_MS = API_TIMEOUT_MS + 5_000;

export type Shown = "sending" | "not-sent" | "not-confirmed";

// A send that began and was never heard of again may have been stored: it reads as not
// confirmed, never as lost.
export function shownAs(item: UnsentMessage, now = Date.now()): Shown {
  if (item.problem === null) return sendingHere.has(item.id) || now - item.sentAt < SENDING_MS ? "sending" : "not-confirmed";
  return item.unconfirmed ? "not-confirmed" : "not-sent";
}

export const problemOf = (item: UnsentMessage): string => item.problem ?? UNCONFIRMED;

// The message the web app stored, or word that it may have: told to whichever view shows the
// conversation when the answer comes, which need not be the one that sent it.
export type SendOutcome = Message | "unconfirmed";
const outcomes = keyedListeners<SendOutcome>();
export const onSendOutcome = outcomes.on;
const tell = outcomes.tell;

// Sends the kept message `id`. What went wrong stays with the message.
export async function sendKept(target: ConversationTarget, key: string, id: string): Promise<void> {
  const item = written(key).unsent.find((kept) => kept.id === id);
  if (!item || sendingHere.has(id)) return;
  sendingHere.add(id);
  updateUnsent(key, id, { problem: null, unconfirmed: false, sentAt: Date.now() });
  try {
    const { result, redirect } = await serverAction("conversations", "sendMessage", [
      { orgId: target.orgId, conversationId: target.conversationId, text: item.text },
    ]);
    const answer = v.safeParse(SENT, result);
    const stored = answer.success ? readMessage(answer.output.message) : undefined;
    if (stored) {
      tell(key, stored);
      removeUnsent(key, id);
      return;
    }
    // Without the stored message the text stays, unsent, with what the answer said.
    if (redirect) {
      updateUnsent(key, id, { problem: redirect.opened ? REDIRECTED : REDIRECTED_ELSEWHERE });
      return;
    }
    console.error("[workers] the sent message's answer holds no message:", result);
    updateUnsent(key, id, { problem: UNCONFIRMED, unconfirmed: true });
    tell(key, "unconfirmed");
  } catch (error) {
    if (error instanceof AnswerTooLargeError) {
      console.error("[workers] the sent message's answer:", error.message);
      updateUnsent(key, id, { problem: ANSWER_TOO_LARGE, unconfirmed: true });
      tell(key, "unconfirmed");
      return;
    }
    updateUnsent(key, id, { problem: problemText(error) });
  } finally {
    sendingHere.delete(id);
  }
}
