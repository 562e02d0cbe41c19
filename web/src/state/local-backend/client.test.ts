import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBackend, json } from "../../test/fake-backend";
import { FakeShell, ShellRejection } from "../../test/fake-shell";
import * as v from "valibot";
import { SOCKET_PROTOCOL } from "./client";
import { OFFLINE, statusRecord } from "./status";

const shell = new FakeShell("main");
const backend = new FakeBackend();
const TOKEN = "ab".repeat(32);

// The client keeps the backend's token and its last status for the page's life: each case,
// and each page within a case, loads the modules afresh.
async function freshPage() {
  vi.resetModules();
  const { localJson, localSocket } = await import("./client");
  const { disconnectBackend } = await import("./disconnect");
  const { readStatus } = await import("./status");
  return { localJson, localSocket, disconnectBackend, readStatus };
}
let page: Awaited<ReturnType<typeof freshPage>>;

beforeAll(() => {
  shell.install();
  backend.install();
});
afterAll(() => backend.uninstall());
beforeEach(async () => {
  shell.reset();
  backend.reset();
  page = await freshPage();
  shell.on("local_executor_token", () => TOKEN);
});

describe("status record", () => {
  it.each([
    ["tunnel connected, session held", { tunnel: { connected: true }, has_supabase_token: true, user_id: "u1", supabase_expires_at: 1700000000 }, { tavixConnected: true, sessionUserId: "u1", sessionExpiresAt: 1700000000000 }],
    ["no tunnel: the token decides", { has_supabase_token: true, user_id: "u1" }, { tavixConnected: true, sessionUserId: "u1", sessionExpiresAt: null }],
    ["tunnel down although a token is held", { tunnel: { connected: false }, has_supabase_token: true, user_id: "u1" }, { tavixConnected: false, sessionUserId: "u1", sessionExpiresAt: null }],
    ["user id without a token is not a session", { tunnel: { connected: true }, has_supabase_token: false, user_id: "u1" }, { tavixConnected: true, sessionUserId: null, sessionExpiresAt: null }],
    ["expiry zero means none", { has_supabase_token: true, supabase_expires_at: 0 }, { tavixConnected: true, sessionUserId: null, sessionExpiresAt: null }],
    ["empty answer", {}, { tavixConnected: false, sessionUserId: null, sessionExpiresAt: null }],
  ])("%s", (_name, answer, expected) => {
    expect(statusRecord(answer)).toEqual({ executorRunning: true, ...expected });
  });

  it("reads offline unless the shell says running and /health answers", async () => {
    shell.on("local_executor_status", () => "foreign");
    expect(await page.readStatus()).toEqual(OFFLINE);
    expect(backend.calls).toEqual([]);

    shell.on("local_executor_status", () => "running");
    backend.on("GET /health", () => json(500, {}));
    expect(await page.readStatus()).toEqual(OFFLINE);

    backend.on("GET /health", () => ({ ok: true }));
    backend.on("GET /api/tavix/status", () => json(502, {}));
    expect(await page.readStatus()).toEqual({ ...OFFLINE, executorRunning: true });

    backend.on("GET /api/tavix/status", () => ({ tunnel: { connected: true }, has_supabase_token: true, user_id: "u" }));
    expect(await page.readStatus()).toMatchObject({ executorRunning: true, tavixConnected: true, sessionUserId: "u" });
  });
});

describe("token header", () => {
  it("goes only to the program's own backend", async () => {
    backend.on("GET /x", () => ({}));
    for (const [status, sent] of [["running", TOKEN], ["starting", TOKEN], ["foreign", null], ["stopped", null]] as const) {
      page = await freshPage();
      backend.reset();
      backend.on("GET /x", () => ({}));
      shell.on("local_executor_status", () => status);
      await page.localJson("/x", v.unknown());
      expect(backend.calls[0]!.headers.get("X-RPZ-Token"), status).toBe(sent);
    }
  });

  it("asks again after a failed token read instead of keeping the failure", async () => {
    shell.on("local_executor_status", () => "running");
    let reads = 0;
    shell.on("local_executor_token", () => {
      reads += 1;
      if (reads === 1) throw new ShellRejection("not ready");
      return TOKEN;
    });
    backend.on("GET /x", () => ({}));
    await expect(page.localJson("/x", v.unknown())).rejects.toBeDefined();
    await page.localJson("/x", v.unknown());
    expect(backend.calls.at(-1)!.headers.get("X-RPZ-Token")).toBe(TOKEN);
    await page.localJson("/x", v.unknown());
    expect(reads).toBe(2);
  });

  it("adds the JSON type only with a body, and names the path and status of a failure", async () => {
    shell.on("local_executor_status", () => "running");
    backend.on("POST /api/computer/switches", () => json(409, {}));
    await expect(page.localJson("/api/computer/switches", v.unknown(), { method: "POST", body: "{}" })).rejects.toThrow(
      "Executor /api/computer/switches answered 409",
    );
    expect(backend.calls[0]!.headers.get("content-type")).toBe("application/json");
  });

  it("offers the token as the socket's second subprotocol", () => {
    const opened: Array<{ url: string; protocols: unknown }> = [];
    const Real = globalThis.WebSocket;
    globalThis.WebSocket = class {
      constructor(url: string, protocols?: unknown) {
        opened.push({ url, protocols });
      }
    } as unknown as typeof WebSocket;
    try {
      page.localSocket("/ws", TOKEN);
      page.localSocket("/ws", null);
    } finally {
      globalThis.WebSocket = Real;
    }
    expect(opened).toEqual([
      { url: "ws://127.0.0.1:18751/ws", protocols: [SOCKET_PROTOCOL, TOKEN] },
      { url: "ws://127.0.0.1:18751/ws", protocols: undefined },
    ]);
  });

  it("disconnects at sign-out only from the program's own running backend, ignoring failures", async () => {
    backend.on("POST /api/tavix/disconnect", () => json(500, {}));
    shell.on("local_executor_status", () => "foreign");
    await page.disconnectBackend();
    expect(backend.calls).toEqual([]);
    page = await freshPage();
    shell.on("local_executor_status", () => "running");
    await expect(page.disconnectBackend()).resolves.toBeUndefined();
    expect(backend.callsTo("POST /api/tavix/disconnect")[0]!.headers.get("X-RPZ-Token")).toBe(TOKEN);
  });
});
