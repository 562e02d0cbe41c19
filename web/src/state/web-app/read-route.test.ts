import type { Session } from "@supabase/auth-js";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { sessionStore } from "../session";
import { settings } from "../../config/settings";
import { installReadRoute, readRoute } from "./read-route";

const WEB = "https://app.example.test";
const PAGE = "workers-app://localhost/index.html#/palette";

beforeAll(() => (settings.webAppUrl = WEB));

describe("read route", () => {
  it.each([
    ["/api/workers?limit=5", "GET", `${WEB}/api/desktop/read/workers?limit=5`],
    ["workers-app://localhost/api/a/b", "get", `${WEB}/api/desktop/read/a/b`],
    ["/api/organisations/o%2Fx/drive", "GET", `${WEB}/api/desktop/read/organisations/o%2Fx/drive`],
    ["/api/a/b%2f..%2fc", "GET", `${WEB}/api/desktop/read/a/b%2f..%2fc`],
  ])("%s %s goes to %s", (url, method, target) => {
    expect(readRoute(url, method, PAGE, WEB)).toEqual({ url: target });
  });

  it.each([
    ["/api/x", "POST"],
    ["/apix/y", "GET"],
    ["/api", "GET"],
    ["https://other.example/api/x", "GET"],
    ["workers-app://elsewhere/api/x", "GET"],
    // The page's own URL resolves these above "/api/" before the route sees them.
    ["/api/../x", "GET"],
    ["/api/%2e%2e/%2E%2e/x", "GET"],
  ])("%s %s is not a read of the web app", (url, method) => {
    expect(readRoute(url, method, PAGE, WEB)).toBeUndefined();
  });

  // Each would reach the web app outside its read route with the session's token: as the
  // URL resolves it, or as a server that undoes escapes before it routes would.
  it.each([
    "/api/a\\..\\..\\..\\x",
    "/api/a/..\\..\\x",
    "/api/%2e%2e\\x",
    "/api/%2e%2e%2f%2e%2e%2fx",
    "/api/a%2f..%2f..%2f..%2fx",
    "/api/a/%2E%2E%5C%2e%2e%5cx?q=1",
    "/api/a/.%2e/..%2F%2e./x",
    "/api/..%5c",
  ])("refuses %s", (url) => {
    const target = readRoute(url, "GET", PAGE, WEB);
    expect(target).toEqual({ refused: expect.stringContaining("/api/desktop/read/") });
  });

  it("keeps a web app under a path of its own inside that path's read route", () => {
    expect(readRoute("/api/a", "GET", PAGE, `${WEB}/tavix/`)).toEqual({ url: `${WEB}/tavix/api/desktop/read/a` });
    expect(readRoute("/api/..%2f..%2fx", "GET", PAGE, `${WEB}/tavix`)).toHaveProperty("refused");
  });

  describe("installed in the page", () => {
    const realFetch = window.fetch;
    afterEach(() => {
      window.fetch = realFetch;
      sessionStore.state = { loading: true, session: null, secondFactor: "none" };
    });

    it.each([
      ["with a session, its current token", "tok-2", "Bearer tok-2"],
      ["without one, no authorization", null, null],
    ])("%s", async (_, token, authorization) => {
      const below = vi.fn(async (_url: string, _init?: RequestInit) => new Response("{}"));
      window.fetch = below as unknown as typeof fetch;
      installReadRoute();
      sessionStore.state = {
        loading: false,
        session: token ? ({ access_token: token, user: { id: "u" } } as Session) : null,
        secondFactor: "none",
      };
      const controller = new AbortController();
      await fetch("/api/workers?x=1", { headers: { "x-kept": "1" }, signal: controller.signal });
      const [url, init] = below.mock.calls[0]!;
      expect(url).toBe(`${WEB}/api/desktop/read/workers?x=1`);
      const headers = new Headers(init!.headers);
      expect(headers.get("authorization")).toBe(authorization);
      expect(headers.get("x-kept")).toBe("1");
      expect(init!.signal).toBe(controller.signal);
      // Anything else passes through untouched.
      await fetch("https://elsewhere.example/api/x");
      expect(below.mock.calls[1]?.[0]).toBe("https://elsewhere.example/api/x");
      // A read that would leave the route fails without reaching anyone.
      await expect(fetch("/api/a%2f..%2f..%2f..%2fx")).rejects.toThrow("/api/desktop/read/");
      expect(below).toHaveBeenCalledTimes(2);
    });
  });
});
