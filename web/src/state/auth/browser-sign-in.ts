// Browser sign-in: the system browser signs the user in at the hosted auth service, which
// sends the answer back to the program's loopback listener (or, without it, as a deep link).

import * as v from "valibot";
import { readOutside } from "../../outside/read";
import { desktopBridge } from "../../bridge/desktop-bridge";
import { openExternally } from "../../bridge/shell";
import { codeChallenge, randomToken } from "./pkce";

export const CLIENT_KEY = "workers-desktop";
export const FLOW_LIFETIME_MS = 10 * 60 * 1000;
export const REQUEST_TIMEOUT_MS = 15_000;
export const DEEP_LINK_REDIRECT = "workers://auth/callback";
const CLIENT_ID = /^[0-9A-Fa-f-]{36}$/;

export interface SignInTokens {
  access_token: string;
  refresh_token: string;
  [key: string]: unknown;
}

const CLIENT = v.looseObject({
  client_id: v.pipe(v.string(), v.regex(CLIENT_ID)),
  redirect_uris: v.array(v.unknown()),
  scope: v.fallback(v.optional(v.string(), ""), ""),
});

const TOKENS = v.looseObject({
  access_token: v.pipe(v.string(), v.minLength(1)),
  refresh_token: v.pipe(v.string(), v.minLength(1)),
}) satisfies v.GenericSchema<unknown, SignInTokens>;

export interface SignInEnvironment {
  authServiceUrl: () => string;
  publishableKey: () => string;
  startListener: () => Promise<number | undefined>;
  openUrl: (url: string) => Promise<void>;
  fetch: typeof fetch;
  now: () => number;
  // The exchange's tokens, with the link's valid hire reference.
  signedIn: (tokens: SignInTokens, link: URL) => Promise<void>;
  toast: (text: string) => void;
  log: (...args: unknown[]) => void;
}

interface Flow {
  clientId: string;
  redirectUri: string;
  state: string;
  verifier: string;
  challenge: string;
  authorizeUrl: string;
  deadline: number;
  handled: boolean;
}

export class BrowserSignIn {
  private flow: Flow | undefined;
  private starting = false;
  private exchanging = false;
  private readonly failureListeners = new Set<(text: string) => void>();

  constructor(private readonly env: SignInEnvironment) {}

  private alive(): Flow | undefined {
    return this.flow && this.env.now() < this.flow.deadline ? this.flow : undefined;
  }

  pendingAuthorizeUrl(): string | null {
    return this.alive()?.authorizeUrl ?? null;
  }

  // When the waiting flow stops taking its callback, or null without one.
  pendingDeadline(): number | null {
    return this.alive()?.deadline ?? null;
  }

  // Milliseconds until `deadline` on this flow's clock.
  timeUntil(deadline: number): number {
    return deadline - this.env.now();
  }

  onFailure(listener: (text: string) => void): () => void {
    this.failureListeners.add(listener);
    return () => this.failureListeners.delete(listener);
  }

  private request(path: string, init: RequestInit = {}): Promise<Response> {
    return this.env.fetch(this.env.authServiceUrl() + path, {
      ...init,
      headers: { apikey: this.env.publishableKey(), "content-type": "application/json" },
      redirect: "error",
      cache: "no-store",
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
    });
  }

  async start(): Promise<void> {
    if (this.starting || this.exchanging || this.alive()) throw new Error("Sign-in is already in progress.");
    this.starting = true;
    this.flow = undefined;
    try {
      let redirectUri = DEEP_LINK_REDIRECT;
      try {
        const port = await this.env.startListener();
        if (port) redirectUri = `http://127.0.0.1:${port}/callback`;
      } catch (error) {
        this.env.log("[workers] loopback listener unavailable:", error);
      }
      const lookup = await this.request(`/auth/v1/oauth/clients/by-key/${encodeURIComponent(CLIENT_KEY)}`);
      if (!lookup.ok) throw new Error(`Sign-in configuration unavailable (${lookup.status})`);
      const client = readOutside(
        "auth-service",
        "the sign-in client",
        CLIENT,
        await lookup.json().catch(() => null),
        "This application callback is not registered for sign-in",
      );
      const clientId = client.client_id;
      if (!client.redirect_uris.includes(redirectUri)) {
        throw new Error("This application callback is not registered for sign-in");
      }
      const state = randomToken();
      const verifier = randomToken();
      const challenge = await codeChallenge(verifier);
      const query = new URLSearchParams({
        client_id: clientId,
        response_type: "code",
        redirect_uri: redirectUri,
        scope: client.scope,
        state,
        code_challenge: challenge,
        code_challenge_method: "S256",
      });
      const authorizeUrl = `${this.env.authServiceUrl()}/auth/v1/oauth/authorize?${query}`;
      const flow = { clientId, redirectUri, state, verifier, challenge, authorizeUrl, deadline: this.env.now() + FLOW_LIFETIME_MS, handled: false };
      this.flow = flow;
      await this.env.openUrl(authorizeUrl);
    } catch (error) {
      this.flow = undefined;
      throw error;
    } finally {
      this.starting = false;
    }
  }

  // "Open the page again": the same page while the flow lives, else a new flow.
  async reopen(): Promise<void> {
    const flow = this.alive();
    if (flow) return this.env.openUrl(flow.authorizeUrl);
    return this.start();
  }

  cancel(): void {
    if (!this.exchanging) this.flow = undefined;
  }

  // The main window's `auth` deep-link callback. Links not meant for a live flow of this
  // window are ignored without a word.
  async handleCallback(link: string): Promise<void> {
    let url: URL;
    try {
      url = new URL(link);
    } catch {
      return;
    }
    if (url.protocol !== "workers:" || url.host !== "auth" || url.pathname !== "/callback") return;
    const flow = this.alive();
    if (!flow || this.exchanging || url.searchParams.get("state") !== flow.state) return;
    try {
      await this.exchange(flow, url);
    } catch (error) {
      this.fail(error instanceof Error ? error.message : String(error));
    }
  }

  private async exchange(flow: Flow, url: URL): Promise<void> {
    if (flow.handled) throw new Error("Authorization callback was already handled");
    if (url.searchParams.get("state") !== flow.state) throw new Error("Invalid authorization state");
    flow.handled = true;
    this.exchanging = true;
    let tokens: SignInTokens;
    try {
      const code = url.searchParams.get("code");
      if (url.searchParams.has("error") || !code) throw new Error("Authorization was not completed");
      const response = await this.request("/auth/v1/oauth/token", {
        method: "POST",
        body: JSON.stringify({
          grant_type: "authorization_code",
          code,
          code_verifier: flow.verifier,
          client_id: flow.clientId,
          redirect_uri: flow.redirectUri,
        }),
      });
      if (!response.ok) throw new Error(`Token exchange failed (${response.status})`);
      tokens = readOutside(
        "auth-service",
        "the sign-in tokens",
        TOKENS,
        await response.json().catch(() => null),
        "Incomplete sign-in response",
      );
    } finally {
      this.exchanging = false;
      if (this.flow === flow) this.flow = undefined;
    }
    await this.env.signedIn(tokens, url);
  }

  private fail(text: string): void {
    if (this.failureListeners.size === 0) {
      this.env.toast(`Sign-in failed: ${text}`);
      return;
    }
    for (const listener of Array.from(this.failureListeners)) listener(text);
  }
}

export function defaultSignInEnvironment(parts: Pick<SignInEnvironment, "authServiceUrl" | "publishableKey" | "signedIn" | "toast">): SignInEnvironment {
  return {
    ...parts,
    startListener: () => desktopBridge.startOAuthListener(),
    openUrl: openExternally,
    fetch: (...args) => fetch(...args),
    now: Date.now,
    log: (...args) => console.warn(...args),
  };
}
