// Stored files: fetched from their storage address and saved through the shell.

import { desktopBridge, type LinkPreview } from "../bridge/desktop-bridge";
import { fileManagerName } from "../bridge/platform";
import { isDesktopShell } from "../bridge/shell";
import { windowRole } from "../window-role";
import { errorToast, toast } from "../ui/toasts";
import { textOf } from "../updates/store";

export interface StoredFile {
  url: string;
  name?: string | null;
}

export async function downloadStoredFile(file: StoredFile, mode: "open" | "download", fetcher: typeof fetch = fetch): Promise<void> {
  try {
    const response = await fetcher(file.url);
    if (!response.ok) throw new Error(`Download failed (${response.status})`);
    const bytes = await response.arrayBuffer();
    const path = await desktopBridge.saveDownload(file.name || "download", bytes);
    if (!path) throw new Error("Downloads need the desktop app");
    if (mode === "open") {
      await desktopBridge.openPath(path);
      return;
    }
    toast("success", "Saved to Downloads", {
      action: {
        label: `Show in ${fileManagerName}`,
        run: () => void desktopBridge.revealPath(path).catch((error) => errorToast(textOf(error))),
      },
    });
  } catch (error) {
    errorToast(textOf(error));
  }
}

export interface WebPreview {
  type: "generic";
  title: string | null;
  description: string | null;
  image: string | null;
  domain: string | null;
  [other: string]: unknown;
}

export const PREVIEW_TTL_MS = 3_600_000;

const previews = new Map<string, { at: number; answer: Promise<LinkPreview | null> }>();

// One answer per address for an hour, whatever it was: a failed preview is not asked again.
export function linkPreview(url: string, now = Date.now()): Promise<LinkPreview | null> {
  const held = previews.get(url);
  if (held && now - held.at < PREVIEW_TTL_MS) return held.answer;
  const answer = desktopBridge
    .linkPreview(url)
    .then((preview) => preview ?? null)
    .catch(() => null);
  previews.set(url, { at: now, answer });
  return answer;
}

export function asWebPreview(preview: LinkPreview, url: string): WebPreview {
  let host: string | null;
  try {
    host = new URL(url).hostname || null;
  } catch {
    host = null;
  }
  return {
    type: "generic",
    title: preview.title ?? null,
    description: preview.description ?? null,
    image: preview.image ?? null,
    domain: preview.domain || host,
    url: null,
    siteName: null,
    favicon: null,
    author: null,
    publishedAt: null,
  };
}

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
