import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { storedSession } from "../test/stored-session";

const ORG = "5b0f8a52-1c3e-4d7a-9e21-7f4c2a9d0b13";

// The hosted API as the test says; the organisations' answer waits until released.
function hostedApi(organisations: () => Promise<Response>) {
  return vi.fn(async (input: string) => {
    const path = new URL(input).pathname;
    if (path === "/v1/organisations") return organisations();
    if (path.endsWith("/workers")) return Response.json({ workers: [] });
    if (path.endsWith("/conversations")) return Response.json({ conversations: [] });
    return new Response("", { status: 404 });
  });
}

let root: HTMLElement;
beforeEach(async () => {
  vi.resetModules();
  vi.doMock("./workspace/main-workspace", () => ({
    mountMainWorkspace: (host: HTMLElement) => {
      host.textContent = "the workspace";
      return () => undefined;
    },
  }));
  const { settings } = await import("../config/settings");
  Object.assign(settings, { authServiceUrl: "http://127.0.0.1:9", publishableKey: "sb_publishable_x", apiBaseUrl: "http://api.test" });
  localStorage.setItem("workers-desktop-auth", JSON.stringify(storedSession("u1")));
  document.body.innerHTML = '<div id="root"></div>';
  root = document.getElementById("root")!;
});
afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.doUnmock("./workspace/main-workspace");
});

async function start(fetch: (input: string, init?: RequestInit) => Promise<Response>) {
  vi.stubGlobal("fetch", fetch);
  const { startWindowScreens } = await import("./window-screens");
  const ready = vi.fn();
  startWindowScreens(root, { ready });
  return ready;
}

describe("the main window's first screens", () => {
  it("keeps the launch screen until the workspace's lists have loaded, then shows the workspace", { timeout: 20_000 }, async () => {
    let release: () => void = () => {};
    const ready = await start(hostedApi(() => new Promise((resolve) => (release = () => resolve(Response.json({ organisations: [{ id: ORG, name: "Acme" }] }))))));
    await vi.waitFor(() => expect(root.querySelector("[role=status]")?.getAttribute("aria-label")).toBe("Loading your workspaces"), { timeout: 10_000 });
    expect(ready).not.toHaveBeenCalled();
    release();
    await vi.waitFor(() => expect(root.textContent).toContain("the workspace"));
    expect(ready).toHaveBeenCalled();
  });

  it("says the workspaces couldn’t load, and Try again loads them", { timeout: 20_000 }, async () => {
    let fail = true;
    vi.spyOn(console, "error").mockImplementation(() => {});
    const ready = await start(hostedApi(async () => (fail ? new Response("", { status: 503 }) : Response.json({ organisations: [{ id: ORG, name: "Acme" }] }))));
    await vi.waitFor(() => expect(root.querySelector("h1")?.textContent).toBe("Couldn’t load your workspaces"), { timeout: 10_000 });
    expect(root.textContent).toContain("Tavix couldn’t reach your workspaces just now.");
    expect(root.textContent).toContain("/v1/organisations answered 503");
    expect(ready).toHaveBeenCalled();
    const buttons = Array.from(root.querySelectorAll("button")).map((b) => b.textContent);
    expect(buttons).toEqual(["Try again", "Sign out"]);
    fail = false;
    root.querySelector<HTMLButtonElement>("button.primary")!.click();
    await vi.waitFor(() => expect(root.textContent).toContain("the workspace"));
  });

  it("says a session the hosted API refused is no longer valid, after one refresh and one repeat", { timeout: 20_000 }, async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const refreshed = { ...storedSession("u1"), access_token: "refreshed", refresh_token: "r2" };
    const fetch = vi.fn(async (input: string, _init?: RequestInit) => {
      const path = new URL(input).pathname;
      if (path === "/auth/v1/token") return Response.json(refreshed);
      if (path === "/v1/organisations") return Response.json({ error: "unauthorized" }, { status: 401 });
      return new Response("", { status: 404 });
    });
    const held = (JSON.parse(localStorage.getItem("workers-desktop-auth")!) as { access_token: string }).access_token;
    await start(fetch);
    await vi.waitFor(() => expect(root.querySelector("h1")?.textContent).toBe("Couldn’t load your workspaces"), { timeout: 10_000 });
    expect(root.querySelector("p")?.textContent).toBe("Your session is no longer valid. Sign out, then sign in again to see your workspaces.");
    expect(root.querySelector(".failure-detail code")?.textContent).toBe("/v1/organisations answered 401");
    expect(Array.from(root.querySelectorAll("button")).map((b) => b.textContent)).toEqual(["Try again", "Sign out"]);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const asked = (path: string) => fetch.mock.calls.filter(([input]) => new URL(input).pathname === path);
    expect(asked("/auth/v1/token")).toHaveLength(1);
    expect(asked("/v1/organisations").map(([, init]) => new Headers(init?.headers).get("authorization"))).toEqual([
      `Bearer ${held}`,
      "Bearer refreshed",
    ]);
  });

  it("names the field that did not read when the workspaces' answer has the wrong shape", { timeout: 20_000 }, async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await start(hostedApi(async () => Response.json({ organisations: "none" })));
    await vi.waitFor(() => expect(root.querySelector("h1")?.textContent).toBe("Couldn’t load your workspaces"), { timeout: 10_000 });
    // The technical text goes where the screen keeps it for support; the screen's own words lead.
    expect(root.textContent).toContain('the workspaces: organisations: Invalid type: Expected Array but received "none"');
  });

  it("offers to set a workspace up when the user has none", { timeout: 20_000 }, async () => {
    const ready = await start(hostedApi(async () => Response.json({ organisations: [] })));
    await vi.waitFor(() => expect(root.querySelector("h1")?.textContent).toBe("Set up your workspace"), { timeout: 10_000 });
    expect(ready).toHaveBeenCalled();
  });

  it("carries a worker chosen before sign-in on to the web app's set-up", { timeout: 20_000 }, async () => {
    const opened = vi.spyOn(window, "open").mockImplementation(() => null);
    const { storeHireIntent } = await import("../state/auth/storage");
    const { settings } = await import("../config/settings");
    settings.webAppUrl = "http://app.test";
    storeHireIntent("Grace Hopper", null);
    await start(hostedApi(async () => Response.json({ organisations: [] })));
    await vi.waitFor(() => expect(root.querySelector("h1")?.textContent).toBe("Set up your workspace"), { timeout: 10_000 });
    root.querySelector<HTMLButtonElement>("button.primary")!.click();
    await vi.waitFor(() => expect(opened).toHaveBeenCalled());
    expect(String(opened.mock.calls[0]?.[0])).toMatch(/\/home\?hire=Grace%20Hopper$/);
  });

  it("releases the launch screen for the sign-in page", { timeout: 20_000 }, async () => {
    localStorage.clear();
    const ready = await start(hostedApi(() => new Promise(() => {})));
    await vi.waitFor(() => expect(root.querySelector(".sign-in-wall")).not.toBeNull(), { timeout: 10_000 });
    expect(ready).toHaveBeenCalled();
  });
});
