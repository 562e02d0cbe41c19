// What the interface tells the user through desktop notifications.

import { desktopBridge } from "../../bridge/desktop-bridge";
import { notify } from "../../bridge/notify";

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

// `focusedConversationId` is the conversation open in whichever of the program's windows is
// visible and has the focus (the dock's conversation window counts as much as this one).
export async function notifyMessage(
  message: InAppNotification,
  context: { workspaceId: string | null; focusedConversationId: string | null },
): Promise<void> {
  if (message.workspaceId !== context.workspaceId) return;
  if (context.focusedConversationId === message.conversationId) return;
  await notify(message.conversationLabel, message.text || "Sent an attachment").catch(() => false);
}

export async function notifyAssistantReply(reply: string): Promise<void> {
  if (document.hasFocus()) return;
  await notify("Assistant", [...reply].slice(0, 120).join("") || "Done").catch(() => false);
}
