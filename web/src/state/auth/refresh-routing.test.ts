import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { GoTrueClient } from "@supabase/auth-js";
import { FakeShell } from "../../test/fake-shell";
import { storedSession } from "../../test/stored-session";
import { SessionStore } from "../session";
import { authClientOptions } from "./client";
import { authFetch, forcingRefresh, pacedRefreshFetch, REFRESH_MIN_GAP_MS, routingFetch } from "./refresh-routing";
import { AUTH_STORAGE_KEY } from "./storage";

const AUTH = "https://auth.test";
const shell = new FakeShell("main");
beforeAll(() => shell.install());
beforeEach(() => {
  shell.reset();
  localStorage.clear();
  shell.on("refresh_auth_session", () => ({ status: 200, body: '{"access_token":"new"}' }));
});

function network() {
  return vi.fn(async (_input: RequestInfo | URL, _init?: RequestInit) => new Response('{"from":"network"}', { status: 200 }));
}

const post = (body: unknown, headers: Record<string, string> = {}) => ({
  method: "POST",
  headers: { "content-type": "application/json", ...headers },
  body: JSON.stringify(body),
});

describe("refresh routing", () => {
  it.each([
    ["password-session refresh", `${AUTH}/auth/v1/token?grant_type=refresh_token`, post({ refresh_token: "r" }), true],
    ["OAuth refresh by body", `${AUTH}/auth/v1/oauth/token`, post({ grant_type: "refresh_token", refresh_token: "r" }), true],
    ["code exchange", `${AUTH}/auth/v1/oauth/token`, post({ grant_type: "authorization_code" }), false],
    ["password sign-in", `${AUTH}/auth/v1/token?grant_type=password`, post({}), false],
    ["a GET of the token path", `${AUTH}/auth/v1/token?grant_type=refresh_token`, { method: "GET" }, false],
    ["another path", `${AUTH}/auth/v1/user`, post({}), false],
  ])("%s: routed through the shell = %s", async (_name, url, init, routed) => {
    const send = network();
    const answer = await routingFetch(send)(url, init);
    expect(shell.callsOf("refresh_auth_session").length).toBe(routed ? 1 : 0);
    expect(send).toHaveBeenCalledTimes(routed ? 0 : 1);
    if (routed) {
      expect(answer.status).toBe(200);
      expect(await answer.json()).toEqual({ access_token: "new" });
    }
  });

  it("hands the broker the request's text, its headers and the stored user", async () => {
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify({ user: { id: "u1" } }));
    shell.on("refresh_auth_session", () => ({ status: 400, body: '{"error":"invalid_grant"}' }));
    const url = `${AUTH}/auth/v1/token?grant_type=refresh_token`;
    const answer = await routingFetch(network())(url, post({ refresh_token: "r" }, { apikey: "pk", Authorization: "Bearer x" }));
    expect(shell.callsOf("refresh_auth_session")[0]!.args).toEqual({
      url,
      body: '{"refresh_token":"r"}',
      apikey: "pk",
      authorization: "Bearer x",
      userId: "u1",
    });
    expect(answer.status).toBe(400);
    expect(answer.headers.get("content-type")).toBe("application/json");
  });

  it("sends everything itself outside the shell", async () => {
    const send = network();
    await routingFetch(send, () => false)(`${AUTH}/auth/v1/token?grant_type=refresh_token`, post({ refresh_token: "r" }));
    expect(send).toHaveBeenCalledTimes(1);
    expect(shell.calls).toEqual([]);
  });
});

function jwt(claims: object): string {
  const part = (value: object) => btoa(JSON.stringify(value)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
  return `${part({ alg: "none" })}.${part(claims)}.sig`;
}

describe("OAuth-client sessions", () => {
  const refresh = (token: string) => authFetch(() => AUTH)(`${AUTH}/auth/v1/token?grant_type=refresh_token`, post({ refresh_token: token }, { apikey: "pk" }));
  const store = (value: unknown) => localStorage.setItem(AUTH_STORAGE_KEY, typeof value === "string" ? value : JSON.stringify(value));
  const oauthSession = {
    access_token: jwt({ client_id: "client-1", tavix_access_mode: "full" }),
    refresh_token: "stored",
    user: { id: "u1" },
  };

  it("refreshes at the OAuth endpoint with the token's client, filling in the user", async () => {
    store(oauthSession);
    const answer = await refresh("stored");
    const call = shell.callsOf("refresh_auth_session")[0]!.args as Record<string, unknown>;
    expect(call.url).toBe(`${AUTH}/auth/v1/oauth/token`);
    expect(JSON.parse(call.body as string)).toEqual({ grant_type: "refresh_token", client_id: "client-1", refresh_token: "stored" });
    expect(call.apikey).toBe("pk");
    expect(await answer.json()).toEqual({ access_token: "new", user: { id: "u1" } });
  });

  it.each([
    ["another refresh token than the stored one", oauthSession, "other"],
    ["a stored session that is not JSON", "{broken", "stored"],
  ])("answers 503 and sends nothing for %s", async (_name, stored, presented) => {
    store(stored);
    const answer = await refresh(presented);
    expect(answer.status).toBe(503);
    expect(await answer.json()).toEqual({ error: "temporarily_unavailable" });
    expect(shell.calls).toEqual([]);
  });

  it.each([
    ["no client id", { ...oauthSession, access_token: jwt({ tavix_access_mode: "full" }) }],
    ["not full access", { ...oauthSession, access_token: jwt({ client_id: "c", tavix_access_mode: "limited" }) }],
    ["an opaque token", { ...oauthSession, access_token: "opaque" }],
  ])("leaves a session with %s to the ordinary refresh", async (_name, stored) => {
    store(stored);
    await refresh("stored");
    expect((shell.callsOf("refresh_auth_session")[0]!.args as { url: string }).url).toContain("/auth/v1/token?grant_type=refresh_token");
  });
});

// A session whose access token lives 80 s, shorter than the auth client's expiry margin.
function shortSession(serial: number, issuedAt = Math.floor(Date.now() / 1000), lifetime = 80) {
  const held = storedSession("u1");
  return {
    ...held,
    access_token: jwt({ sub: "u1", exp: issuedAt + lifetime, aal: "aal1", role: "authenticated", session_id: "s", n: serial }),
    refresh_token: `r${serial}`,
    expires_in: lifetime,
    expires_at: issuedAt + lifetime,
  };
}

describe("short-lived sessions", () => {
  const url = `${AUTH}/auth/v1/token?grant_type=refresh_token`;
  const issued = 1_800_000_000;

  it.each([
    ["answers a refresh of the held session from it while its token is young", "r1", 39, false, false],
    ["sends it once the token has used half its lifetime", "r1", 40, false, true],
    ["sends it when forced", "r1", 1, true, true],
    ["sends a refresh of another token than the held one", "r0", 1, false, true],
  ])("%s", async (_name, presented, age, forced, sent) => {
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify(shortSession(1, issued)));
    const send = network();
    const refresh = () => pacedRefreshFetch(send, () => (issued + age) * 1000)(url, post({ refresh_token: presented }));
    const answer = forced ? await forcingRefresh(refresh) : await refresh();
    expect(send).toHaveBeenCalledTimes(sent ? 1 : 0);
    if (!sent) expect(await answer.text()).toBe(localStorage.getItem(AUTH_STORAGE_KEY));
  });

  it("a forced refresh through the auth client sends one refresh, however young the token", async () => {
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify(shortSession(1)));
    let serial = 1;
    const send = vi.fn(async () => new Response(JSON.stringify(shortSession(++serial)), { status: 200 }));
    const client = new GoTrueClient({ ...authClientOptions("palette"), fetch: authFetch(() => AUTH, send, () => false) });
    const forced = forcingRefresh(() => client.refreshSession());
    expect((await forced).data.session?.refresh_token).toBe("r2");
    expect(send).toHaveBeenCalledTimes(1);
  });

  // The client refreshes on every read of a session inside its margin, and the window's store
  // reads the session again after each refresh (the second-factor check): a loop unless a
  // young token's refresh is answered from the held session.
  it("the window's session store and the auth client refresh it once, not in a loop", async () => {
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify(shortSession(1, Math.floor(Date.now() / 1000) - 45)));
    let serial = 1;
    const send = vi.fn(async () => new Response(JSON.stringify(shortSession(++serial)), { status: 200 }));
    const client = new GoTrueClient({ ...authClientOptions("palette"), fetch: authFetch(() => AUTH, send, () => false) });
    const store = new SessionStore(() => client);
    const changes = vi.fn();
    store.subscribe(changes);
    store.start();
    await new Promise((resolve) => setTimeout(resolve, 500));
    await Promise.all(Array.from({ length: 5 }, () => client.getSession()));
    expect(send).toHaveBeenCalledTimes(1);
    expect(changes.mock.calls.length).toBeLessThanOrEqual(4);
    expect(store.state.session?.refresh_token).toBe("r2");
    expect(JSON.parse(localStorage.getItem(AUTH_STORAGE_KEY)!).refresh_token).toBe("r2");
  });
});

// A computer whose clock runs two hours ahead of the auth service's sees every session it is
// given expire an hour before it arrived.
describe("a clock ahead of the auth service's", () => {
  const HOUR = 3600;

  it("keeps a refreshed session for its lifetime by this computer's clock, and refreshes it once", async () => {
    const serviceNow = () => Math.floor(Date.now() / 1000) - 2 * HOUR;
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify(shortSession(1, serviceNow(), HOUR)));
    let serial = 1;
    const send = vi.fn(async () => new Response(JSON.stringify(shortSession(++serial, serviceNow(), HOUR)), { status: 200 }));
    const client = new GoTrueClient({ ...authClientOptions("palette"), fetch: authFetch(() => AUTH, send, () => false) });
    const store = new SessionStore(() => client);
    store.start();
    await new Promise((resolve) => setTimeout(resolve, 500));
    await Promise.all(Array.from({ length: 5 }, () => client.getSession()));
    expect(send).toHaveBeenCalledTimes(1);
    expect(store.state.session?.refresh_token).toBe("r2");
    const kept = JSON.parse(localStorage.getItem(AUTH_STORAGE_KEY)!);
    expect(Math.abs(kept.expires_at - (Math.round(Date.now() / 1000) + HOUR))).toBeLessThanOrEqual(2);
  });

  it("never sends unforced refreshes closer together than the steady pace, whatever the tokens say", async () => {
    let clock = 1_800_000_000_000;
    const waited: number[] = [];
    const paced = pacedRefreshFetch(send, () => clock, async (ms) => {
      waited.push(ms);
      clock += ms;
    });
    // Sessions expired by the service's account that give no lifetime to go by instead.
    let serial = 1;
    const expired = (n: number) => ({ ...shortSession(n, clock / 1000 - 2 * HOUR, HOUR), expires_in: undefined });
    const sentAt: number[] = [];
    function send() {
      sentAt.push(clock);
      return Promise.resolve(new Response(JSON.stringify(expired(++serial)), { status: 200 }));
    }
    const url = `${AUTH}/auth/v1/token?grant_type=refresh_token`;
    const refreshStored = async () => {
      const held = JSON.parse(localStorage.getItem(AUTH_STORAGE_KEY)!);
      localStorage.setItem(AUTH_STORAGE_KEY, await (await paced(url, post({ refresh_token: held.refresh_token }))).text());
    };
    // The auth client refreshes the stored session on every read of one it counts as expired.
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify(expired(1)));
    for (let second = 0; second < 30; second++, clock += 1_000) await refreshStored();
    expect(sentAt.length).toBe(3);
    expect(waited).toEqual([]);
    for (let i = 1; i < sentAt.length; i++) expect(sentAt[i]! - sentAt[i - 1]!).toBeGreaterThanOrEqual(REFRESH_MIN_GAP_MS);

    // A refresh of another token than the held one waits for its turn.
    clock = sentAt.at(-1)! + 1_000;
    await paced(url, post({ refresh_token: "elsewhere" }));
    expect(waited).toEqual([REFRESH_MIN_GAP_MS - 1_000]);
    expect(sentAt.at(-1)! - sentAt.at(-2)!).toBe(REFRESH_MIN_GAP_MS);

    // A forced one (the hosted services refused the token) goes at once.
    await forcingRefresh(refreshStored);
    expect(sentAt.at(-1)).toBe(sentAt.at(-2));

    // A clock put back an hour right after holds the next one back no longer than the pace.
    clock -= HOUR * 1000;
    await paced(url, post({ refresh_token: "elsewhere" }));
    expect(waited).toEqual([REFRESH_MIN_GAP_MS - 1_000]);
    expect(sentAt.at(-1)).toBe(clock);
  });
});
