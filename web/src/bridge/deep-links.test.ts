import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, ShellRejection } from "../test/fake-shell";
import { DeepLinkRouter, navigationActions, type NavigationContext } from "./deep-links";
import { shellIpc } from "./shell";

const shell = new FakeShell("main");
beforeAll(() => shell.install());
beforeEach(() => {
  shell.reset();
  shell.on("take_pending_deep_link", () => null);
});

const routers: DeepLinkRouter[] = [];
afterEach(() => routers.splice(0).forEach((router) => router.close()));
function newRouter(): DeepLinkRouter {
  const router = new DeepLinkRouter(shellIpc);
  routers.push(router);
  return router;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const WORKER = "0f8fad5b-d9cb-469f-a165-70867728950e";
const CHANNEL = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
const WS_A = "5b0f8a52-1c3e-4d7a-9e21-7f4c2a9d0b13";
const WS_B = "9a1d2c3e-4f50-4a61-8b72-93a4b5c6d7e8";
const WS_Z = "00000000-0000-4000-8000-000000000000";

function collect(router: DeepLinkRouter, kind: "auth" | "navigation") {
  const seen: string[] = [];
  const stop = router.onDeepLink(kind, (link) => seen.push(link));
  return { seen, stop };
}

describe("deep-link router", () => {
  it("holds a link for the first callback of its kind, keeping only the newest per kind", async () => {
    shell.on("take_pending_deep_link", () => null);
    const router = newRouter();
    router.route("workers://place/home");
    router.route("workers://place/drive");
    router.route("workers://auth/callback?code=1");
    const nav = collect(router, "navigation");
    const auth = collect(router, "auth");
    expect(nav.seen).toEqual(["workers://place/drive"]);
    expect(auth.seen).toEqual(["workers://auth/callback?code=1"]);
    // Taken once: a later subscriber does not get it again.
    expect(collect(router, "navigation").seen).toEqual([]);
  });

  it("never routes an auth link to navigation", () => {
    const router = newRouter();
    const nav = collect(router, "navigation");
    const auth = collect(router, "auth");
    router.route("workers://auth/worker/" + WORKER);
    expect(nav.seen).toEqual([]);
    expect(auth.seen).toEqual(["workers://auth/worker/" + WORKER]);
  });

  it("delivers to every callback of the kind until one unsubscribes", () => {
    const router = newRouter();
    const a = collect(router, "navigation");
    const b = collect(router, "navigation");
    router.route("workers://place/home");
    a.stop();
    router.route("workers://place/drive");
    expect(a.seen).toEqual(["workers://place/home"]);
    expect(b.seen).toEqual(["workers://place/home", "workers://place/drive"]);
  });

  it("takes the link the program was started with, once, for several subscribers", async () => {
    shell.on("take_pending_deep_link", () => "workers://place/assistant");
    const router = newRouter();
    const a = collect(router, "navigation");
    collect(router, "auth");
    await settle();
    expect(a.seen).toEqual(["workers://place/assistant"]);
    expect(shell.callsOf("take_pending_deep_link")).toHaveLength(1);
  });

  it("routes each announced link and takes it from the shell without waiting", async () => {
    shell.on("take_pending_deep_link", () => null);
    const router = newRouter();
    const nav = collect(router, "navigation");
    await settle();
    shell.deliver("workers://deep-link", "workers://channel/" + CHANNEL);
    expect(nav.seen).toEqual(["workers://channel/" + CHANNEL]);
    await settle();
    expect(shell.callsOf("take_pending_deep_link")).toHaveLength(2);
  });

  it("routes a link announced while the first take is on its way only once", async () => {
    let answer: (link: string) => void = () => {};
    shell.on("take_pending_deep_link", () => new Promise<string>((resolve) => (answer = resolve)));
    const router = newRouter();
    const nav = collect(router, "navigation");
    await settle();
    shell.deliver("workers://deep-link", "workers://place/home");
    answer("workers://place/home");
    await settle();
    expect(nav.seen).toEqual(["workers://place/home"]);
  });

  it("goes on when the first take fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("take_pending_deep_link", () => {
      throw new ShellRejection("the command ended without an answer");
    });
    const router = newRouter();
    const nav = collect(router, "navigation");
    await settle();
    shell.deliver("workers://deep-link", "workers://place/home");
    expect(nav.seen).toEqual(["workers://place/home"]);
  });
});

describe("navigation links", () => {
  const context: NavigationContext = { workspaceIds: [WS_A, WS_B], currentWorkspaceId: WS_A };

  it.each([
    ["workers://worker/" + WORKER, [{ type: "open-worker", workerId: WORKER }]],
    ["workers://channel/" + CHANNEL, [{ type: "open-channel", channelId: CHANNEL }]],
    ["workers://channel/" + CHANNEL.slice(0, 35), []],
    ["workers://drive/folder/" + WORKER, [{ type: "open-drive-item", kind: "folder", itemId: WORKER }]],
    ["workers://drive/fo1der/" + WORKER, []],
    ["workers://place/assistant", [{ type: "open-place", place: "assistant" }]],
    ["workers://place/assistants", []],
    ["workers://place/drive/", [{ type: "open-place", place: "drive" }]],
    [`workers://place/home?org=${WS_B}`, [
      { type: "switch-workspace", workspaceId: WS_B },
      { type: "open-place", place: "home" },
    ]],
    [`workers://place/home?org=${WS_A}`, [{ type: "open-place", place: "home" }]],
    [`workers://place/home?org=${WS_Z}`, [{ type: "open-place", place: "home" }]],
    ["workers://worker/" + WORKER + `?org=${WS_B}`, [
      { type: "switch-workspace", workspaceId: WS_B },
      { type: "open-worker", workerId: WORKER },
    ]],
    ["workers://settings/floating", [{ type: "open-floating-settings" }]],
    ["workers://settings/floatingx", []],
    ["workers://settings/other", []],
    ["workers://unknown/thing", []],
    [`https://example.com/?org=${WS_B}`, [{ type: "switch-workspace", workspaceId: WS_B }]],
  ])("%s", (link, actions) => {
    expect(navigationActions(link, context)).toEqual(actions);
  });
});
