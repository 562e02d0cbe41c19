import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../../test/fake-shell";
import { settings } from "../../config/settings";
import { openAppLink, registerAppLinkHandlers, routeAppLink } from "./app-link";
import { externalClickTarget, looksLikeSignIn, openWindow, routeWebNavigation, installLinkHandling, setQueryReloader, STALE_RETURN_MS } from "./open-on-web";

const WEB = "https://app.example.test";
const ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

const shell = new FakeShell("main");
beforeAll(() => {
  shell.install();
  settings.webAppUrl = WEB;
});
beforeEach(() => {
  shell.reset();
  shell.on("plugin:shell|open", () => null);
});
afterEach(() => {
  registerAppLinkHandlers(undefined);
  vi.restoreAllMocks();
});

const opened = () => shell.callsOf("plugin:shell|open").map((call) => (call.args as { path: string }).path);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("routeAppLink", () => {
  it.each([
    ["mailto:a@b.example", { kind: "external", url: "mailto:a@b.example" }],
    ["tel:123456", { kind: "external", url: "tel:123456" }],
    ["https://elsewhere.example/x?y#z", { kind: "external", url: "https://elsewhere.example/x?y#z" }],
    ["file:///etc/passwd", { kind: "refused", link: "file:///etc/passwd" }],
    ["javascript:alert(1)", { kind: "refused", link: "javascript:alert(1)" }],
    ["smb://host/share", { kind: "refused", link: "smb://host/share" }],
    [`/home/acme/overview/worker/${ID}`, { kind: "worker", workerId: ID, category: null }],
    [`/home/acme/overview/worker/${ID}/skills-and-tools`, { kind: "worker", workerId: ID, category: "skills-and-tools" }],
    [`/home/acme/app/ping/worker/${ID}/`, { kind: "worker-tasks", workerId: ID }],
    [`/home/acme/app/ping/id/${ID}`, { kind: "conversation", channelId: ID }],
    ["/home/acme/overview?tab=all", { kind: "overview", pathAndQuery: "/home/acme/overview?tab=all" }],
    ["/home/acme/settings", { kind: "settings", path: "/home/acme/settings" }],
    ["/home/acme/settings/org/billing", { kind: "settings", path: "/home/acme/settings/org/billing" }],
    ["/home/acme/settings/personal/profile/?x=1#a", { kind: "settings", path: "/home/acme/settings/personal/profile/?x=1#a" }],
    ["/home/acme/settings/org/teams/id/t1/members", { kind: "settings", path: "/home/acme/settings/org/teams/id/t1/members" }],
    ["/home/acme/settings/org/shares/drive", { kind: "settings", path: "/home/acme/settings/org/shares/drive" }],
    ["/home/acme/settings/org/unknown", { kind: "external", url: `${WEB}/home/acme/settings/org/unknown` }],
    ["/home/acme/drive", { kind: "external", url: `${WEB}/home/acme/drive` }],
    ["/home/acme/overview/worker/short", { kind: "external", url: `${WEB}/home/acme/overview/worker/short` }],
    ["//evil.example/home/x/drive?q#f", { kind: "external", url: `${WEB}/home/x/drive?q#f` }],
  ])("%s", (link, route) => {
    expect(routeAppLink(link, WEB, true)).toEqual(route);
  });

  it("without the workspace's handlers, in-app places open on the web", () => {
    expect(routeAppLink("/home/acme/app/ping/id/c", WEB, false)).toEqual({ kind: "external", url: `${WEB}/home/acme/app/ping/id/c` });
    expect(routeAppLink("/home/acme/settings", WEB, false).kind).toBe("external");
  });
});

describe("openAppLink and web navigation", () => {
  it("hands in-app places to the handlers and the rest to the system opener", async () => {
    const calls: unknown[][] = [];
    const record = (name: string) => (...args: unknown[]) => void calls.push([name, ...args]);
    registerAppLinkHandlers({
      openWorker: record("worker"),
      openWorkerTasks: record("tasks"),
      openConversation: record("conversation"),
      openOverview: record("overview"),
      openSettings: record("settings"),
    });
    routeWebNavigation("/home/acme/settings/org/billing");
    routeWebNavigation("/auth/callback?code=1");
    routeWebNavigation("/authors");
    routeWebNavigation("/home/acme/drive");
    openAppLink("mailto:someone@example.test");
    openAppLink("file:///etc/passwd");
    await settle();
    expect(calls).toEqual([["settings", "/home/acme/settings/org/billing"]]);
    expect(opened()).toEqual([
      `${WEB}/auth/callback?code=1`,
      `${WEB}/authors`,
      `${WEB}/home/acme/drive`,
      "mailto:someone@example.test",
    ]);
  });
});

describe("window.open replacement", () => {
  it.each([
    ["https://idp.example/authorize?x=1", true],
    ["https://idp.example/o/AUTHORISE", true],
    ["https://idp.example/start?client_id=1", true],
    ["https://idp.example/start?redirect_uri=x", true],
    ["https://idp.example/Login", true],
    ["https://idp.example/consent", true],
    ["https://docs.example/guide", false],
  ])("%s looks like a sign-in: %s", (url, yes) => {
    expect(looksLikeSignIn(new URL(url))).toBe(yes);
  });

  it("hands out a placeholder that opens its later location on the web and closes on return", async () => {
    installLinkHandling();
    const reload = vi.fn();
    setQueryReloader(reload);
    let now = 1000;
    vi.spyOn(Date, "now").mockImplementation(() => now);
    const popup = window.open("about:blank") as unknown as { closed: boolean; location: { href: string } };
    expect(popup.closed).toBe(false);
    expect(popup.location.href).toBe("about:blank");
    popup.location.href = "/oauth/start";
    await settle();
    expect(opened()).toEqual([`${WEB}/oauth/start`]);
    window.dispatchEvent(new Event("focus"));
    expect(popup.closed).toBe(false);
    window.dispatchEvent(new Event("blur"));
    window.dispatchEvent(new Event("focus"));
    expect(popup.closed).toBe(true);
    expect(reload).toHaveBeenCalledTimes(1);

    // A return long after the open does not reload.
    const signIn = openWindow("https://idp.example/login");
    now += STALE_RETURN_MS + 1;
    window.dispatchEvent(new Event("blur"));
    window.dispatchEvent(new Event("focus"));
    expect(signIn.closed).toBe(true);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("opens other addresses directly and answers a closed placeholder", async () => {
    const popup = openWindow("https://docs.example/guide");
    await settle();
    expect(popup.closed).toBe(true);
    expect(opened()).toEqual(["https://docs.example/guide"]);
  });
});

describe("external clicks", () => {
  const click = (href: string) => {
    const a = document.createElement("a");
    a.setAttribute("href", href);
    const inner = document.createElement("span");
    a.append(inner);
    document.body.append(a);
    const event = new MouseEvent("click", { bubbles: true, button: 0 });
    Object.defineProperty(event, "target", { value: inner });
    return event;
  };

  it.each([
    ["https://other.example/page", "https://other.example/page"],
    ["http://other.example/", "http://other.example/"],
    ["/local/page", undefined],
    ["workers-app://localhost/index.html#x", undefined],
    ["mailto:a@b.example", undefined],
  ])("%s leaves for %s", (href, target) => {
    expect(externalClickTarget(click(href), "workers-app://localhost/index.html")).toBe(target);
  });
});
