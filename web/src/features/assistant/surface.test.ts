import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBackend, json } from "../../test/fake-backend";
import { FakeShell } from "../../test/fake-shell";
import { sessionStore } from "../../state/session";
import { statusPoll } from "../../state/local-backend/status";
import { ASSISTANT_TEXTS as T, mountAssistant } from "./surface";

const shell = new FakeShell("main");
const backend = new FakeBackend();
const ORG = "5d0c4b7e-2222-4a2b-9c3d-5e6f7a8b9c0d";
const CONVERSATION = "9a8b7c6d-3333-4a2b-9c3d-5e6f7a8b9c0d";
let executor = "running";
let heldUser: string | null = "me";

beforeAll(() => {
  shell.install();
  backend.install();
});
afterAll(() => backend.uninstall());
beforeEach(() => {
  shell.reset();
  backend.reset();
  executor = "running";
  heldUser = "me";
  sessionStore.state = { loading: false, session: { user: { id: "me" } } as never, secondFactor: "none" };
  shell.on("local_executor_status", () => executor);
  shell.on("local_executor_token", () => "ab".repeat(32));
  shell.on("set_wake_word_menu", () => null);
  shell.on("plugin:notification|is_permission_granted", () => true).on("plugin:notification|notify", () => null);
  backend.on("GET /health", () => ({ ok: true }));
  backend.on("GET /api/tavix/status", () => ({ tunnel: { connected: true }, has_supabase_token: heldUser !== null, user_id: heldUser }));
  backend.on("GET /api/tavix/organisations/current", () => ({ active_org_id: ORG }));
  backend.on("GET /wake-word", () => ({ enabled: true, enrolled: true }));
  backend.on("GET /conversations", () => ({ conversations: [{ id: CONVERSATION, title: "Trip plans", pinned: false, updated_at: "2026-12-16" }] }));
  backend.on("GET /conversations/" + CONVERSATION, () => ({
    id: CONVERSATION,
    title: "Trip plans",
    messages: [
      { role: "user", content: "Where to?" },
      { role: "assistant", content: "Lisbon." },
    ],
  }));
});
afterEach(() => {
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

async function mounted() {
  const host = document.createElement("div");
  document.body.append(host);
  const surface = mountAssistant(host, { orgId: ORG });
  await statusPoll.refresh();
  await settle();
  return { host, surface };
}

// A reply stream the test writes piece by piece.
function replyStream() {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
  const encoder = new TextEncoder();
  return {
    response: () => new Response(body, { headers: { "content-type": "text/event-stream" } }),
    write: (event: object) => controller.enqueue(encoder.encode(`data: ${JSON.stringify(event)}\n\n`)),
    end: () => controller.close(),
  };
}

describe("the assistant area before the assistant is there", () => {
  it.each([
    ["stopped", null, T.notRunning, false, T.startConnect],
    ["foreign", null, T.foreign, false, null],
    ["starting", null, T.starting, true, null],
    ["running", null, T.connecting, true, null],
  ] as const)("backend %s, session of %s: says so", async (status, user, text, spinner, button) => {
    executor = status;
    heldUser = user;
    const { host, surface } = await mounted();
    expect(host.textContent).toContain(text);
    expect(host.querySelector(".spinner") !== null).toBe(spinner);
    expect(host.querySelector("button")?.textContent ?? null).toBe(button);
    surface.stop();
  });

  it("says why the workspace could not open, and tries again", async () => {
    backend.on("GET /api/tavix/organisations/current", () => ({ active_org_id: "other" }));
    backend.on("POST /api/tavix/organisations/switch", () => json(500, {}));
    const { host, surface } = await mounted();
    expect(host.querySelector("[role=alert]")?.textContent).toBe("Your assistant couldn’t open this workspace: Workspace switch failed (500)");
    expect(host.querySelector("button")?.textContent).toBe(T.tryAgain);
    backend.on("POST /api/tavix/organisations/switch", () => ({}));
    host.querySelector<HTMLButtonElement>("button")!.click();
    await settle();
    expect(host.textContent).toContain("Trip plans");
    surface.stop();
  });
});

describe("the assistant", () => {
  it("shows the conversations, and the tray's wake-word menu follows the backend", async () => {
    backend.on("GET /wake-word", () => ({ enabled: true, enrolled: false }));
    const { host, surface } = await mounted();
    expect(host.querySelector(".assistant-entry")?.textContent).toContain("Trip plans");
    expect(shell.callsOf("set_wake_word_menu").at(-1)?.args).toEqual({ state: "off" });
    host.querySelector<HTMLButtonElement>(".assistant-entry")!.click();
    await settle();
    expect(Array.from(host.querySelectorAll(".assistant-turn")).map((turn) => turn.textContent?.trim())).toEqual(["Where to?", "Lisbon."]);
    surface.stop();
  });

  it("streams a reply as it arrives, then tells the other windows and notifies a window without focus", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const stream = replyStream();
    backend.on("POST /chat/agent/completions", () => stream.response());
    const { host, surface } = await mounted();
    const box = host.querySelector("textarea")!;
    box.value = "Plan a trip";
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    expect(JSON.parse(backend.callsTo("POST /chat/agent/completions")[0]!.body!)).toEqual({ conversation_id: null, message: "Plan a trip" });
    stream.write({ type: "delta", text: "Lisbon " });
    await settle();
    const reply = () => host.querySelector('.assistant-turn[data-role="assistant"]');
    expect(reply()?.textContent?.trim()).toBe("Lisbon");
    expect(reply()?.getAttribute("data-state")).toBe("streaming");
    expect(host.querySelector(".assistant-composer button")?.textContent).toBe(T.stop);
    stream.write({ type: "delta", text: "in May." });
    stream.write({ type: "done", conversation_id: CONVERSATION });
    stream.end();
    await settle();
    expect(reply()?.textContent?.trim()).toBe("Lisbon in May.");
    expect(reply()?.getAttribute("data-state")).toBe("done");
    expect(shell.callsOf("plugin:notification|notify")[0]?.args).toEqual({ options: { title: "Assistant", body: "Lisbon in May." } });
    expect(shell.callsOf("plugin:event|emit").map((call) => call.args)).toContainEqual({
      event: "rpz:conversations-updated",
      payload: { conversationId: CONVERSATION, source: "main" },
    });
    expect(backend.callsTo("GET /conversations")).toHaveLength(2);
    surface.stop();
  });

  it("sends the files chosen with the desktop's picker as paths with the next message", async () => {
    const stream = replyStream();
    backend.on("POST /chat/agent/completions", () => stream.response());
    shell.on("pick_files", () => ["/home/ada/brief.txt", "/home/ada/budget.ods"]);
    const { host, surface } = await mounted();
    host.querySelector<HTMLButtonElement>(".assistant-attach")!.click();
    await settle();
    expect(Array.from(host.querySelectorAll(".assistant-attached li span"), (chip) => chip.textContent)).toEqual(["brief.txt", "budget.ods"]);
    host.querySelector<HTMLButtonElement>(".assistant-attached li button")!.click();
    host.querySelector("textarea")!.value = "Sum it up";
    host.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    await settle();
    expect(JSON.parse(backend.callsTo("POST /chat/agent/completions")[0]!.body!)).toEqual({
      conversation_id: null,
      message: "Sum it up",
      attachments: ["/home/ada/budget.ods"],
    });
    expect(host.querySelector(".assistant-attached")).toBeNull();
    stream.end();
    surface.stop();
  });

  it("stops a reply on the backend, and raises no notification for it", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const stream = replyStream();
    backend.on("POST /chat/agent/completions", () => stream.response());
    backend.on("POST /chat/cancel", () => ({}));
    const { host, surface } = await mounted();
    host.querySelector<HTMLButtonElement>(".assistant-entry")!.click();
    await settle();
    host.querySelector("textarea")!.value = "And June?";
    host.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    await settle();
    stream.write({ type: "delta", text: "Hot" });
    await settle();
    host.querySelector<HTMLButtonElement>(".assistant-composer button")!.click();
    await settle();
    expect(JSON.parse(backend.callsTo("POST /chat/cancel")[0]!.body!)).toEqual({ conversation_id: CONVERSATION });
    expect(host.querySelector('.assistant-turn[data-state="stopped"]')?.textContent).toContain(T.stopped);
    expect(shell.callsOf("plugin:notification|notify")).toHaveLength(0);
    surface.stop();
  });

  it("keeps a question the stopped backend never took in the box, and offers to start it", async () => {
    shell.on("start_local_executor", () => {
      throw new Error("backend program missing");
    });
    backend.on("POST /chat/agent/completions", () => {
      throw new TypeError("Load failed");
    });
    const { host, surface } = await mounted();
    executor = "stopped";
    const box = host.querySelector("textarea")!;
    box.value = "Plan a trip";
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    expect(box.value).toBe("Plan a trip");
    expect(host.querySelectorAll(".assistant-turn")).toHaveLength(0);
    const notice = host.querySelector(".assistant-away")!;
    expect(notice.getAttribute("role")).toBe("alert");
    expect(notice.textContent).toContain("Your assistant needs Tavix running on this computer.");
    expect(host.textContent).not.toContain(T.replyFailed);
    expect(host.querySelector(".failure-detail")).toBeNull();
    expect(notice.querySelector("button")?.textContent).toBe(T.startConnect);
    notice.querySelector<HTMLButtonElement>("button")!.click();
    await settle();
    expect(shell.callsOf("start_local_executor")).toHaveLength(1);

    // Once the backend runs with this user's session, the notice goes and the question sends.
    executor = "running";
    await statusPoll.refresh();
    expect(host.querySelector(".assistant-away")).toBeNull();
    const stream = replyStream();
    backend.on("POST /chat/agent/completions", () => stream.response());
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    expect(box.value).toBe("");
    expect(host.querySelector('.assistant-turn[data-role="user"]')?.textContent?.trim()).toBe("Plan a trip");
    stream.end();
    await settle();
    surface.stop();
  });

  it("shows a reply that failed with the backend still there as failed, the question kept in the conversation", async () => {
    backend.on("POST /chat/agent/completions", () => json(500, { detail: "model overloaded" }));
    const { host, surface } = await mounted();
    const box = host.querySelector("textarea")!;
    box.value = "Plan a trip";
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    expect(box.value).toBe("");
    expect(host.querySelector('.assistant-turn[data-state="failed"]')?.textContent).toContain(T.replyFailed);
    expect(host.querySelector(".failure-detail code")?.textContent).toBe("model overloaded");
    expect(host.querySelector(".assistant-away")).toBeNull();
    surface.stop();
  });

  it("reloads the list when another window changed a conversation", async () => {
    const { surface } = await mounted();
    expect(backend.callsTo("GET /conversations")).toHaveLength(1);
    shell.deliver("rpz:conversations-updated", { conversationId: null, source: "floating-chat" });
    shell.deliver("rpz:conversations-updated", { conversationId: null, source: "main" });
    await settle();
    expect(backend.callsTo("GET /conversations")).toHaveLength(2);
    surface.stop();
  });
});
