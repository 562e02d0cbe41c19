import { describe, expect, it, vi } from "vitest";
import { BrowserSignIn, FLOW_LIFETIME_MS, type SignInEnvironment } from "./browser-sign-in";
import { base64Url, codeChallenge } from "./pkce";

const CLIENT_ID = "0b7c9f5e-1d2a-4c3b-9e8f-7a6b5c4d3e2f";
const AUTH = "https://auth.test";

interface Harness {
  flow: BrowserSignIn;
  env: SignInEnvironment;
  opened: string[];
  requests: Array<{ url: string; init: RequestInit }>;
  signedIn: Array<{ tokens: unknown; link: URL }>;
  toasts: string[];
  clock: { now: number };
}

function harness(options: { port?: number | Error; redirects?: string[]; lookupStatus?: number; token?: () => Response } = {}): Harness {
  const clock = { now: 1_000 };
  const h = { opened: [], requests: [], signedIn: [], toasts: [], clock } as unknown as Harness;
  h.env = {
    authServiceUrl: () => AUTH,
    publishableKey: () => "pk",
    startListener: async () => {
      if (options.port instanceof Error) throw options.port;
      return options.port ?? 19742;
    },
    openUrl: async (url) => void h.opened.push(url),
    fetch: (async (url: string, init: RequestInit) => {
      h.requests.push({ url, init });
      if (url.includes("/clients/by-key/")) {
        const redirect_uris = options.redirects ?? ["http://127.0.0.1:19742/callback", "workers://auth/callback"];
        return new Response(JSON.stringify({ client_id: CLIENT_ID, redirect_uris, scope: "openid email" }), {
          status: options.lookupStatus ?? 200,
        });
      }
      return options.token?.() ?? new Response(JSON.stringify({ access_token: "at", refresh_token: "rt" }));
    }) as typeof fetch,
    now: () => clock.now,
    signedIn: async (tokens, link) => void h.signedIn.push({ tokens, link }),
    toast: (text) => void h.toasts.push(text),
    log: vi.fn(),
  };
  h.flow = new BrowserSignIn(h.env);
  return h;
}

async function started(h: Harness): Promise<URL> {
  await h.flow.start();
  return new URL(h.opened.at(-1)!);
}

const callback = (state: string, extra = "&code=c1") => `workers://auth/callback?state=${state}${extra}`;

describe("PKCE", () => {
  it("encodes and hashes the RFC 7636 example", async () => {
    const octets = [
      116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214, 191, 240, 91,
      88, 5, 88, 83, 132, 141, 121,
    ];
    const verifier = base64Url(new Uint8Array(octets));
    expect(verifier).toBe("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    expect(await codeChallenge(verifier)).toBe("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  });
});

describe("browser sign-in start", () => {
  it("builds the authorize URL from the client lookup and the listener's port", async () => {
    const h = harness();
    const url = await started(h);
    expect(url.origin + url.pathname).toBe(`${AUTH}/auth/v1/oauth/authorize`);
    const q = url.searchParams;
    expect(Object.fromEntries(q)).toMatchObject({
      client_id: CLIENT_ID,
      response_type: "code",
      redirect_uri: "http://127.0.0.1:19742/callback",
      scope: "openid email",
      code_challenge_method: "S256",
    });
    expect(q.get("state")).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(h.requests[0]!.url).toBe(`${AUTH}/auth/v1/oauth/clients/by-key/workers-desktop`);
    expect(h.requests[0]!.init).toMatchObject({ redirect: "error", headers: { apikey: "pk", "content-type": "application/json" } });
  });

  it("falls back to the deep-link redirect when the listener fails, which the client must list", async () => {
    const h = harness({ port: new Error("port taken") });
    expect((await started(h)).searchParams.get("redirect_uri")).toBe("workers://auth/callback");
    expect(h.env.log).toHaveBeenCalledWith("[workers] loopback listener unavailable:", expect.any(Error));

    const unlisted = harness({ port: new Error("port taken"), redirects: ["http://127.0.0.1:19742/callback"] });
    await expect(unlisted.flow.start()).rejects.toThrow("This application callback is not registered for sign-in");
    expect(unlisted.opened).toEqual([]);
  });

  it("reports a failed lookup and refuses a second start while a flow lives", async () => {
    await expect(harness({ lookupStatus: 503 }).flow.start()).rejects.toThrow("Sign-in configuration unavailable (503)");
    const h = harness();
    await h.flow.start();
    await expect(h.flow.start()).rejects.toThrow("Sign-in is already in progress.");
    h.clock.now += FLOW_LIFETIME_MS;
    await expect(h.flow.start()).resolves.toBeUndefined();
  });
});

describe("sign-in callback", () => {
  it("exchanges the code once, with the verifier whose challenge went out", async () => {
    const h = harness();
    const url = await started(h);
    const state = url.searchParams.get("state")!;
    await h.flow.handleCallback(callback(state, "&code=c1&hire=%20Sales%20rep%20"));
    const exchange = h.requests.at(-1)!;
    expect(exchange.url).toBe(`${AUTH}/auth/v1/oauth/token`);
    const body = JSON.parse(exchange.init.body as string);
    expect(body).toMatchObject({ grant_type: "authorization_code", code: "c1", client_id: CLIENT_ID, redirect_uri: "http://127.0.0.1:19742/callback" });
    expect(await codeChallenge(body.code_verifier)).toBe(url.searchParams.get("code_challenge"));
    expect(h.signedIn).toHaveLength(1);

    // The flow is gone: the same link again is ignored without a word.
    await h.flow.handleCallback(callback(state));
    expect(h.signedIn).toHaveLength(1);
    expect(h.toasts).toEqual([]);
  });

  it.each([
    ["another scheme", (s: string) => `https://auth/callback?state=${s}&code=c`],
    ["another host", (s: string) => `workers://login/callback?state=${s}&code=c`],
    ["another path", (s: string) => `workers://auth/other?state=${s}&code=c`],
    ["a foreign state", () => callback("forged")],
    ["not a URL", () => "auth callback"],
  ])("ignores %s", async (_name, link) => {
    const h = harness();
    const state = (await started(h)).searchParams.get("state")!;
    await h.flow.handleCallback(link(state));
    expect(h.requests).toHaveLength(1);
    expect(h.toasts).toEqual([]);
    expect(h.flow.pendingAuthorizeUrl()).not.toBeNull();
  });

  it("ignores a callback after the deadline and lets a new start proceed", async () => {
    const h = harness();
    const state = (await started(h)).searchParams.get("state")!;
    h.clock.now += FLOW_LIFETIME_MS;
    await h.flow.handleCallback(callback(state));
    expect(h.requests).toHaveLength(1);
    await expect(h.flow.start()).resolves.toBeUndefined();
  });

  it.each([
    ["an error answer", "&error=access_denied", undefined, "Authorization was not completed"],
    ["no code", "&code=", undefined, "Authorization was not completed"],
    ["a refused exchange", "&code=c", () => new Response("{}", { status: 400 }), "Token exchange failed (400)"],
    ["a partial answer", "&code=c", () => new Response(JSON.stringify({ access_token: "at" })), "Incomplete sign-in response"],
  ])("reports %s to the page, else as a toast", async (_name, extra, token, text) => {
    const h = harness({ token });
    const state = (await started(h)).searchParams.get("state")!;
    await h.flow.handleCallback(callback(state, extra));
    expect(h.toasts).toEqual([`Sign-in failed: ${text}`]);

    const page = harness({ token });
    const seen: string[] = [];
    page.flow.onFailure((t) => seen.push(t));
    const pageState = (await started(page)).searchParams.get("state")!;
    await page.flow.handleCallback(callback(pageState, extra));
    expect(seen).toEqual([text]);
    expect(page.toasts).toEqual([]);
    expect(page.flow.pendingAuthorizeUrl()).toBeNull();
  });
});
