// Link previews: the shell fetches them; each address is asked once an hour.

import { desktopBridge, type LinkPreview } from "../../bridge/desktop-bridge";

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
