// The error for data from outside that does not have the shape this interface reads. Its
// message is a sentence for the user; the technical text (what was read, what was wrong) is
// its detail and goes to the log. Kept free of the schema library: the entry chunk uses it.

export type OutsideSource = "hosted-api" | "auth-service" | "local-backend" | "shell" | "local-storage";

const SENTENCES: Record<OutsideSource, string> = {
  "hosted-api": "Tavix got an answer from its service that it could not read. Try again in a moment; if this keeps happening, update Tavix.",
  "auth-service": "The sign-in service sent an answer Tavix could not read. Try signing in again in a moment.",
  "local-backend": "The Tavix agent on this computer sent an answer Tavix could not read. Restart Tavix; if this keeps happening, update it.",
  shell: "Tavix could not read what its window sent this page. Restart Tavix; if this keeps happening, update it.",
  "local-storage": "Tavix could not read a setting it saved earlier and used its default instead.",
};

export class OutsideDataError extends Error {
  override readonly name = "OutsideDataError";

  constructor(
    readonly source: OutsideSource,
    // What was being read, e.g. "the floating state" or "/api/computer/state".
    readonly what: string,
    // The technical text: where the answer differs from what is read.
    readonly detail: string,
    // Where a failure has a text of its own that users already know, it is the message.
    sentence: string = SENTENCES[source],
  ) {
    super(sentence);
  }
}

// Builds the error and logs its technical text, so every mismatch is in the log once.
export function outsideDataError(source: OutsideSource, what: string, detail: string, sentence?: string): OutsideDataError {
  console.error(`[workers] ${what} could not be read: ${detail}`);
  return new OutsideDataError(source, what, detail, sentence);
}

// The technical text of a failure, for the log and the detail under a screen's own sentence:
// for an answer that did not read, what was read and where it differed.
export function technicalText(error: unknown): string {
  if (error instanceof OutsideDataError) return `${error.what}: ${error.detail}`;
  return error instanceof Error ? error.message : String(error);
}

// Hand-written checks for the few answers the entry chunk reads itself, so the schema library
// stays out of the chunk that paints the launch screen.
export function shellString(value: unknown, what: string): string {
  if (typeof value === "string") return value;
  throw outsideDataError("shell", what, `expected a string, got ${kindOf(value)}`);
}

export function shellNumber(value: unknown, what: string): number {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  throw outsideDataError("shell", what, `expected a number, got ${kindOf(value)}`);
}

export function shellOneOf<const T extends string>(value: unknown, allowed: readonly T[], what: string): T {
  const found = allowed.find((item) => item === value);
  if (found !== undefined) return found;
  throw outsideDataError("shell", what, `expected one of ${allowed.join(", ")}, got ${kindOf(value)}`);
}

// One own field of an object from outside; undefined for anything else.
export function fieldOf(value: unknown, key: string): unknown {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  const field: unknown = Object.getOwnPropertyDescriptor(value, key)?.value;
  return field;
}

export function kindOf(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "an array";
  if (typeof value === "string") return `the text ${JSON.stringify(value.slice(0, 40))}`;
  if (typeof value === "number" || typeof value === "boolean") return `${typeof value} ${String(value)}`;
  return typeof value === "object" ? "an object" : typeof value;
}
