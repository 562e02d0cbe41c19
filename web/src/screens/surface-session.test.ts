import { afterEach, describe, expect, it, vi } from "vitest";
import { settings } from "../config/settings";
import { AUTH_STORAGE_KEY } from "../state/auth/storage";
import { workspaceView } from "../state/workspace/view";
import { startSession } from "./window-screens";
import { storedSession } from "../test/stored-session";


afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  window.location.hash = "";
});

describe("the palette's and the dock's session", () => {
  it("follows the shared session into and out of the signed-in state", { timeout: 20_000 }, async () => {
    window.location.hash = "#/palette";
    Object.assign(settings, { authServiceUrl: "http://127.0.0.1:9", publishableKey: "sb_publishable_x", apiBaseUrl: "http://127.0.0.1:9" });
    // The hosted lists are not what this is about: they never load.
    vi.stubGlobal("fetch", vi.fn(() => new Promise(() => {})));
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify(storedSession("u1")));

    startSession();
    await vi.waitFor(() => expect(workspaceView()).toMatchObject({ status: "ready", userId: "u1" }), { timeout: 10_000 });

    // Another window signs out: the storage event is all this window hears of it.
    localStorage.removeItem(AUTH_STORAGE_KEY);
    window.dispatchEvent(new StorageEvent("storage", { key: AUTH_STORAGE_KEY, newValue: null }));
    await vi.waitFor(() => expect(workspaceView()).toMatchObject({ status: "signed-out", userId: null }), { timeout: 10_000 });
  });
});
