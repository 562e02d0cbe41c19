// A malformed answer from each outside source stops where it enters: an OutsideDataError whose
// message is the sentence for the user and whose detail (logged with "[workers] ") says what
// did not match.

import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { readWorkers, readConversations } from "../state/workspace/feed";
import { loadWorkspaces } from "../state/workspace/workspaces";
import { streamReply } from "../features/assistant/chat";
import { readHireIntent, HIRE_INTENT_KEY } from "../state/auth/storage";
import { desktopBridge } from "../bridge/desktop-bridge";
import { onConversationsUpdated, onWakeWord } from "../bridge/events";
import { checkForUpdate, downloadUpdate } from "../bridge/updater";
import { readMessages } from "../features/conversation/messages";
import { readFloatingState } from "../state/floating-client";
import { readComputerState } from "../state/local-backend/computer";
import { conversationEntries } from "../state/local-backend/workspace-sync";
import { FakeShell } from "../test/fake-shell";
import { loadDrive } from "../features/drive/drive";
import { OutsideDataError, type OutsideSource } from "./outside-error";

const shell = new FakeShell("main");
beforeAll(() => shell.install());

let logged: string[];
const realFetch = window.fetch;
beforeEach(() => {
  shell.reset();
  // No backend of ours holds the port: the local requests go out without the token.
  shell.on("local_executor_status", () => "stopped");
  localStorage.clear();
  logged = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(" ")));
});
afterEach(() => {
  vi.restoreAllMocks();
  window.fetch = realFetch;
});

// Answers every request to the hosted API or the local backend with `body`.
function answerWith(body: string): void {
  window.fetch = (() => Promise.resolve(new Response(body, { status: 200, headers: { "content-type": "application/json" } })));
}

async function failure(read: () => unknown): Promise<unknown> {
  try {
    await read();
  } catch (error) {
    return error;
  }
  throw new Error("the read succeeded");
}

const update = { rid: 1, version: "5.10.0", currentVersion: "5.9.156", date: null, body: null, rawJson: {} };

describe("a malformed answer gives a clear error where it enters", () => {
  it.each<[string, OutsideSource, () => unknown, RegExp]>([
    ["hosted API: workers not a list", "hosted-api", () => readWorkers({ workers: "none" }), /workers/],
    ["hosted API: conversations of the wrong shape", "hosted-api", () => readConversations({ error: "x" }), /conversations/],
    ["hosted API: messages not a list", "hosted-api", () => readMessages({ messages: {} }), /messages/],
    [
      "hosted API: workspaces not a list",
      "hosted-api",
      () => (answerWith('{"organisations":5}'), loadWorkspaces("t", "https://api.example")),
      /workspaces/,
    ],
    ["web app: drive without items", "hosted-api", () => (answerWith('{"files":[]}'), loadDrive("o")), /items/],
    [
      "local backend: switches of the wrong type",
      "local-backend",
      () => (answerWith('{"switches":{"keep_awake":"yes","paused":false}}'), readComputerState()),
      /switches\.keep_awake/,
    ],
    ["local backend: conversations answer not an object", "local-backend", () => conversationEntries("x"), /\/conversations/],
    [
      "local backend: a reply delta without its text",
      "local-backend",
      () => (answerWith('data: {"type":"delta","text":5}\n\n'), streamReply(null, "hi", new AbortController().signal, () => {})),
      /text/,
    ],
    ["shell: a floating state missing fields", "shell", () => readFloatingState({ revision: 3, enabled: true }), /expanded/],
    [
      "shell: an executor status it does not know",
      "shell",
      () => (shell.on("local_executor_status", () => "exploded"), desktopBridge.localExecutorStatus()),
      /exploded/,
    ],
    [
      "shell: an update check with a text for its handle",
      "shell",
      () => (shell.on("plugin:updater|check", () => ({ ...update, rid: "1" })), checkForUpdate()),
      /rid/,
    ],
    [
      "shell: a download's bytes handle missing",
      "shell",
      () => (shell.on("plugin:updater|download", () => null), downloadUpdate(update, () => {})),
      /downloaded update/,
    ],
  ])("%s", async (_name, source, read, detail) => {
    const error = await failure(read);
    expect(error).toBeInstanceOf(OutsideDataError);
    const outside = error as OutsideDataError;
    expect(outside.source).toBe(source);
    expect(`${outside.what}: ${outside.detail}`).toMatch(detail);
    // The user reads a sentence; the technical text is the detail and the log, never the headline.
    expect(outside.message).toMatch(/^[A-Z].*\.$/);
    expect(outside.message).not.toContain(outside.detail);
    expect(logged.some((line) => line.startsWith("[workers] ") && line.includes(outside.detail))).toBe(true);
  });

  it("drops a shell event that does not read, and hands on one that does", () => {
    const updates: unknown[] = [];
    const signals: unknown[] = [];
    const stops = [onConversationsUpdated((update) => updates.push(update)), onWakeWord((signal) => signals.push(signal))];
    shell.deliver("rpz:conversations-updated", { conversationId: 7, source: "palette" });
    shell.deliver("workers://wake-word", { workerId: "w1", listening: "yes" });
    shell.deliver("rpz:conversations-updated", { conversationId: "c1", source: "palette" });
    for (const stop of stops) stop();
    expect(signals).toEqual([]);
    expect(updates).toEqual([{ conversationId: "c1", source: "palette" }]);
    expect(logged.filter((line) => line.startsWith("[workers] "))).toHaveLength(2);
  });

  it("keeps a list's entries that read and logs the ones it drops, once a list", () => {
    const workers = readWorkers({ workers: [{ id: "w1", name: "Ada" }, { id: 5 }, { name: "no id" }] });
    expect(workers.map((worker) => worker.id)).toEqual(["w1"]);
    const lines = logged.filter((line) => line.startsWith("[workers] "));
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^\[workers\] 2 of 3 list entries could not be read and were dropped: entry 1: id: .*\| entry 2: id: /);
  });

  it.each([
    ["not JSON", "{v:1"],
    ["a field of the wrong type", JSON.stringify({ v: 1, ref: 5, orgId: null, createdAt: Date.now() })],
  ])("local storage: a stored value with %s reads as absent and is logged", (_name, stored) => {
    localStorage.setItem(HIRE_INTENT_KEY, stored);
    expect(readHireIntent()).toBeNull();
    expect(logged.some((line) => line.startsWith(`[workers] stored "${HIRE_INTENT_KEY}"`))).toBe(true);
  });
});
