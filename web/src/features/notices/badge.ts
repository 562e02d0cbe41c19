// The unread badge of the program's icon.

import { desktopBridge } from "../../bridge/desktop-bridge";
import { isDesktopShell } from "../../bridge/shell";
import { windowRole } from "../../window-role";

// The badge shows the unread messages of every conversation that is not muted.
export function unreadTotal(conversations: readonly { unread?: number; muted?: boolean }[]): number {
  return conversations.reduce((sum, c) => sum + (c.muted ? 0 : Math.max(0, c.unread ?? 0)), 0);
}

let lastBadge: number | undefined;

// The main window's workspace alone owns the badge, and only the shell has one. Each change
// of the total is sent once; a sign-out empties the lists and so clears it.
export function reportBadge(conversations: readonly { unread?: number; muted?: boolean }[]): void {
  if (!isDesktopShell() || windowRole() !== "main") return;
  const total = unreadTotal(conversations);
  if (total === lastBadge) return;
  lastBadge = total;
  void desktopBridge.setBadgeCount(total).catch((error: unknown) => {
    console.error("[workers] badge not set:", error);
    // Sent again with the next change of the lists.
    if (lastBadge === total) lastBadge = undefined;
  });
}
