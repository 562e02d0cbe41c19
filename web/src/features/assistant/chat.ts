// The assistant's conversations on the local backend: one conversation's messages, and a
// reply streamed as it is written (text/event-stream of JSON "data:" lines).

import * as v from "valibot";
import { fieldOf } from "../../outside/outside-error";
import { listOf, readOutside } from "../../outside/read";
import { assistantRequest } from "../../state/local-backend/assistant-request";

export interface ChatMessage {
  role: "user" | "assistant";
  content: string;
}

export interface Conversation {
  id: string;
  title: string;
  messages: ChatMessage[];
}

const CHAT_MESSAGE = v.pipe(
  v.looseObject({ role: v.optional(v.unknown()), content: v.fallback(v.string(), "") }),
  v.transform(({ role, content }): ChatMessage => ({ role: role === "user" ? "user" : "assistant", content })),
);

const CONVERSATION = v.looseObject({
  id: v.fallback(v.optional(v.string()), undefined),
  title: v.fallback(v.string(), ""),
  messages: v.fallback(listOf(CHAT_MESSAGE), []),
});

const STREAM_EVENT = v.variant("type", [
  v.looseObject({ type: v.literal("delta"), text: v.string() }),
  v.looseObject({ type: v.literal("done"), conversation_id: v.optional(v.nullable(v.string())) }),
]);

const WAKE_WORD = v.looseObject({ enabled: v.optional(v.unknown()), enrolled: v.optional(v.unknown()) });

export async function readConversation(id: string): Promise<Conversation> {
  const response = await assistantRequest(`/conversations/${encodeURIComponent(id)}`);
  const answer = readOutside("local-backend", "the assistant's conversation", CONVERSATION, await response.json());
  return { id: answer.id ?? id, title: answer.title, messages: answer.messages };
}

export interface StreamedReply {
  conversationId: string | null;
  text: string;
}

// Sends one message and hands each piece of the reply to `delta` as it arrives. The signal
// ends the stream (cancel); the reply written so far is still the answer then.
// Files the user attached travel as paths on this computer: the backend runs here and reads them.
export async function streamReply(
  conversationId: string | null,
  message: string,
  signal: AbortSignal,
  delta: (text: string) => void,
  attachments: readonly string[] = [],
): Promise<StreamedReply> {
  const response = await assistantRequest("/chat/agent/completions", {
    method: "POST",
    headers: { accept: "text/event-stream" },
    body: JSON.stringify({ conversation_id: conversationId, message, ...(attachments.length ? { attachments } : {}) }),
    signal,
  });
  const reply: StreamedReply = { conversationId, text: "" };
  const reader = response.body?.getReader();
  if (!reader) return reply;
  // However the page's fetch ends an aborted body, cancelling the reader ends the loop.
  const abort = () => void reader.cancel().catch(() => undefined);
  signal.addEventListener("abort", abort, { once: true });
  const decoder = new TextDecoder();
  let pending = "";
  const line = (text: string) => {
    if (!text.startsWith("data:")) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(text.slice(5).trim());
    } catch {
      return;
    }
    // Other kinds of event are not for this view; a delta or done that does not read would
    // leave a wrong reply, so it fails the reply instead.
    const kind = fieldOf(parsed, "type");
    if (kind !== "delta" && kind !== "done") return;
    const event = readOutside("local-backend", "the assistant's reply stream", STREAM_EVENT, parsed);
    if (event.type === "delta") {
      reply.text += event.text;
      delta(event.text);
    } else if (typeof event.conversation_id === "string") {
      reply.conversationId = event.conversation_id;
    }
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pending += decoder.decode(value, { stream: true });
      const lines = pending.split(/\r?\n/);
      pending = lines.pop() ?? "";
      for (const text of lines) line(text);
    }
    line(pending + decoder.decode());
  } catch (error) {
    if (signal.aborted) return reply;
    throw error;
  } finally {
    signal.removeEventListener("abort", abort);
    reader.releaseLock();
  }
  return reply;
}

export async function cancelReply(conversationId: string | null): Promise<void> {
  await assistantRequest("/chat/cancel", { method: "POST", body: JSON.stringify({ conversation_id: conversationId }) });
}

export async function readWakeWordState(): Promise<{ enabled: boolean; enrolled: boolean }> {
  const response = await assistantRequest("/wake-word");
  const answer = readOutside("local-backend", "/wake-word", WAKE_WORD, await response.json());
  return { enabled: answer.enabled === true, enrolled: answer.enrolled === true };
}
