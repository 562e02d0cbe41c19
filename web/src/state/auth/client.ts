// The hosted auth service's client, one per window. Every window keeps its session in the
// shared storage; only the main window refreshes it, and the others pick the result up.

import { GoTrueClient, type Session } from "@supabase/auth-js";
import { settings } from "../../config/settings";
import { windowRole } from "../../window-role";
import { authFetch, forcingRefresh } from "./refresh-routing";
import { verifyWithin } from "./second-factor";
import { AUTH_STORAGE_KEY } from "./storage";

let client: GoTrueClient | undefined;

export function authClientOptions(role = windowRole()) {
  return {
    url: `${settings.authServiceUrl}/auth/v1`,
    headers: { apikey: settings.publishableKey },
    storageKey: AUTH_STORAGE_KEY,
    flowType: "pkce" as const,
    persistSession: true,
    detectSessionInUrl: false,
    autoRefreshToken: role === "main",
    fetch: authFetch(() => settings.authServiceUrl),
  };
}

export function authClient(): GoTrueClient {
  client ??= new GoTrueClient(authClientOptions());
  return client;
}

export async function currentSession(): Promise<Session | null> {
  const { data } = await authClient().getSession();
  return data.session;
}

// The second-factor form's calls. A verify ends its request once `signal` aborts, when the
// form gives the attempt up, so an answer that comes later reaches neither the client nor the
// stored session.
export function secondFactorCalls(auth: GoTrueClient = authClient()) {
  return {
    listFactors: () => auth.mfa.listFactors(),
    challenge: (params: { factorId: string }) => auth.mfa.challenge(params),
    verify: (params: { factorId: string; challengeId: string; code: string }, signal: AbortSignal) =>
      verifyWithin(signal, params.challengeId, () => auth.mfa.verify(params)),
  };
}

// After the hosted services refused the access token: one refresh now, whatever the
// token's age. The refreshed session, or null when the auth service refused it too.
export async function forceSessionRefresh(): Promise<Session | null> {
  const { data, error } = await forcingRefresh(() => authClient().refreshSession());
  return error ? null : data.session;
}

// A session written by another window (a refresh in main, a sign-in, a sign-out) reaches
// this window's client through the storage event.
export function followSharedSession(onChange: () => void): () => void {
  const listener = (event: StorageEvent) => {
    if (event.key !== AUTH_STORAGE_KEY && event.key !== null) return;
    onChange();
  };
  window.addEventListener("storage", listener);
  return () => window.removeEventListener("storage", listener);
}
