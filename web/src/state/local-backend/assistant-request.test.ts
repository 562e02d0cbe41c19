import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBackend, json } from "../../test/fake-backend";
import { FakeShell } from "../../test/fake-shell";

// The assistant's token, its refresh pacing and the client's token live for the page's life:
// each case, and each page within a case, loads the modules afresh.
async function freshPage() {
  vi.resetModules();
  const { executorStatus } = await import("./client");
  const { assistantRequest, initAssistant, onAuthFailure } = await import("./assistant-request");
  return { executorStatus, assistantRequest, initAssistant, onAuthFailure };
}
let page: Awaited<ReturnType<typeof freshPage>>;

const shell = new FakeShell("main");

const backend = new FakeBackend();
beforeAll(() => {
  shell.install();
  backend.install();
});
afterAll(() => backend.uninstall());
beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["performance", "setTimeout", "clearTimeout"] });
  backend.reset();
  page = await freshPage();
});
afterEach(() => vi.useRealTimers());

describe("assistant requests", () => {
  it("shares one forced refresh between callers and repeats each request once", async () => {
    let fresh = false;
    backend.on("GET /memory", () => (fresh ? { ok: 1 } : json(401, { detail: "expired" })));
    backend.on("POST /api/tavix/force-refresh", async () => {
      fresh = true;
      return { oauth: false, supabase: true };
    });
    const answers = await Promise.all([page.assistantRequest("/memory"), page.assistantRequest("/memory")]);
    expect(answers.map((a) => a.status)).toEqual([200, 200]);
    expect(backend.callsTo("POST /api/tavix/force-refresh")).toHaveLength(1);
    expect(backend.callsTo("GET /memory")[0]!.headers.get("content-type")).toBe("application/json");
  });

  it("starts no refresh within 3 s of the last and tells the listeners at most every 2 s", async () => {
    backend.on("GET /memory", () => json(403, { detail: "no access" }));
    backend.on("POST /api/tavix/force-refresh", () => ({ oauth: false, supabase: false }));
    const told: number[] = [];
    page.onAuthFailure((status) => told.push(status));
    await expect(page.assistantRequest("/memory")).rejects.toMatchObject({ status: 403, message: "no access" });
    await vi.advanceTimersByTimeAsync(1_000);
    await expect(page.assistantRequest("/memory")).rejects.toThrow("no access");
    expect(backend.callsTo("POST /api/tavix/force-refresh")).toHaveLength(1);
    expect(told).toEqual([403]);
    await vi.advanceTimersByTimeAsync(2_500);
    await expect(page.assistantRequest("/memory")).rejects.toThrow();
    expect(backend.callsTo("POST /api/tavix/force-refresh")).toHaveLength(2);
    expect(told).toEqual([403, 403]);
  });

  it("names the status when the answer has no detail", async () => {
    backend.on("GET /soul", () => new Response("oops", { status: 500, statusText: "Internal Server Error" }));
    await expect(page.assistantRequest("/soul")).rejects.toThrow("API 500: Internal Server Error");
    expect(backend.callsTo("POST /api/tavix/force-refresh")).toHaveLength(0);
  });

  it("adds the token to the page's requests to the backend only while our backend holds the port", async () => {
    shell.reset();
    shell.on("local_executor_token", () => "12".repeat(32));
    let status = "running";
    shell.on("local_executor_status", () => status);
    backend.on("GET /health", () => ({}));
    const host = { fetch: globalThis.fetch };
    expect(await page.initAssistant(host)).toBe("12".repeat(32));
    await host.fetch("http://127.0.0.1:18751/health");
    status = "foreign";
    await page.executorStatus();
    await host.fetch("http://127.0.0.1:18751/health");
    expect(backend.calls.map((call) => call.headers.get("X-RPZ-Token"))).toEqual(["12".repeat(32), null]);
  });
});
