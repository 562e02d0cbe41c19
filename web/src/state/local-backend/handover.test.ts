import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBackend } from "../../test/fake-backend";
import { FakeShell, ShellRejection } from "../../test/fake-shell";
import { FAILURE_RETRY_MS, HandOverLoop, NOTHING_NEWER_RETRY_MS, type PageSession } from "./handover";
import { OFFLINE, type LocalAgentStatus, type StatusPoll } from "./status";
import { startAndConnect, startAndConnectFromPanel } from "./start-connect";

const shell = new FakeShell("main");
const backend = new FakeBackend();
const NOW = 1_800_000_000_000;

beforeAll(() => {
  shell.install();
  backend.install();
});
afterAll(() => backend.uninstall());
beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ["setTimeout", "clearTimeout", "Date"] });
  shell.reset();
  backend.reset();
  shell.on("local_executor_token", () => "cd".repeat(32));
  shell.on("local_executor_status", () => "running");
  backend.on("POST /api/tavix/callback", () => ({ success: true }));
});
afterEach(() => vi.useRealTimers());

function session(userId: string, expiresAt = NOW / 1000 + 3600): PageSession {
  return { access_token: "at", refresh_token: "rt", expires_in: 3600, expires_at: expiresAt, user: { id: userId, email: null } };
}

function loopWith(record: LocalAgentStatus, page: PageSession | null) {
  const state = { record, page, refreshes: 0, logged: [] as string[] };
  const loop = new HandOverLoop({
    status: () => state.record,
    refreshStatus: () => (state.refreshes += 1),
    session: async () => state.page,
    log: (text) => state.logged.push(text),
  });
  return { loop, state };
}

const running = (userId: string | null, expiresAt: number | null): LocalAgentStatus => ({
  executorRunning: true,
  tavixConnected: true,
  sessionUserId: userId,
  sessionExpiresAt: expiresAt,
});

const handOvers = () => backend.callsTo("POST /api/tavix/callback");

describe("session hand-over loop", () => {
  it("hands the current user's session over at once when the backend holds another's", async () => {
    const { loop, state } = loopWith(running("someone-else", null), session("me"));
    await loop.run();
    expect(handOvers()).toHaveLength(1);
    expect(JSON.parse(handOvers()[0]!.body!)).toEqual({
      access_token: "at",
      supabase_access_token: "at",
      supabase_refresh_token: "rt",
      user_id: "me",
      email: "",
      expires_in: 3600,
    });
    expect(state.refreshes).toBe(1);
  });

  it("sets no timer for a session without expiry, and one at ten minutes before a known expiry", async () => {
    const idle = loopWith(running("me", null), session("me"));
    await idle.loop.run();
    expect(vi.getTimerCount()).toBe(0);

    const timed = loopWith(running("me", NOW + 3_600_000), session("me"));
    await timed.loop.run();
    expect(handOvers()).toHaveLength(0);
    timed.state.record = running("me", NOW + 500_000);
    await vi.advanceTimersByTimeAsync(3_000_000 - 1);
    expect(handOvers()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    // Near expiry, and the page's session is newer: it goes over.
    expect(handOvers()).toHaveLength(1);
  });

  it("waits 30 s while the page has nothing newer, then hands over the refreshed session", async () => {
    const backendExpiry = NOW + 300_000;
    const { loop, state } = loopWith(running("me", backendExpiry), session("me", backendExpiry / 1000));
    await loop.run();
    expect(handOvers()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(NOTHING_NEWER_RETRY_MS - 1);
    expect(handOvers()).toHaveLength(0);
    state.page = session("me", backendExpiry / 1000 + 3600);
    await vi.advanceTimersByTimeAsync(1);
    expect(handOvers()).toHaveLength(1);
  });

  it("retries a failed hand-over after 15 s and says why", async () => {
    backend.on("POST /api/tavix/callback", () => ({ success: false, error: "bad session" }));
    const { loop, state } = loopWith(running(null, null), session("me"));
    await loop.run();
    expect(state.logged).toEqual(["[workers] local agent not ready: bad session"]);
    await vi.advanceTimersByTimeAsync(FAILURE_RETRY_MS);
    expect(handOvers()).toHaveLength(2);
  });

  it("starts a stopped backend unasked, leaves a foreign one alone, and backs off a backend that keeps dying", async () => {
    shell.on("local_executor_status", () => "foreign");
    shell.on("start_local_executor", () => 18751);
    const foreign = loopWith(OFFLINE, session("me"));
    await foreign.loop.run();
    expect(shell.callsOf("start_local_executor")).toHaveLength(0);

    shell.on("local_executor_status", () => "stopped");
    const { loop } = loopWith(OFFLINE, session("me"));
    const starts = () => shell.callsOf("start_local_executor").length;
    await loop.run();
    expect(starts()).toBe(1);
    // Every poll brings a new record; the next start waits 2 s, then 4 s, then 8 s.
    for (const [after, expected] of [[1_999, 1], [1, 2], [3_999, 2], [1, 3], [7_999, 3], [1, 4]] as const) {
      await vi.advanceTimersByTimeAsync(after);
      await loop.run();
      expect(starts()).toBe(expected);
    }
  });
});

describe("Start & connect", () => {
  const timing = { startLimitMs: 45_000, startPollMs: 1_000, connectLimitMs: 20_000, connectPollMs: 500 };

  it("keeps waiting while the backend starts, then hands over and waits for the tunnel", async () => {
    const answers = ["starting", "starting", "running"];
    shell.on("start_local_executor", () => 18751);
    shell.on("local_executor_status", () => answers.shift() ?? "running");
    let polls = 0;
    backend.on("GET /api/tavix/status", () => ({ tunnel: { connected: ++polls >= 3 } }));
    const done = startAndConnect(async () => session("me"), timing);
    await vi.advanceTimersByTimeAsync(5_000);
    await done;
    expect(handOvers()).toHaveLength(1);
    expect(polls).toBe(3);
  });

  it.each([
    ["foreign", "Port 18751 is held by another process"],
    ["stopped", "The local executor exited during startup"],
  ])("ends at once on %s", async (status, text) => {
    shell.on("start_local_executor", () => 18751);
    shell.on("local_executor_status", () => status);
    await expect(startAndConnect(async () => session("me"), timing)).rejects.toThrow(text);
  });

  // What the user reads is a sentence; the shell's own text is the detail under it.
  const HELD = "port 18751 is held by another process — quit it (a stale executor from a force-quit?) and retry";
  it.each([
    ["the port held", HELD, "foreign", "Port 18751 is held by another process", HELD],
    ["a start refused", "could not start the local executor: No such file", "stopped", "Tavix couldn’t start on this computer.", "could not start the local executor: No such file"],
    ["a hand-over refused", null, "running", "Couldn’t connect this computer to Tavix.", "The executor rejected the session"],
  ])("%s: the toast says so", async (_, refusal, status, title, detail) => {
    document.body.replaceChildren();
    shell.on("start_local_executor", () => {
      if (refusal) throw new ShellRejection(refusal);
      return 18751;
    });
    shell.on("local_executor_status", () => status);
    backend.on("POST /api/tavix/callback", () => ({ success: false }));
    const poll = { refresh: vi.fn() } as unknown as StatusPoll;
    startAndConnectFromPanel(poll, async () => session("me"));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(document.querySelector(".toast-error strong")?.textContent).toBe(title);
    expect(document.querySelector(".toast-error .failure-detail code")?.textContent).toBe(detail);
  });

  it("takes a failed start's toast away once a later start succeeds", async () => {
    document.body.replaceChildren();
    let refused = true;
    shell.on("start_local_executor", () => {
      if (refused) throw new ShellRejection("could not start the local executor: No such file");
      return 18751;
    });
    shell.on("local_executor_status", () => (refused ? "stopped" : "running"));
    backend.on("GET /api/tavix/status", () => ({ tunnel: { connected: true } }));
    const poll = { refresh: vi.fn() } as unknown as StatusPoll;
    startAndConnectFromPanel(poll, async () => session("me"));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(document.querySelector(".toast-error strong")?.textContent).toBe("Tavix couldn’t start on this computer.");

    refused = false;
    startAndConnectFromPanel(poll, async () => session("me"));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(poll.refresh).toHaveBeenCalledOnce();
    expect(document.querySelector(".toast")).toBeNull();
  });

  it("gives up on a tunnel that never connects", async () => {
    shell.on("start_local_executor", () => 18751);
    backend.on("GET /api/tavix/status", () => ({ tunnel: { connected: false } }));
    const done = startAndConnect(async () => session("me"), timing);
    const failed = expect(done).rejects.toThrow("could not reach Tavix");
    await vi.advanceTimersByTimeAsync(21_000);
    await failed;
  });
});
