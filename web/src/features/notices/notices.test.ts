import type { Session } from "@supabase/auth-js";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { sessionStore } from "../../state/session";
import { settings } from "../../config/settings";
import { FakeShell } from "../../test/fake-shell";
import { updateWorkspaceView } from "../../state/workspace/view";
import { freshWorkspaceView } from "../../test/workspace-view";
import { FOCUSED_CONVERSATION_KEY } from "../../state/focused-conversation";
import { NOTICE_POLL_MS, startWorkspaceNotices } from "./notices";

const reloadWorkspaceFeed = vi.hoisted(() => vi.fn());
vi.mock("../../state/workspace/feed", () => ({ reloadWorkspaceFeed }));

const API = "https://api.example.test";
const ORG = "0a0a0a0a-0000-4000-8000-000000000001";
const C1 = "0c0c0c0c-0000-4000-8000-000000000001";
const C2 = "0c0c0c0c-0000-4000-8000-000000000002";

const shell = new FakeShell("main");
const realFetch = window.fetch;
let lists: { notifications: unknown[]; calls: unknown[] };
let reads: string[];
let focused: boolean;
let visibility: DocumentVisibilityState;
let stop: (() => void) | undefined;

beforeAll(() => {
  shell.install();
  settings.apiBaseUrl = API;
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
});
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  shell.reset();
  shell
    .on("plugin:notification|is_permission_granted", () => true)
    .on("plugin:notification|notify", () => null)
    .on("show_main_window", () => null);
  reloadWorkspaceFeed.mockReset();
  lists = { notifications: [], calls: [] };
  reads = [];
  focused = false;
  visibility = "visible";
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  localStorage.clear();
  window.fetch = (async (input: RequestInfo | URL) => {
    const url = String(input);
    reads.push(url.slice(API.length));
    const key = url.endsWith("/calls") ? "calls" : "notifications";
    return new Response(JSON.stringify({ [key]: lists[key] }), { status: 200 });
  });
  sessionStore.state = { loading: false, session: { access_token: "tok", user: { id: "u" } } as Session, secondFactor: "none" };
  freshWorkspaceView();
  updateWorkspaceView({
    workspaceId: ORG,
    conversations: [
      { id: C1, label: "Launch plan", kind: "channel" },
      { id: C2, label: "Ada", kind: "direct" },
    ],
  });
});
afterEach(() => {
  stop?.();
  stop = undefined;
  vi.useRealTimers();
  vi.restoreAllMocks();
  window.fetch = realFetch;
});

const shown = () => shell.callsOf("plugin:notification|notify").map((c) => (c.args as { options: { title: string; body: string } }).options);
const nextRound = async () => {
  await vi.advanceTimersByTimeAsync(NOTICE_POLL_MS);
  // The notices travel through the shell's answers after the round's reads.
  await vi.advanceTimersByTimeAsync(0);
};
const start = async () => {
  stop = startWorkspaceNotices(ORG);
  await vi.advanceTimersByTimeAsync(0);
};
const note = (id: string, conversationId: string, extra: Record<string, unknown> = {}) => ({ id, conversationId, createdAt: "2026-12-17T09:30:00Z", ...extra });

describe("in-app notifications", () => {
  it("announces only what came after the first read, once, oldest first, and reloads the lists", async () => {
    lists.notifications = [note("n1", C1, { text: "was already there" })];
    await start();
    expect(reads).toEqual([`/v1/organisations/${ORG}/notifications`, `/v1/organisations/${ORG}/calls`]);
    expect(shown()).toEqual([]);
    lists.notifications = [note("n3", C2, { hasAttachment: true }), note("n2", C1, { text: "Ship it" }), ...lists.notifications];
    await nextRound();
    expect(shown()).toEqual([
      { title: "Launch plan", body: "Ship it" },
      { title: "Ada", body: "Sent an attachment" },
    ]);
    expect(reloadWorkspaceFeed).toHaveBeenCalledTimes(1);
    await nextRound();
    expect(shown()).toHaveLength(2);
    expect(reloadWorkspaceFeed).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["open in the focused window", C1, 0],
    ["another conversation open there", C2, 1],
  ])("a conversation %s", async (_, open, count) => {
    await start();
    localStorage.setItem(FOCUSED_CONVERSATION_KEY, JSON.stringify({ window: "floating-chat", id: open }));
    lists.notifications = [note("n1", C1, { text: "hi" })];
    await nextRound();
    expect(shown()).toHaveLength(count);
    expect(reloadWorkspaceFeed).toHaveBeenCalledTimes(1);
  });

  it("stays quiet once another workspace is shown, and after it stops", async () => {
    await start();
    updateWorkspaceView({ workspaceId: "0a0a0a0a-0000-4000-8000-000000000009" });
    lists.notifications = [note("n1", C1, { text: "hi" })];
    await nextRound();
    expect(shown()).toEqual([]);
    stop!();
    const before = reads.length;
    await nextRound();
    expect(reads).toHaveLength(before);
  });
});

describe("incoming calls", () => {
  const call = (id: string, extra: Record<string, unknown>) => ({ id, conversationId: C2, video: false, ...extra });

  it.each([
    ["the caller's name", { caller: { name: "Ada Lovelace", email: "ada@example.test" }, video: true }, "Ada Lovelace", "Video call"],
    ["the caller's e-mail", { caller: { email: "ada@example.test" } }, "ada@example.test", "Audio call"],
    ["the conversation's label", {}, "Ada", "Audio call"],
    ["nothing known", { conversationId: "0c0c0c0c-0000-4000-8000-00000000000f" }, "Incoming call", "Audio call"],
  ])("titled with %s", async (_, extra, title, body) => {
    await start();
    lists.calls = [call(`k-${title}`, extra)];
    await nextRound();
    expect(shown()).toEqual([{ title, body }]);
    expect(shell.callsOf("show_main_window")).toEqual([]);
  });

  it.each([
    ["hidden: the main window comes up first", "hidden", false, ["show_main_window", "plugin:notification|notify"]],
    ["focused: nothing", "visible", true, []],
  ] as const)("%s", async (_, state, hasFocus, commands) => {
    await start();
    visibility = state;
    focused = hasFocus;
    lists.calls = [call(`call-${state}`, {})];
    await nextRound();
    await nextRound();
    expect(shell.calls.map((c) => c.command).filter((c) => c !== "plugin:notification|is_permission_granted")).toEqual(commands);
  });
});
