// The assistant's conversations on the local backend: one conversation's messages, and a
// reply streamed as it is written (text/event-stream of JSON "data:" lines).

import { assistantRequest } from "../local/assistant-request";

export interface ChatMessage {
  role: "user" | "assistant";
  content: string;
}

export interface Conversation {
  id: string;
  title: string;
  messages: ChatMessage[];
}

export async function readConversation(id: string): Promise<Conversation> {
  const response = await assistantRequest(`/conversations/${encodeURIComponent(id)}`);
  const answer = (await response.json()) as { id?: unknown; title?: unknown; messages?: unknown };
  const messages = Array.isArray(answer?.messages) ? answer.messages : [];
  return {
    id: typeof answer?.id === "string" ? answer.id : id,
    title: typeof answer?.title === "string" ? answer.title : "",
    messages: messages
      .filter((m): m is Record<string, unknown> => Boolean(m) && typeof m === "object")
      .map((m) => ({ role: m.role === "user" ? "user" : "assistant", content: typeof m.content === "string" ? m.content : "" })),
  };
}

export interface StreamedReply {
  conversationId: string | null;
  text: string;
}

// Sends one message and hands each piece of the reply to `delta` as it arrives. The signal
// ends the stream (cancel); the reply written so far is still the answer then.
export async function streamReply(
  conversationId: string | null,
  message: string,
  signal: AbortSignal,
  delta: (text: string) => void,
): Promise<StreamedReply> {
  const response = await assistantRequest("/chat/agent/completions", {
    method: "POST",
    headers: { accept: "text/event-stream" },
    body: JSON.stringify({ conversation_id: conversationId, message }),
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
    let event: { type?: unknown; text?: unknown; conversation_id?: unknown };
    try {
      event = JSON.parse(text.slice(5).trim());
    } catch {
      return;
    }
    if (event?.type === "delta" && typeof event.text === "string") {
      reply.text += event.text;
      delta(event.text);
    } else if (event?.type === "done" && typeof event.conversation_id === "string") {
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
  const answer = (await response.json()) as { enabled?: unknown; enrolled?: unknown };
  return { enabled: answer?.enabled === true, enrolled: answer?.enrolled === true };
}
