// The interface's server-side actions run in the web app: served from the program's embedded
// assets, the page has no server of its own. Each action is POSTed with the window's session;
// dates and form data, which JSON has no form for, travel tagged both ways.

import * as v from "valibot";
import { settings } from "../../config/settings";
import { readOutside } from "../../outside/read";
import { sessionStore } from "../session";
import { AnswerTooLargeError, answerJson, API_TIMEOUT_MS } from "../hosted-api";
import { isSettingsPath, openAppLink } from "./app-link";

export const ACTION_PATH = "/api/desktop/action";
export const NO_SESSION = "No active session";
export const FILE_IN_FORM = "A file cannot be sent to the web from the app";

export const missingActionText = (name: string): string =>
  `This isn’t available in the desktop app yet (${name}) — use the web app.`;

export class ServerActionError extends Error {
  override readonly name = "ServerActionError";

  constructor(
    message: string,
    // The web app's answer status; null when nothing was sent.
    readonly status: number | null,
  ) {
    super(message);
  }
}

export function encodeActionValue(value: unknown): unknown {
  if (value instanceof Date) return { $date: value.toISOString() };
  if (value instanceof FormData) {
    const entries: [string, string][] = [];
    value.forEach((entry, name) => {
      if (typeof entry !== "string") throw new ServerActionError(FILE_IN_FORM, null);
      entries.push([name, entry]);
    });
    return { $formData: entries };
  }
  if (Array.isArray(value)) return value.map(encodeActionValue);
  if (typeof value === "object" && value !== null) {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, encodeActionValue(item)]));
  }
  return value;
}

const DATE = v.strictObject({ $date: v.pipe(v.string(), v.isoTimestamp()) });
const FORM_DATA = v.strictObject({ $formData: v.array(v.tuple([v.string(), v.string()])) });

export function decodeActionValue(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(decodeActionValue);
  if (typeof value !== "object" || value === null) return value;
  const date = v.safeParse(DATE, value);
  if (date.success) return new Date(date.output.$date);
  const form = v.safeParse(FORM_DATA, value);
  if (form.success) {
    const data = new FormData();
    for (const [name, entry] of form.output.$formData) data.append(name, entry);
    return data;
  }
  return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, decodeActionValue(item)]));
}

const ANSWER = v.looseObject({
  result: v.optional(v.unknown()),
  redirect: v.optional(v.string()),
});
const FAILURE = v.looseObject({ error: v.optional(v.string()) });

// An answer that is not JSON reads as none; one too large to read is refused.
async function actionJson(response: Response, name: string): Promise<unknown> {
  try {
    return await answerJson(response, `the action ${name}`);
  } catch (error) {
    if (error instanceof AnswerTooLargeError) throw error;
    return undefined;
  }
}

// What an action answered: its value, and the page the web app sent the user to instead,
// when it did. Only a settings page is opened (in the app), and then there is no value.
export interface ActionAnswer {
  result: unknown;
  redirect: { link: string; opened: boolean } | null;
}

export async function serverAction(module: string, name: string, args: unknown[] = []): Promise<ActionAnswer> {
  const token = sessionStore.state.session?.access_token;
  if (!token) throw new ServerActionError(NO_SESSION, null);
  const body = JSON.stringify({ module, name, args: encodeActionValue(args) });
  const response = await fetch(new URL(ACTION_PATH, settings.webAppUrl).href, {
    method: "POST",
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json", accept: "application/json" },
    body,
    signal: AbortSignal.timeout(API_TIMEOUT_MS),
  });
  if (response.status === 404) throw new ServerActionError(missingActionText(name), 404);
  if (!response.ok) {
    const failure = v.safeParse(FAILURE, await actionJson(response, name).catch(() => undefined));
    const text = failure.success ? failure.output.error?.trim() : undefined;
    throw new ServerActionError(text || `The request failed (${response.status})`, response.status);
  }
  const answer = readOutside("hosted-api", `the answer of ${module}.${name}`, ANSWER, decodeActionValue(await actionJson(response, name)));
  if (answer.redirect === undefined) return { result: answer.result, redirect: null };
  const settingsPage = inAppSettingsPage(answer.redirect);
  if (settingsPage === undefined) return { result: answer.result, redirect: { link: answer.redirect, opened: false } };
  openAppLink(settingsPage);
  return { result: undefined, redirect: { link: settingsPage, opened: true } };
}

// The path, query and fragment of a link to one of the web app's settings pages, which the
// interface shows in the app.
function inAppSettingsPage(link: string): string | undefined {
  let target: URL;
  try {
    target = new URL(link, settings.webAppUrl);
  } catch {
    return undefined;
  }
  if (target.origin !== new URL(settings.webAppUrl).origin || !isSettingsPath(target.pathname)) return undefined;
  return target.pathname + target.search + target.hash;
}
