import type { Session } from "@supabase/auth-js";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { settings } from "../../config/settings";
import { sessionStore } from "../session";
import { registerAppLinkHandlers } from "./app-link";
import { AnswerTooLargeError, MAX_ANSWER_BYTES } from "../hosted-api";
import { decodeActionValue, encodeActionValue, serverAction, ServerActionError } from "./server-action";

const WEB = "https://app.example.test";
const realFetch = window.fetch;
let sent: { url: string; init: RequestInit }[];
let reply: () => Response;

beforeAll(() => {
  settings.webAppUrl = `${WEB}/`;
});
beforeEach(() => {
  sent = [];
  reply = () => new Response(JSON.stringify({ result: null }), { status: 200 });
  window.fetch = (async (input: RequestInfo | URL, init: RequestInit = {}) => {
    sent.push({ url: String(input), init });
    return reply();
  }) as typeof fetch;
  sessionStore.state = { loading: false, session: { access_token: "tok", user: { id: "u" } } as Session, secondFactor: "none" };
});
afterEach(() => {
  window.fetch = realFetch;
  registerAppLinkHandlers(undefined);
});

const form = (entries: [string, string | Blob][]) => {
  const data = new FormData();
  for (const [name, value] of entries) data.append(name, value);
  return data;
};

describe("values on the way", () => {
  it("tags dates and form data, deep inside arrays and objects, and leaves the rest", () => {
    const at = new Date("2026-12-17T08:30:00.000Z");
    const value = [{ when: at, form: form([["a", "1"], ["a", "2"], ["b", "x"]]), list: [at, 3, "t", null, true] }];
    const encoded = encodeActionValue(value);
    expect(encoded).toEqual([
      {
        when: { $date: "2026-12-17T08:30:00.000Z" },
        form: { $formData: [["a", "1"], ["a", "2"], ["b", "x"]] },
        list: [{ $date: "2026-12-17T08:30:00.000Z" }, 3, "t", null, true],
      },
    ]);
    const decoded = decodeActionValue(JSON.parse(JSON.stringify(encoded))) as [{ when: Date; form: FormData; list: unknown[] }];
    expect(decoded[0].when.getTime()).toBe(at.getTime());
    expect(decoded[0].form.getAll("a")).toEqual(["1", "2"]);
    expect(decoded[0].list[0]).toBeInstanceOf(Date);
  });

  it("takes only the exact tagged forms for dates and form data", () => {
    for (const value of [{ $date: "yesterday" }, { $date: "2026-12-17T08:30:00Z", extra: 1 }, { $formData: [["a"]] }]) {
      expect(decodeActionValue(value)).toEqual(value);
    }
  });

  it("refuses a file inside form data before anything is sent", async () => {
    const withFile = form([["note", "hi"], ["file", new Blob(["x"])]]);
    await expect(serverAction("drive", "upload", [withFile])).rejects.toThrow("A file cannot be sent to the web from the app");
    expect(sent).toEqual([]);
  });
});

describe("an action", () => {
  it("is POSTed to the web app with the session's bearer token, and its result read back", async () => {
    reply = () => new Response(JSON.stringify({ result: { at: { $date: "2026-12-17T08:30:00.000Z" } } }), { status: 200 });
    const { result, redirect } = await serverAction("conversations", "sendMessage", [{ text: "hi" }]);
    expect((result as { at: Date }).at).toBeInstanceOf(Date);
    expect(redirect).toBeNull();
    expect(sent).toHaveLength(1);
    expect(sent[0]!.url).toBe(`${WEB}/api/desktop/action`);
    expect(sent[0]!.init.method).toBe("POST");
    expect(new Headers(sent[0]!.init.headers).get("authorization")).toBe("Bearer tok");
    expect(JSON.parse(sent[0]!.init.body as string)).toEqual({ module: "conversations", name: "sendMessage", args: [{ text: "hi" }] });
  });

  it("needs a session", async () => {
    sessionStore.state = { loading: false, session: null, secondFactor: "none" };
    await expect(serverAction("m", "n")).rejects.toThrow("No active session");
    expect(sent).toEqual([]);
  });

  it.each([
    [404, { error: "not here" }, "This isn’t available in the desktop app yet (archive) — use the web app."],
    [409, { error: " Already archived. " }, "Already archived."],
    [500, { error: "" }, "The request failed (500)"],
    [502, "<html>bad gateway</html>", "The request failed (502)"],
  ])("answered %s fails with the text the user reads", async (status, body, text) => {
    reply = () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
    const failure = await serverAction("conversations", "archive").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ServerActionError);
    expect((failure as ServerActionError).message).toBe(text);
    expect((failure as ServerActionError).status).toBe(status);
  });

  it("refuses an answer larger than Tavix reads, said or streamed, without reading the rest; reads one just under", async () => {
    // An answer of `size` bytes that says its size only when `declared`, and counts what is read.
    let pulled = 0;
    const answer = (size: number, declared: boolean) => () => {
      const chunk = 1024 * 1024;
      const head = new TextEncoder().encode('{"result":"');
      let left = size - head.byteLength - 2;
      const body = new ReadableStream<Uint8Array>({
        start: (controller) => controller.enqueue(head),
        pull: (controller) => {
          pulled++;
          if (left <= 0) return void (controller.enqueue(new TextEncoder().encode('"}')), controller.close());
          const n = Math.min(chunk, left);
          left -= n;
          controller.enqueue(new Uint8Array(n).fill(0x78));
        },
      });
      return new Response(body, { status: 200, headers: declared ? { "content-length": String(size) } : {} });
    };

    reply = answer(50 * 1024 * 1024, true);
    await expect(serverAction("conversations", "sendMessage")).rejects.toBeInstanceOf(AnswerTooLargeError);
    expect(pulled).toBeLessThanOrEqual(1);
    pulled = 0;
    reply = answer(50 * 1024 * 1024, false);
    const failure = await serverAction("conversations", "sendMessage").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(AnswerTooLargeError);
    expect((failure as Error).message).toBe("The answer to the action sendMessage is larger than Tavix reads (over 16 MB)");
    expect(pulled).toBeLessThan(20);

    reply = answer(MAX_ANSWER_BYTES - 1024, false);
    expect(((await serverAction("conversations", "sendMessage")).result as string).length).toBe(MAX_ANSWER_BYTES - 1024 - 13);
  });

  it("shows a settings page it redirects to in the app and gives no result; any other redirect is only reported", async () => {
    const openSettings = vi.fn();
    registerAppLinkHandlers({ openWorker: vi.fn(), openWorkerTasks: vi.fn(), openConversation: vi.fn(), openOverview: vi.fn(), openSettings });
    const redirecting = (redirect: string) => () =>
      new Response(JSON.stringify({ redirect, result: "value" }), { status: 200 });

    reply = redirecting("/home/engines/settings/personal/billing?plan=pro");
    expect(await serverAction("billing", "upgrade")).toEqual({
      result: undefined,
      redirect: { link: "/home/engines/settings/personal/billing?plan=pro", opened: true },
    });
    reply = redirecting(`${WEB}/home/engines/settings/org/members`);
    expect((await serverAction("billing", "upgrade")).result).toBeUndefined();
    expect(openSettings.mock.calls).toEqual([
      ["/home/engines/settings/personal/billing?plan=pro"],
      ["/home/engines/settings/org/members"],
    ]);

    for (const elsewhere of ["/home/engines/drive", "https://other.example.test/home/engines/settings/org/members"]) {
      reply = redirecting(elsewhere);
      expect(await serverAction("billing", "upgrade")).toEqual({ result: "value", redirect: { link: elsewhere, opened: false } });
    }
    expect(openSettings).toHaveBeenCalledTimes(2);
  });
});
