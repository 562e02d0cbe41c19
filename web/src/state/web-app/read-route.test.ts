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
    ["/api/x", "POST", undefined],
    ["/apix/y", "GET", undefined],
    ["/api", "GET", undefined],
    ["https://other.example/api/x", "GET", undefined],
    ["workers-app://elsewhere/api/x", "GET", undefined],
  ])("%s %s goes to %s", (url, method, target) => {
    expect(readRoute(url, method, PAGE, WEB)).toBe(target);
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
    });
  });
});
