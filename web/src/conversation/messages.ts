// A hosted conversation's messages as the API gives them (docs/services.md), kept to what
// the view shows, and the links inside a message's text.

import type { StoredFile } from "../files/downloads";

export interface MessageFile extends StoredFile {
  name: string;
  size: number | null;
}

export interface Message {
  id: string;
  author: string;
  fromWorker: boolean;
  text: string;
  createdAt: string;
  files: MessageFile[];
}

const text = (value: unknown): string | undefined => (typeof value === "string" && value.length > 0 ? value : undefined);

// Only web addresses are fetched: a record naming anything else is not a file we can save.
function webAddress(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  try {
    const url = new URL(value);
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : undefined;
  } catch {
    return undefined;
  }
}

function readFile(value: unknown): MessageFile | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const record = value as Record<string, unknown>;
  const url = webAddress(record.url);
  if (!url) return undefined;
  const size = typeof record.size === "number" && Number.isFinite(record.size) && record.size >= 0 ? record.size : null;
  return { url, name: text(record.name) ?? "download", size };
}

export function readMessage(value: unknown): Message | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const record = value as Record<string, unknown>;
  const id = text(record.id);
  if (!id) return undefined;
  const author = (typeof record.author === "object" && record.author !== null ? record.author : {}) as Record<string, unknown>;
  return {
    id,
    author: text(author.name) ?? "Someone",
    fromWorker: author.kind === "worker",
    text: typeof record.text === "string" ? record.text : "",
    createdAt: typeof record.createdAt === "string" ? record.createdAt : "",
    files: (Array.isArray(record.files) ? record.files : []).map(readFile).filter((file): file is MessageFile => !!file),
  };
}

export function readMessages(answer: unknown): Message[] {
  const list = (answer as { messages?: unknown } | null)?.messages;
  if (!Array.isArray(list)) throw new Error("The messages could not be read");
  return list.map(readMessage).filter((message): message is Message => !!message);
}

export type TextPart = { text: string } | { link: string; text: string };

const LINK = /\bhttps?:\/\/[^\s<>"'`]+/gi;
const TRAILING = /[.,;:!?'"]+$/;

// Where a link ends in running text: closing punctuation belongs to the sentence, and a
// closing bracket only to a link that opened one.
function linkEnd(candidate: string): string {
  let link = candidate;
  for (;;) {
    const before = link;
    link = link.replace(TRAILING, "");
    for (const [open, close] of [["(", ")"], ["[", "]"]] as const) {
      if (link.endsWith(close) && link.split(open).length < link.split(close).length) link = link.slice(0, -1);
    }
    if (link === before) return link;
  }
}

export function textParts(value: string): TextPart[] {
  const parts: TextPart[] = [];
  let at = 0;
  for (const match of value.matchAll(LINK)) {
    const link = linkEnd(match[0]);
    let valid = false;
    try {
      valid = new URL(link).hostname.length > 0;
    } catch {
      valid = false;
    }
    if (!valid) continue;
    if (match.index > at) parts.push({ text: value.slice(at, match.index) });
    parts.push({ link, text: link });
    at = match.index + link.length;
  }
  if (at < value.length) parts.push({ text: value.slice(at) });
  return parts;
}

export function firstLink(value: string): string | undefined {
  for (const part of textParts(value)) if ("link" in part) return part.link;
  return undefined;
}
