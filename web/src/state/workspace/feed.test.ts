import { OutsideDataError } from "../../outside/outside-error";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Session } from "@supabase/auth-js";
import { workspaceView } from "./view";
import { freshWorkspaceView } from "../../test/workspace-view";
import { SessionStore, type SessionState } from "../session";
import { ApiError } from "../hosted-api";
import {
  knownWorkspaces,
  readConversations,
  readWorkers,
  reloadWorkspaceFeed,
  startWorkspaceFeed,
  viewStatus,
  WORKSPACE_REFRESH_MS,
  type WorkspaceContent,
} from "./feed";

const ORG = "5b0f8a52-1c3e-4d7a-9e21-7f4c2a9d0b13";
const STALE = "5b0f8a52-1c3e-4d7a-9e21-7f4c2a9d0b99";
const WORKER = "0c6f3c57-5d6e-4a53-9b7e-2d0f4f3b8a11";

const session = (userId: string, token = "t") => ({ access_token: token, user: { id: userId } }) as unknown as Session;

function storeWith(state: SessionState): SessionStore & { put(next: SessionState): void } {
  const store = new SessionStore() as SessionStore & { put(next: SessionState): void };
  store.state = state;
  store.put = (next) => (store as unknown as { set(s: SessionState): void }).set(next);
  return store;
}

afterEach(() => {
  freshWorkspaceView();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("workspace feed", () => {
  it.each([
    [{ loading: true, session: null, secondFactor: "none" }, "loading"],
    [{ loading: false, session: null, secondFactor: "none" }, "signed-out"],
    [{ loading: false, session: session("u"), secondFactor: "verifying" }, "second-factor"],
    [{ loading: false, session: session("u"), secondFactor: "required" }, "second-factor"],
    [{ loading: false, session: session("u"), secondFactor: "none" }, "ready"],
  ] as const)("a session state gives the view status %#", (state, status) => {
    expect(viewStatus(state)).toBe(status);
  });

  it("keeps the fields the surfaces use and drops entries without an id", () => {
    expect(readWorkers({ workers: [{ id: "w1", name: "Ada", role: "Analyst", unread: 2.7, needsUser: "yes" }, { name: "no id" }, null, { id: "w2" }] })).toEqual([
      { id: "w1", name: "Ada", role: "Analyst", needsUser: false, unread: 2, listening: false, working: false },
      { id: "w2", name: "w2", needsUser: false, unread: 0, listening: false, working: false },
    ]);
    expect(readConversations([{ id: "c1", name: "General", kind: "voice", unread: -1 }, { id: "c2", label: "Bo", kind: "direct", muted: true }, { id: "c3", label: "Ada", kind: "worker", workerId: "w1" }])).toEqual([
      { id: "c1", label: "General", kind: "channel", unread: 0, muted: false },
      { id: "c2", label: "Bo", kind: "direct", unread: 0, muted: true },
      { id: "c3", label: "Ada", kind: "worker", workerId: "w1", unread: 0, muted: false },
    ]);
    expect(() => readWorkers({ error: "x" })).toThrow(OutsideDataError);
  });

  it("fills the view for a ready session, drops a stale load and clears it at sign-out", async () => {
    const loads: Array<{ token: string; resolve(content: WorkspaceContent): void }> = [];
    const load = vi.fn((token: string) => new Promise<WorkspaceContent>((resolve) => loads.push({ token, resolve })));
    const store = storeWith({ loading: true, session: null, secondFactor: "none" });
    const stop = startWorkspaceFeed(store, load);
    expect(workspaceView().status).toBe("loading");

    store.put({ loading: false, session: session("u0", "old"), secondFactor: "none" });
    store.put({ loading: false, session: session("u1", "new"), secondFactor: "none" });
    expect(workspaceView()).toMatchObject({ status: "ready", userId: "u1" });
    const worker = { id: WORKER, name: "Ada" };
    loads[1]!.resolve({ workspaces: [{ id: ORG, name: "Acme" }], workspaceId: ORG, workers: [worker], conversations: [] });
    loads[0]!.resolve({ workspaces: [{ id: STALE, name: "Old" }], workspaceId: STALE, workers: [], conversations: [] });
    await vi.waitFor(() => expect(workspaceView().workspaceId).toBe(ORG));
    expect(workspaceView().workers).toEqual([worker]);
    expect(knownWorkspaces()).toEqual([{ id: ORG, name: "Acme" }]);
    // A refreshed token starts no load of its own: the next round takes it.
    store.put({ loading: false, session: session("u1", "newer"), secondFactor: "none" });
    expect(load).toHaveBeenCalledTimes(2);

    store.put({ loading: false, session: null, secondFactor: "none" });
    expect(workspaceView()).toMatchObject({ status: "signed-out", userId: null, workspaceId: null, workers: [] });
    expect(knownWorkspaces()).toEqual([]);
    stop();
  });

  // The hosted API answering 401 refused the session: one forced refresh and one repeat, and
  // then nothing until the user tries again; any other failure tries again every round.
  it.each([
    ["refused twice", 401, true, ["t", "fresh"], "failed", true],
    ["refused, and the refresh refused too", 401, false, ["t"], "failed", true],
    ["refused until refreshed", 401, "then-ok", ["t", "fresh", "fresh", "fresh", "fresh"], "ready", false],
    ["unavailable", 503, true, ["t", "t", "t", "t"], "failed", false],
  ] as const)("%s", async (_name, status, refreshes, tokens, shown, refused) => {
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const store = storeWith({ loading: false, session: session("u1", "t"), secondFactor: "none" });
    const content: WorkspaceContent = { workspaces: [{ id: ORG, name: "Acme" }], workspaceId: ORG, workers: [], conversations: [] };
    const load = vi.fn(async (token: string) => {
      if (refreshes === "then-ok" && token === "fresh") return content;
      throw new ApiError("/v1/organisations", status);
    });
    const forceRefresh = vi.fn(async () => {
      if (refreshes === false) return null;
      store.put({ loading: false, session: session("u1", "fresh"), secondFactor: "none" });
      return { access_token: "fresh" };
    });
    const stop = startWorkspaceFeed(store, load, forceRefresh);
    await vi.advanceTimersByTimeAsync(3.5 * WORKSPACE_REFRESH_MS);
    expect(load.mock.calls.map(([token]) => token)).toEqual(tokens);
    expect(forceRefresh).toHaveBeenCalledTimes(status === 401 ? 1 : 0);
    expect(workspaceView()).toMatchObject({ workspaces: shown, workspacesRefused: refused });
    if (refused) {
      // Trying again is the user's to ask, and gets the same allowance again.
      reloadWorkspaceFeed();
      await vi.advanceTimersByTimeAsync(3.5 * WORKSPACE_REFRESH_MS);
      expect(load).toHaveBeenCalledTimes(tokens.length + (refreshes ? 2 : 1));
      expect(forceRefresh).toHaveBeenCalledTimes(2);
    }
    stop();
  });
});
