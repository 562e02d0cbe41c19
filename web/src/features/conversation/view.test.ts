import type { Session } from "@supabase/auth-js";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { sessionStore } from "../../state/session";
import { fileManagerName } from "../../bridge/platform";
import { settings } from "../../config/settings";
import { FOCUSED_CONVERSATION_KEY } from "../../state/focused-conversation";
import { FakeShell } from "../../test/fake-shell";
import { updateWorkspaceView } from "../../state/workspace/view";
import { freshWorkspaceView } from "../../test/workspace-view";
import { DRAFT_PAUSE_MS, forgetWritten, writtenKey } from "../../state/conversation/unsent";
import { smallStorage } from "../../test/small-storage";
import { cutText, shownParts, SHOWN_CHARS, textParts, wholeMessageFileName } from "./messages";
import { SENDING_MS } from "./sending";
import { DRAFT_TOO_LONG, mountConversationView } from "./view";

const API = "https://api.example.test";
const WEB = "https://app.example.test";
const ACTION = `${WEB}/api/desktop/action`;
const ORG = "0a0a0a0a-0000-4000-8000-000000000001";
const CONV = "0c0c0c0c-0000-4000-8000-000000000002";
const PATH = `${API}/v1/organisations/${ORG}/conversations/${CONV}/messages`;

const shell = new FakeShell("main");
const realFetch = window.fetch;
let host: HTMLElement;
let stop: (() => void) | undefined;

// The hosted API as the view meets it: each request answered by the test.
type Answer = () => Response | Promise<Response>;
let answers: Answer[];
let requests: { url: string; init: RequestInit }[];
const json = (status: number, body: unknown) => () => new Response(JSON.stringify(body), { status });

beforeAll(() => {
  shell.install();
  settings.apiBaseUrl = API;
  settings.webAppUrl = WEB;
});
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  shell.reset();
  shell.on("link_preview", () => null).on("plugin:shell|open", () => null);
  answers = [];
  requests = [];
  window.fetch = (async (input: RequestInfo | URL, init: RequestInit = {}) => {
    requests.push({ url: String(input), init });
    const next = answers.shift();
    if (!next) throw new TypeError("no answer");
    return next();
  });
  sessionStore.state = { loading: false, session: { access_token: "tok", user: { id: "u" } } as Session, secondFactor: "none" };
  freshWorkspaceView();
  updateWorkspaceView({ workspaceId: ORG, conversations: [{ id: CONV, label: "Launch plan", kind: "channel", unread: 0 }] });
  document.body.replaceChildren();
  forgetWritten();
  localStorage.clear();
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  vi.restoreAllMocks();
  stop?.();
  stop = undefined;
  window.fetch = realFetch;
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const text = () => host.textContent?.replace(/\s+/g, " ").trim() ?? "";
const button = (label: string, within: ParentNode = host) =>
  Array.from(within.querySelectorAll("button")).find((b) => b.textContent?.trim() === label) as HTMLButtonElement;

const message = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  author: { name: "Ada", kind: "user" },
  text: `message ${id}`,
  createdAt: "2026-12-17T09:30:00Z",
  ...extra,
});

async function mount(first: Answer = json(200, { messages: [] })): Promise<void> {
  answers.push(first);
  stop = mountConversationView(host, { orgId: ORG, conversationId: CONV });
  await settle();
  await settle();
}

describe("conversation view", () => {
  it("shows each message's author, text, time, links, first link's card and files", async () => {
    shell.on("link_preview", () => ({ domain: "docs.example.test", title: "Quarterly plan", description: "What we ship next", image: null }));
    await mount(
      json(200, {
        messages: [
          message("m1", {
            author: { name: "Planner", kind: "worker" },
            text: "See https://docs.example.test/plan, and (https://other.example.test/b).",
            files: [{ name: "plan.pdf", url: "https://files.example.test/plan", size: 12_300 }, { name: "bad", url: "javascript:alert(1)" }],
          }),
        ],
      }),
    );
    expect(requests[0]!.url).toBe(PATH);
    expect(new Headers(requests[0]!.init.headers).get("authorization")).toBe("Bearer tok");
    expect(host.querySelector("h2")?.textContent).toBe("Launch plan");
    expect(host.querySelector(".message-author")?.textContent).toBe("Planner");
    expect(host.querySelector("time")?.getAttribute("datetime")).toBe("2026-12-17T09:30:00Z");
    const links = Array.from(host.querySelectorAll(".message-text a")).map((a) => a.getAttribute("href"));
    expect(links).toEqual(["https://docs.example.test/plan", "https://other.example.test/b"]);
    // One card, for the first link only.
    expect(shell.callsOf("link_preview").map((c) => c.args)).toEqual([{ url: "https://docs.example.test/plan" }]);
    expect(host.querySelector(".link-preview")?.textContent).toContain("Quarterly plan");
    // A file whose address is not a web address is not offered.
    expect(Array.from(host.querySelectorAll(".message-file-name")).map((n) => n.textContent)).toEqual(["plan.pdf"]);
    expect(text()).toContain("12 KB");

    (host.querySelector(".message-text a") as HTMLElement).click();
    await settle();
    expect(shell.callsOf("plugin:shell|open").map((c) => c.args)).toEqual([{ path: "https://docs.example.test/plan" }]);
  });

  it("shows no card when the preview fails or says nothing", async () => {
    shell.on("link_preview", () => ({ domain: "empty.example.test", title: null, description: null, image: null }));
    await mount(json(200, { messages: [message("m1", { text: "https://empty.example.test/x" })] }));
    expect(host.querySelector(".link-preview")).toBeNull();
    expect(host.querySelector(".message-text a")).not.toBeNull();
  });

  it.each([
    ["an empty conversation", json(200, { messages: [] }), "No messages yet", false],
    ["a refused read", json(403, {}), "Couldn’t load this conversation You don’t have access to this conversation. Try again", true],
    ["a network failure", () => Promise.reject(new TypeError("offline")), "Check your connection and try again.", true],
  ])("%s: %s", async (_, first, shown, retry) => {
    await mount(first);
    expect(text()).toContain(shown);
    expect(!!button("Try again")).toBe(retry);
    if (!retry) return;
    answers.push(json(200, { messages: [message("m1")] }));
    button("Try again").click();
    expect(text()).toContain("Loading messages…");
    await settle();
    await settle();
    expect(text()).toContain("message m1");
  });

  it("sends what was written, keeps what is being written meanwhile, and keeps a failed message to try again", async () => {
    await mount(json(200, { messages: [message("m1")] }));
    const field = host.querySelector("textarea")!;
    let answer!: (r: Response) => void;
    answers.push(() => new Promise<Response>((resolve) => (answer = resolve)));
    field.value = "  Ship it  ";
    host.querySelector("form")!.requestSubmit();
    expect(field.value).toBe("");
    expect(text()).toContain("Sending…");
    field.value = "and then";
    const stored = message("m2", { text: "Ship it", author: { name: "Me", kind: "user" }, createdAt: { $date: "2026-12-17T08:30:00.000Z" } });
    answer(new Response(JSON.stringify({ result: { message: stored } }), { status: 200 }));
    await settle();
    await settle();
    const post = requests[1]!;
    expect([post.url, post.init.method, new Headers(post.init.headers).get("authorization")]).toEqual([ACTION, "POST", "Bearer tok"]);
    expect(JSON.parse(post.init.body as string)).toEqual({
      module: "conversations",
      name: "sendMessage",
      args: [{ orgId: ORG, conversationId: CONV, text: "Ship it" }],
    });
    expect(Array.from(host.querySelectorAll(".message")).map((m) => m.getAttribute("data-message-id"))).toEqual(["m1", "m2"]);
    expect(host.querySelector('[data-message-id="m2"] time')?.getAttribute("datetime")).toBe("2026-12-17T08:30:00.000Z");
    expect(host.querySelector("textarea")).toBe(field);
    expect(field.value).toBe("and then");

    answers.push(json(500, {}));
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    await settle();
    await settle();
    expect(text()).toContain("Not sent");
    expect(text()).toContain("and then");
    answers.push(json(200, { result: { message: message("m3", { text: "and then" }) } }));
    button("Try again").click();
    await settle();
    await settle();
    expect(text()).not.toContain("Not sent");
    expect(host.querySelectorAll(".message:not(.pending)")).toHaveLength(3);
  });

  const BILLING = "/home/engines/settings/personal/billing";
  it.each([
    ["a web app without the action", json(404, {}), "Not sent", "This isn’t available in the desktop app yet (sendMessage) — use the web app."],
    ["the web app's own sentence", json(409, { error: "This conversation is archived." }), "Not sent", "This conversation is archived."],
    ["a bare failure", json(502, {}), "Not sent", "The request failed (502)"],
    ["a settings page instead", json(200, { redirect: BILLING }), "Not sent", "Not sent yet: finish on the page that opened, then try again."],
    [
      "a page the app doesn't open instead",
      json(200, { redirect: "/home/engines/billing/upgrade", result: {} }),
      "Not sent",
      "The web app wants this finished on one of its pages, which the desktop app doesn’t open. Send it from the web app, or try again.",
    ],
    ["an answer without the message", json(200, { result: {} }), "Not confirmed", "The web app didn’t confirm this message. If it isn’t in the conversation above, try again."],
    ["an empty answer", json(200, {}), "Not confirmed", "The web app didn’t confirm this message. If it isn’t in the conversation above, try again."],
    [
      "an answer too large to read",
      () => new Response("{}", { status: 200, headers: { "content-length": String(50 * 1024 * 1024) } }),
      "Not confirmed",
      "The web app’s answer was too large to read, so Tavix can’t tell whether it took this message. If it isn’t in the conversation above, try again.",
    ],
  ])("keeps the message unsent and says why after %s", async (_, reply, label, sentence) => {
    await mount(json(200, { messages: [message("m1")] }));
    answers.push(reply, json(200, { messages: [message("m1")] }));
    const field = host.querySelector("textarea")!;
    field.value = "Ship it";
    host.querySelector("form")!.requestSubmit();
    await settle();
    await settle();
    const pending = host.querySelector(".message.pending")!;
    expect(pending.querySelector(".message-text")?.textContent).toBe("Ship it");
    expect(pending.querySelector(".message-meta")?.textContent).toContain(label);
    expect(pending.querySelector(".message-problem")?.textContent).toBe(sentence);
    expect(button("Try again")).toBeTruthy();
    // Only the settings page opens; an unconfirmed message has the list read again, where a
    // stored one would show.
    const opened = shell.callsOf("plugin:shell|open").map((c) => c.args);
    expect(opened).toEqual(sentence.includes("page that opened") ? [{ path: `${WEB}${BILLING}` }] : []);
    expect(requests.filter((r) => r.url === PATH)).toHaveLength(label === "Not confirmed" ? 2 : 1);
  });

  describe("what the user wrote and has not seen sent", () => {
    const KEY = writtenKey("u", ORG, CONV);
    const field = () => host.querySelector("textarea")!;
    const type = (value: string) => {
      field().value = value;
      field().dispatchEvent(new Event("input"));
    };
    const pendingShown = () =>
      Array.from(host.querySelectorAll(".message.pending"), (item) => [
        item.querySelector(".message-text")?.textContent,
        item.querySelector(".message-meta .muted")?.textContent,
      ]);
    const leaveAndComeBack = async (list = json(200, { messages: [message("m1")] })) => {
      stop!();
      await mount(list);
    };

    it("keeps the draft, a failed message and one still on its way when the view goes and comes back", async () => {
      await mount(json(200, { messages: [message("m1")] }));
      let failLater!: () => void;
      answers.push(json(500, {}), () => new Promise<Response>((_, reject) => (failLater = () => reject(new TypeError("Load failed")))));
      type("Budget is final");
      host.querySelector("form")!.requestSubmit();
      await settle();
      await settle();
      type("Tuesday?");
      host.querySelector("form")!.requestSubmit();
      type("half a tho");

      // Home and back: both messages and the draft are there, the second one still on its way.
      await leaveAndComeBack();
      expect(pendingShown()).toEqual([
        ["Budget is final", "Not sent"],
        ["Tuesday?", "Sending…"],
      ]);
      expect(field().value).toBe("half a tho");
      // Its failure lands while nothing shows the conversation, and is there on the next return.
      stop!();
      failLater();
      await settle();
      await settle();
      await mount(json(200, { messages: [message("m1")] }));
      expect(pendingShown()).toEqual([
        ["Budget is final", "Not sent"],
        ["Tuesday?", "Not sent"],
      ]);

      // Sent or removed, a message is kept no more.
      answers.push(json(200, { result: { message: message("m2", { text: "Budget is final" }) } }));
      button("Try again").click();
      await settle();
      await settle();
      button("Remove").click();
      expect(pendingShown()).toEqual([]);
      await leaveAndComeBack(json(200, { messages: [message("m1"), message("m2", { text: "Budget is final" })] }));
      expect(pendingShown()).toEqual([]);
      expect(field().value).toBe("half a tho");
    });

    it("shows a message stored after the user came back in the view that shows it then", async () => {
      await mount(json(200, { messages: [message("m1")] }));
      let stored!: () => void;
      const answer = new Response(JSON.stringify({ result: { message: message("m2", { text: "Tuesday?" }) } }), { status: 200 });
      answers.push(() => new Promise<Response>((resolve) => (stored = () => resolve(answer))));
      type("Tuesday?");
      host.querySelector("form")!.requestSubmit();
      await leaveAndComeBack();
      expect(pendingShown()).toEqual([["Tuesday?", "Sending…"]]);
      stored();
      await settle();
      await settle();
      expect(pendingShown()).toEqual([]);
      expect(Array.from(host.querySelectorAll(".message"), (m) => m.getAttribute("data-message-id"))).toEqual(["m1", "m2"]);
    });

    it("takes what a reload finds in the storage, a send nobody heard the end of as not confirmed", async () => {
      vi.useFakeTimers({ toFake: ["Date"] });
      vi.setSystemTime(100_000);
      const unsent = (id: string, text: string, sentAt: number) => ({ id, text, problem: null, unconfirmed: false, sentAt });
      localStorage.setItem(
        KEY,
        JSON.stringify({ draft: "from before", unsent: [unsent("a", "long ago", 100_000 - SENDING_MS - 1), unsent("b", "just now", 99_000)] }),
      );
      await mount(json(200, { messages: [] }));
      expect(field().value).toBe("from before");
      expect(pendingShown()).toEqual([
        ["long ago", "Not confirmed"],
        ["just now", "Sending…"],
      ]);
      expect(host.querySelector(".message.pending .message-problem")?.textContent).toBe(
        "The web app didn’t confirm this message. If it isn’t in the conversation above, try again.",
      );
      vi.useRealTimers();
    });

    it("stores the draft once typing pauses, and follows what another window wrote", async () => {
      await mount(json(200, { messages: [] }));
      type("half");
      expect(localStorage.getItem(KEY)).toBeNull();
      await new Promise((resolve) => setTimeout(resolve, 450));
      expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ draft: "half", unsent: [] });

      const theirs = { draft: "from the dock", unsent: [{ id: "x", text: "sent in the dock", problem: "The request failed (502)", unconfirmed: false, sentAt: 1 }] };
      localStorage.setItem(KEY, JSON.stringify(theirs));
      window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
      expect(pendingShown()).toEqual([["sent in the dock", "Not sent"]]);
      expect(field().value).toBe("from the dock");
      // The user writing here keeps what they write.
      field().focus();
      window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
      type("mine");
      window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
      expect(field().value).toBe("mine");
      // Once the user writes in another window, this box, still focused in its own window,
      // shows what they wrote there, so a key pressed here later adds to it.
      await new Promise((resolve) => setTimeout(resolve, 450));
      const away = vi.spyOn(document, "hasFocus").mockReturnValue(false);
      localStorage.setItem(KEY, JSON.stringify({ ...theirs, draft: "mine, then more in the dock" }));
      window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
      away.mockRestore();
      expect(field().value).toBe("mine, then more in the dock");
    });

    it("stores what was typed just before the program ends before it answers the program, short or large", async () => {
      await mount(json(200, { messages: [] }));
      for (const draft of ["half a thought", `${"x".repeat(12_000)} TAIL`]) {
        type(draft.slice(0, -1));
        await new Promise((resolve) => setTimeout(resolve, 450));
        type(draft);
        await shell.deliverAwaited("workers://before-exit", null);
        expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ draft, unsent: [] });
      }
    });

    describe("a large draft", () => {
      const LARGE = "x".repeat(20_000);
      const stored = () => (JSON.parse(localStorage.getItem(KEY) ?? "null") as { draft: string } | null)?.draft;
      // Counts how often the view reads the box.
      const countReads = () => {
        const value = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!;
        const counted = { reads: 0 };
        Object.defineProperty(field(), "value", {
          get(): string {
            counted.reads++;
            return value.get!.call(this) as string;
          },
          set(text: string) {
            value.set!.call(this, text);
          },
        });
        return counted;
      };

      it("is read and stored once typing pauses, or as soon as the box loses the keyboard, the view goes or the page goes", async () => {
        await mount(json(200, { messages: [] }));
        type(LARGE);
        const counted = countReads();
        type(`${LARGE}a`);
        type(`${LARGE}ab`);
        expect(counted.reads).toBe(0);
        await new Promise((resolve) => setTimeout(resolve, 450));
        expect(counted.reads).toBe(1);
        expect(stored()).toBe(`${LARGE}ab`);

        type(`${LARGE}b`);
        field().dispatchEvent(new FocusEvent("blur"));
        expect(stored()).toBe(`${LARGE}b`);
        type(`${LARGE}c`);
        window.dispatchEvent(new Event("pagehide"));
        expect(stored()).toBe(`${LARGE}c`);
        type(`${LARGE}d`);
        stop!();
        expect(stored()).toBe(`${LARGE}d`);
        await mount(json(200, { messages: [] }));
        expect(field().value).toBe(`${LARGE}d`);
      });

      it("too large for the storage is said beside the box until it fits again or is sent", async () => {
        const OTHER = writtenKey("u", ORG, "0c0c0c0c-0000-4000-8000-000000000003");
        const others = JSON.stringify({ draft: LARGE, unsent: [] });
        localStorage.setItem(OTHER, others);
        smallStorage(30_000);
        await mount(json(200, { messages: [] }));
        const note = () => host.querySelector(".conversation-draft-note");
        const pause = () => new Promise((resolve) => setTimeout(resolve, DRAFT_PAUSE_MS + 50));
        expect([note()?.textContent, field().getAttribute("aria-describedby")]).toEqual(["", note()?.id]);

        type(`${LARGE}!`);
        await pause();
        expect([note()?.textContent, field().value, stored()]).toEqual([DRAFT_TOO_LONG, `${LARGE}!`, undefined]);

        // Another window sends or empties its draft: this one fits, and is stored.
        localStorage.removeItem(OTHER);
        window.dispatchEvent(new StorageEvent("storage", { key: OTHER, oldValue: others, newValue: null }));
        expect([note()?.textContent, stored()]).toEqual(["", `${LARGE}!`]);

        // The user adds more than the storage holds; then sends it.
        type(`${LARGE}!${LARGE}`);
        await pause();
        expect(note()?.textContent).toBe(DRAFT_TOO_LONG);
        answers.push(json(200, { result: { message: message("m1", { text: `${LARGE}!${LARGE}` }) } }));
        host.querySelector("form")!.requestSubmit();
        expect(note()?.textContent).toBe("");
      });

      it("written in another window reaches this box when the user turns to this window", async () => {
        await mount(json(200, { messages: [] }));
        vi.spyOn(document, "hasFocus").mockReturnValue(false);
        localStorage.setItem(KEY, JSON.stringify({ draft: LARGE, unsent: [] }));
        window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
        expect(field().value).toBe("");
        window.dispatchEvent(new FocusEvent("focus"));
        expect(field().value).toBe(LARGE);
        // A short one at once.
        localStorage.setItem(KEY, JSON.stringify({ draft: "short", unsent: [] }));
        window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
        expect(field().value).toBe("short");
      });
    });
  });

  it("shows a huge message's start, more on request, and the whole of it as a text file", async () => {
    shell.on("save_download", () => "/home/u/Downloads/Message from Ada.txt").on("open_path", () => null);
    const huge = "lorem ipsum ".repeat(500_000) + "https://docs.example.test/end";
    await mount(json(200, { messages: [message("m1", { text: huge })] }));
    const shown = () => host.querySelector(".message-text")!.textContent!;
    expect(shown().length).toBeLessThanOrEqual(SHOWN_CHARS + 1);
    expect(shown().startsWith("lorem ipsum lorem")).toBe(true);
    expect(host.querySelector(".message-text a")).toBeNull();
    // No card for a link nobody can see yet.
    expect(shell.callsOf("link_preview")).toEqual([]);
    expect(host.querySelector(".message-cut")?.textContent?.replace(/\s+/g, " ").trim()).toMatch(
      /^Showing 19,99\d of 6,000,029 characters\. Show more Open the whole message$/,
    );

    button("Show more").click();
    expect(shown().length).toBeGreaterThan(SHOWN_CHARS * 2 - 20);
    expect(shown().length).toBeLessThanOrEqual(SHOWN_CHARS * 2 + 1);

    button("Open the whole message").click();
    await settle();
    await settle();
    const saved = shell.callsOf("save_download")[0]!;
    expect(saved.headers["x-file-name"]).toBe(encodeURIComponent("Message from Ada.txt"));
    expect(new TextDecoder().decode(saved.args as Uint8Array)).toBe(huge);
    expect(shell.callsOf("open_path").map((c) => c.args)).toEqual([{ path: "/home/u/Downloads/Message from Ada.txt" }]);
  });

  it("says so when a conversation is larger than it reads", async () => {
    await mount(() => new Response("{}", { status: 200, headers: { "content-length": String(50 * 1024 * 1024) } }));
    expect(text()).toContain("Couldn’t load this conversation This conversation is larger than Tavix can load. Open it in the web app.");
  });

  it("opens and downloads a message's file through the shell", async () => {
    shell.on("save_download", () => "/home/u/Downloads/plan.pdf").on("open_path", () => null);
    await mount(json(200, { messages: [message("m1", { files: [{ name: "plan.pdf", url: "https://files.example.test/plan" }] })] }));
    const file = () => new Response(new Uint8Array([1, 2, 3]), { status: 200 });
    answers.push(file, file);
    button("Open").click();
    await settle();
    await settle();
    expect(requests[1]!.url).toBe("https://files.example.test/plan");
    expect(shell.callsOf("open_path").map((c) => c.args)).toEqual([{ path: "/home/u/Downloads/plan.pdf" }]);
    button("Download").click();
    await settle();
    await settle();
    expect(document.querySelector(".toast")?.textContent).toContain("Saved to Downloads");
    expect(button(`Show in ${fileManagerName}`, document.querySelector(".toast")!)).toBeTruthy();
  });

  it("reads the messages again when the workspace's lists say new ones came, leaving the box alone", async () => {
    await mount(json(200, { messages: [message("m1")] }));
    const field = host.querySelector("textarea")!;
    field.value = "half a thought";
    answers.push(json(200, { messages: [message("m1"), message("m2")] }));
    updateWorkspaceView({ conversations: [{ id: CONV, label: "Launch plan, renamed", kind: "channel", unread: 1 }] });
    await settle();
    await settle();
    expect(requests).toHaveLength(2);
    expect(text()).toContain("message m2");
    expect(host.querySelector("h2")?.textContent).toBe("Launch plan, renamed");
    expect(host.querySelector("textarea")).toBe(field);
    expect(field.value).toBe("half a thought");
  });

  it("tells the other windows which conversation the focused window shows, until it goes", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    await mount();
    expect(JSON.parse(localStorage.getItem(FOCUSED_CONVERSATION_KEY)!)).toEqual({ window: "main", id: CONV });
    window.dispatchEvent(new Event("blur"));
    expect(localStorage.getItem(FOCUSED_CONVERSATION_KEY)).toBeNull();
    window.dispatchEvent(new Event("focus"));
    expect(localStorage.getItem(FOCUSED_CONVERSATION_KEY)).not.toBeNull();
    stop!();
    stop = undefined;
    expect(localStorage.getItem(FOCUSED_CONVERSATION_KEY)).toBeNull();
  });
});

describe("a long message's start", () => {
  it.each([
    ["short enough", "a few words", 20, "a few words"],
    ["at a space", "alpha beta gamma delta", 14, "alpha beta"],
    ["in one long word", "x".repeat(300), 250, "x".repeat(250)],
    ["not inside a character", "x".repeat(249) + "😀" + "x".repeat(50), 250, "x".repeat(249)],
  ])("%s", (_, whole, limit, start) => {
    expect(cutText(whole, limit)).toBe(start);
  });

  it("shows a link the cut runs through as text", () => {
    const whole = "see https://a.example/" + "x".repeat(500);
    const start = cutText(whole, 300);
    expect(shownParts(start, whole)).toEqual([{ text: "see " }, { text: start.slice(4) }]);
    expect(shownParts("see https://a.example/x", "see https://a.example/x and more")).toEqual([
      { text: "see " },
      { link: "https://a.example/x", text: "https://a.example/x" },
    ]);
  });
});

describe("the whole message's file name", () => {
  it.each([
    ["a plain name", "Ada", "Message from Ada.txt"],
    ["a slash alone", "/", "Message.txt"],
    ["a path", "Ops/Team", "Message from Ops-Team.txt"],
    ["backslashes and dots", "..\\..\\x", "Message from ..-..-x.txt"],
    ["a line break", "Line one\nLine two", "Message from Line one Line two.txt"],
    ["a leading dot", ".hidden", "Message from .hidden.txt"],
    ["only spaces", "   ", "Message.txt"],
    ["control characters and runs of spaces", "A\u0000\tB  \u202eC\u2028", "Message from A B C.txt"],
    ["what the shell would drop", 'Q: "why?"', "Message from Q why.txt"],
    ["300 letters", "a".repeat(300), `Message from ${"a".repeat(83)}.txt`],
    ["300 accented letters", "e\u0301".repeat(300), `Message from ${"e\u0301".repeat(61)}.txt`],
    ["300 emoji", "👩‍👩‍👧".repeat(300), `Message from ${"👩‍👩‍👧".repeat(10)}.txt`],
    ["two zero-width spaces", "\u200b\u200b", "Message.txt"],
    ["invisible characters inside", "\ufeffA\u200bd\u2060a\u00ad \u200eL\u200fo\u3164", "Message from Ada Lo.txt"],
    ["joiners alone, around a separator", "\u200d/\u200c", "Message.txt"],
    ["joiners that shape letters", "\u0645\u06cc\u200c\u062e\u0648\u0627\u0645 \u0915\u094d\u200d\u0937", "Message from \u0645\u06cc\u200c\u062e\u0648\u0627\u0645 \u0915\u094d\u200d\u0937.txt"],
    ["an emoji's presentation selector", "\u2764\ufe0f", "Message from \u2764\ufe0f.txt"],
  ])("%s", (_, author, name) => {
    expect(wholeMessageFileName(author)).toBe(name);
  });
});

describe("links in a message", () => {
  it.each([
    ["plain", "no links here", [{ text: "no links here" }]],
    ["sentence end", "read https://a.example/x.", [{ text: "read " }, { link: "https://a.example/x" }, { text: "." }]],
    ["brackets", "(see https://a.example/wiki/A_(b)) ok", [{ text: "(see " }, { link: "https://a.example/wiki/A_(b)" }, { text: ") ok" }]],
    ["two", "http://a.example and https://b.example/?q=1", [{ link: "http://a.example" }, { text: " and " }, { link: "https://b.example/?q=1" }]],
    ["no host", "https:// nothing", [{ text: "https:// nothing" }]],
  ])("%s", (_, value, parts) => {
    expect(textParts(value).map((p) => ("link" in p ? { link: p.link } : p))).toEqual(parts);
  });
});
