// What the interface tells the user through desktop notifications.

import { desktopBridge } from "../bridge/desktop-bridge";
import { notify } from "../bridge/notify";

const seenCalls = new Set<string>();

export interface IncomingCall {
  id: string;
  callerName?: string | null;
  callerEmail?: string | null;
  conversationLabel?: string | null;
  video: boolean;
}

export async function notifyIncomingCall(call: IncomingCall): Promise<void> {
  if (seenCalls.has(call.id)) return;
  seenCalls.add(call.id);
  if (document.visibilityState === "hidden") await desktopBridge.showMain().catch(() => undefined);
  else if (document.hasFocus()) return;
  const title = call.callerName || call.callerEmail || call.conversationLabel || "Incoming call";
  await notify(title, call.video ? "Video call" : "Audio call").catch(() => false);
}

export interface InAppNotification {
  conversationId: string;
  conversationLabel: string;
  workspaceId: string;
  text?: string | null;
}

export async function notifyMessage(
  message: InAppNotification,
  context: { workspaceId: string | null; openConversationId: string | null },
): Promise<void> {
  if (message.workspaceId !== context.workspaceId) return;
  const inView = context.openConversationId === message.conversationId && document.visibilityState === "visible" && document.hasFocus();
  if (inView) return;
  await notify(message.conversationLabel, message.text || "Sent an attachment").catch(() => false);
}

export async function notifyAssistantReply(reply: string): Promise<void> {
  if (document.hasFocus()) return;
  await notify("Assistant", [...reply].slice(0, 120).join("") || "Done").catch(() => false);
}
