import { beforeEach, describe, expect, it, vi } from "vitest";
import { LAST_ORG_KEY } from "../auth/storage";
import { resetWorkspaceView, workspaceView } from "../workspace/view";
import type { SessionState, SessionStore } from "./session";
import { followSessionInView } from "./window-view";

function fakeStore(state: SessionState) {
  const listeners = new Set<(s: SessionState) => void>();
  return {
    state,
    subscribe: (listener: (s: SessionState) => void) => (listeners.add(listener), () => listeners.delete(listener)),
    set(next: Partial<SessionState>) {
      this.state = { ...this.state, ...next };
      for (const listener of listeners) listener(this.state);
    },
  };
}

const session = (id: string) => ({ access_token: `t-${id}`, user: { id } }) as unknown as SessionState["session"];
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  resetWorkspaceView();
  localStorage.clear();
});

describe("the session in the palette's and the dock's view", () => {
  it.each([
    [{ loading: true, session: null, secondFactor: "none" }, "loading"],
    [{ loading: false, session: null, secondFactor: "none" }, "signed-out"],
    [{ loading: false, session: session("u"), secondFactor: "verifying" }, "second-factor"],
    [{ loading: false, session: session("u"), secondFactor: "required" }, "second-factor"],
    [{ loading: false, session: session("u"), secondFactor: "none" }, "ready"],
  ] as const)("%j is %s", (state, status) => {
    followSessionInView(fakeStore(state) as unknown as SessionStore)();
    expect(workspaceView().status).toBe(status);
  });

  it("finds the current workspace once per user, follows the shared choice, and forgets it at sign-out", async () => {
    localStorage.setItem(LAST_ORG_KEY, "o2");
    const store = fakeStore({ loading: true, session: null, secondFactor: "none" });
    const load = vi.fn(async () => [
      { id: "o1", name: "One" },
      { id: "o2", name: "Two" },
    ]);
    const stop = followSessionInView(store as unknown as SessionStore, load);
    expect(load).not.toHaveBeenCalled();

    store.set({ loading: false, session: session("u"), secondFactor: "required" });
    expect(load).not.toHaveBeenCalled();
    store.set({ secondFactor: "none" });
    store.set({ session: session("u") }); // a refreshed token for the same user
    await settle();
    expect(load.mock.calls).toEqual([["t-u"]]);
    expect(workspaceView()).toMatchObject({ status: "ready", userId: "u", workspaceId: "o2" });

    // Another window chose a workspace; one the user left falls back to the first.
    localStorage.setItem(LAST_ORG_KEY, "o1");
    window.dispatchEvent(new StorageEvent("storage", { key: LAST_ORG_KEY }));
    expect(workspaceView().workspaceId).toBe("o1");
    localStorage.setItem(LAST_ORG_KEY, "gone");
    window.dispatchEvent(new StorageEvent("storage", { key: LAST_ORG_KEY }));
    expect(workspaceView().workspaceId).toBe("o1");

    store.set({ session: null });
    expect(workspaceView()).toMatchObject({ status: "signed-out", userId: null, workspaceId: null });
    stop();
  });

  it("tries the workspaces again after a failed load", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const store = fakeStore({ loading: false, session: session("u"), secondFactor: "none" });
    const load = vi.fn().mockRejectedValueOnce(new Error("offline")).mockResolvedValue([{ id: "o1", name: "One" }]);
    const stop = followSessionInView(store as unknown as SessionStore, load);
    await settle();
    expect(workspaceView().workspaceId).toBeNull();
    store.set({ session: session("u") });
    await settle();
    expect(workspaceView().workspaceId).toBe("o1");
    stop();
  });
});
