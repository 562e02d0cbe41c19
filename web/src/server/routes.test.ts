import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { settings } from "../config/settings";
import { registerAppLinkHandlers } from "../links/app-link";
import { callAction, decodeAction, encodeAction, FILE_IN_FORM, readRoute, setAccessTokenSource } from "./routes";

const WEB = "https://app.example.test";
const PAGE = "workers-app://localhost/index.html#/palette";

beforeAll(() => (settings.webAppUrl = WEB));
beforeEach(() => setAccessTokenSource(() => "tok"));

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
});

describe("action codec", () => {
  it("carries dates and form data both ways", () => {
    const form = new FormData();
    form.append("name", "Ada");
    form.append("tag", "x");
    const when = new Date("2026-01-02T03:04:05.000Z");
    const encoded = encodeAction([{ when, form, list: [when], n: 1, s: "t", none: null }]);
    expect(encoded).toEqual([
      {
        when: { $date: "2026-01-02T03:04:05.000Z" },
        form: { $formData: [["name", "Ada"], ["tag", "x"]] },
        list: [{ $date: "2026-01-02T03:04:05.000Z" }],
        n: 1,
        s: "t",
        none: null,
      },
    ]);
    const [decoded] = decodeAction(JSON.parse(JSON.stringify(encoded))) as [Record<string, unknown>];
    expect(decoded.when).toEqual(when);
    const pairs: [string, unknown][] = [];
    (decoded.form as FormData).forEach((value, name) => pairs.push([name, value]));
    expect(pairs).toEqual([["name", "Ada"], ["tag", "x"]]);
    // A record that merely has a $date key beside others stays a record.
    expect(decodeAction({ $date: "x", other: 1 })).toEqual({ $date: "x", other: 1 });
  });

  it("refuses a file inside form data", () => {
    const form = new FormData();
    form.append("file", new Blob(["x"]), "a.txt");
    expect(() => encodeAction([form])).toThrow(FILE_IN_FORM);
  });
});

describe("server-side actions", () => {
  const answer = (status: number, body: unknown) => vi.fn(async () => new Response(JSON.stringify(body), { status }));

  it("posts the bearer token and the encoded call, and decodes the result", async () => {
    const fetcher = answer(200, { result: { at: { $date: "2026-01-01T00:00:00.000Z" } } });
    const result = await callAction("teams", "rename", [{ id: "t" }], fetcher as unknown as typeof fetch);
    expect(result).toEqual({ at: new Date("2026-01-01T00:00:00.000Z") });
    const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`${WEB}/api/desktop/action`);
    expect(init.method).toBe("POST");
    expect((init.headers as Record<string, string>).Authorization).toBe("Bearer tok");
    expect(JSON.parse(init.body as string)).toEqual({ module: "teams", name: "rename", args: [{ id: "t" }] });
  });

  it.each([
    [404, {}, "This isn’t available in the desktop app yet (rename) — use the web app."],
    [500, { error: "Team is locked" }, "Team is locked"],
    [502, "not json at all", "The request failed (502)"],
  ])("status %i fails with %j", async (status, body, text) => {
    await expect(callAction("teams", "rename", [], answer(status, body) as unknown as typeof fetch)).rejects.toThrow(text);
  });

  it("fails without a session", async () => {
    setAccessTokenSource(() => null);
    await expect(callAction("m", "n", [], answer(200, {}) as unknown as typeof fetch)).rejects.toThrow("No active session");
  });

  it("follows a redirect to a settings page in the app and gives no result", async () => {
    const openSettings = vi.fn();
    registerAppLinkHandlers({ openSettings } as never);
    const result = await callAction("m", "n", [], answer(200, { redirect: "/home/a/settings/org/general", result: 5 }) as unknown as typeof fetch);
    expect(result).toBeUndefined();
    expect(openSettings).toHaveBeenCalledWith("/home/a/settings/org/general");
    const other = await callAction("m", "n", [], answer(200, { redirect: "/home/a/drive", result: 5 }) as unknown as typeof fetch);
    expect(other).toBe(5);
    registerAppLinkHandlers(undefined);
  });
});
