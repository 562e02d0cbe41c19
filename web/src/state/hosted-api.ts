// The hosted API, read and written with the signed-in session's access token. The addresses
// are listed in docs/services.md.

import { settings } from "../config/settings";

export const API_TIMEOUT_MS = 15_000;
// Anything a member of a workspace posts reaches this window through these answers. Past this
// size an answer is refused before it is read: reading, parsing and showing it would hold the
// window for minutes.
export const MAX_ANSWER_BYTES = 16 * 1024 * 1024;

export class AnswerTooLargeError extends Error {
  override readonly name = "AnswerTooLargeError";

  constructor(readonly what: string) {
    super(`The answer to ${what} is larger than Tavix reads (over ${MAX_ANSWER_BYTES / (1024 * 1024)} MB)`);
  }
}

// The answer's JSON, read as it arrives and refused once it passes `limit` bytes.
export async function answerJson(response: Response, what: string, limit = MAX_ANSWER_BYTES): Promise<unknown> {
  if (Number(response.headers.get("content-length") ?? "") > limit) {
    void response.body?.cancel().catch(() => undefined);
    throw new AnswerTooLargeError(what);
  }
  if (!response.body) return response.json();
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      void reader.cancel().catch(() => undefined);
      throw new AnswerTooLargeError(what);
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return JSON.parse(new TextDecoder().decode(bytes)) as unknown;
}

export class ApiError extends Error {
  constructor(
    readonly path: string,
    readonly status: number,
  ) {
    super(`${path} answered ${status}`);
    this.name = "ApiError";
  }
}

export async function apiJson(
  path: string,
  accessToken: string,
  init: RequestInit = {},
  base: string = settings.apiBaseUrl,
): Promise<unknown> {
  const headers = new Headers(init.headers);
  headers.set("authorization", `Bearer ${accessToken}`);
  headers.set("accept", "application/json");
  if (init.body !== undefined && !headers.has("content-type")) headers.set("content-type", "application/json");
  const response = await fetch(`${base}${path}`, { ...init, headers, signal: init.signal ?? AbortSignal.timeout(API_TIMEOUT_MS) });
  if (!response.ok) throw new ApiError(path, response.status);
  return answerJson(response, path);
}

// An organisation's own address: every workspace-scoped path starts here.
export const orgPath = (orgId: string, rest = ""): string => `/v1/organisations/${encodeURIComponent(orgId)}${rest}`;
