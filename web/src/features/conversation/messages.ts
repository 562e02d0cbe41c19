// A hosted conversation's messages as the API gives them (docs/services.md), kept to what
// the view shows, and the links inside a message's text.

import * as v from "valibot";
import { listOf, nonEmptyText, optionalText, readOutside } from "../../outside/read";
import type { StoredFile } from "../downloads/downloads";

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

const FILE = v.pipe(
  v.looseObject({
    url: v.pipe(v.unknown(), v.transform(webAddress), v.string()),
    name: optionalText,
    size: v.fallback(v.nullable(v.pipe(v.number(), v.finite(), v.minValue(0))), null),
  }),
  v.transform(({ url, name, size }): MessageFile => ({ url, name: name ?? "download", size })),
);

const MESSAGE = v.pipe(
  v.looseObject({
    id: nonEmptyText,
    author: v.fallback(v.looseObject({ name: optionalText, kind: v.optional(v.unknown()) }), {}),
    text: v.fallback(v.string(), ""),
    // Text from the hosted API; a date where a server action's answer carried one.
    createdAt: v.fallback(v.union([v.string(), v.pipe(v.date(), v.transform((at) => at.toISOString()))]), ""),
    files: v.fallback(listOf(FILE), []),
  }),
  v.transform(({ id, author, text, createdAt, files }): Message => ({
    id,
    author: author.name ?? "Someone",
    fromWorker: author.kind === "worker",
    text,
    createdAt,
    files,
  })),
);

const MESSAGES = v.looseObject({ messages: listOf(MESSAGE) });

// One message as the API gives it; undefined when it has no id.
export function readMessage(value: unknown): Message | undefined {
  const result = v.safeParse(MESSAGE, value);
  return result.success ? result.output : undefined;
}

export function readMessages(answer: unknown): Message[] {
  return readOutside("hosted-api", "the messages", MESSAGES, answer).messages;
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
    let valid: boolean;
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

// How much of a message is laid out at a time. Anyone in a workspace can post a message of
// megabytes, and laying that out at once holds the window for seconds to minutes: a long
// message shows its start, and more on request.
export const SHOWN_CHARS = 20_000;

// The first `limit` characters of `text` or a little less: ending at a space when one is near,
// and never between the two halves of a character.
export function cutText(text: string, limit: number): string {
  if (text.length <= limit) return text;
  for (let at = limit; at > limit - 200 && at > 0; at--) {
    if (/\s/.test(text[at]!)) return text.slice(0, at);
  }
  const code = text.charCodeAt(limit - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit);
}

// The parts of a message's start: a link the cut runs through is only its start, so it is
// shown as text, not followed.
export function shownParts(shown: string, whole: string): TextPart[] {
  const parts = textParts(shown);
  const last = parts.at(-1);
  if (shown.length < whole.length && last && "link" in last && !/\s/.test(whole[shown.length]!)) {
    parts[parts.length - 1] = { text: last.text };
  }
  return parts;
}

// The name a whole message is saved under in Downloads. The shell keeps only what follows a
// path's last separator and drops what no file name may hold, so the author's name goes in
// made safe: its separators become "-"; line breaks, other control characters and those that
// reorder how a text reads become a space; characters that show nothing (zero-width spaces,
// word joiners, a byte-order mark, direction marks, fillers) go, or a name of them alone would
// read as "Message from .txt". The joiners and selectors that give letters and emoji their
// form stay. Short enough to read, and to fit the file system with the shell's " (1)" of a
// second save; always ".txt", so the desktop opens it as text whatever the message starts with.
const NAME_CHARS = 100;
const NAME_BYTES = 200;
const UNFIT = /[\p{Cc}\p{Zl}\p{Zp}\p{Bidi_Control}"*:<>?|]/gu;
const INVISIBLE = /(?![\p{Join_Control}\p{Variation_Selector}\p{Emoji_Component}])\p{Default_Ignorable_Code_Point}/gu;
const VISIBLE = /[^\s\p{Default_Ignorable_Code_Point}]/u;

export function wholeMessageFileName(author: string): string {
  const safe = author
    .replace(INVISIBLE, "")
    .split(/[/\\]/)
    .map((part) => part.replace(UNFIT, " ").replace(/\s+/gu, " ").trim())
    .filter((part) => VISIBLE.test(part))
    .join("-");
  const [before, after] = ["Message from ", ".txt"];
  const encoder = new TextEncoder();
  let chars = NAME_CHARS - before.length - after.length;
  let bytes = NAME_BYTES - before.length - after.length;
  let kept = "";
  // Cut between what a reader sees as characters: an accent stays with its letter, an emoji whole.
  for (const { segment } of new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(safe)) {
    bytes -= encoder.encode(segment).length;
    if (--chars < 0 || bytes < 0) break;
    kept += segment;
  }
  kept = kept.trimEnd();
  return VISIBLE.test(kept) ? `${before}${kept}${after}` : "Message.txt";
}
