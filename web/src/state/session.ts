// The window's view of the signed-in session: loading, who, whether a second factor is
// due, and sign-out. Other windows' changes arrive through the shared storage.

import type { GoTrueClient, Session } from "@supabase/auth-js";
import { desktopBridge } from "../bridge/desktop-bridge";
import { isDesktopShell } from "../bridge/shell";
import { disconnectBackend } from "./local-backend/disconnect";
import { windowRole } from "../window-role";
import { clearToasts } from "../ui/toasts";
import { forgetWritten } from "./conversation/unsent";
import { keepingScheme } from "../theme";
import { authClient, followSharedSession } from "./auth/client";
import { LAST_ORG_KEY, storeHireIntent, validHireRef } from "./auth/storage";
import type { SignInTokens } from "./auth/browser-sign-in";

export type SecondFactor = "none" | "verifying" | "required";

export interface SessionState {
  loading: boolean;
  session: Session | null;
  secondFactor: SecondFactor;
}

type Listener = (state: SessionState) => void;

export class SessionStore {
  state: SessionState = { loading: true, session: null, secondFactor: "none" };
  private readonly listeners = new Set<Listener>();
  private readonly userListeners = new Set<(userId: string | null, previous: string | null) => void>();
  private userId: string | null = null;
  private checks = 0;
  // The newest check of the session's level, and the level it found.
  private deciding: Promise<void> = Promise.resolve();
  private level: string | null = null;

  constructor(private readonly client: () => Pick<GoTrueClient, "onAuthStateChange" | "getSession" | "mfa"> = authClient) {}

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Told whenever the signed-in user changes (someone else, or no one).
  onUserChange(listener: (userId: string | null, previous: string | null) => void): () => void {
    this.userListeners.add(listener);
    return () => this.userListeners.delete(listener);
  }

  start(): void {
    this.client().onAuthStateChange((_event, session) => {
      // The client's own callbacks must not await more auth calls; the check runs after.
      setTimeout(() => void this.update(session), 0);
    });
    followSharedSession(() => void this.reload());
    void this.reload();
  }

  async reload(): Promise<void> {
    const { data } = await this.client().getSession();
    await this.update(data.session);
  }

  // After the second factor's verify: once this window has checked the session it holds now,
  // null when that session has passed the second factor, else the level it is still at. A
  // verify can answer with a session that has not (the auth service's word): the form says so
  // instead of waiting for a screen that never comes.
  async passedSecondFactor(): Promise<string | null> {
    await this.reload();
    // The client's own news of the verify may have begun a newer check meanwhile.
    for (let deciding = this.deciding; ; deciding = this.deciding) {
      await deciding;
      if (deciding === this.deciding) break;
    }
    return this.state.session && this.state.secondFactor === "required" ? (this.level ?? "unknown") : null;
  }

  private update(session: Session | null): Promise<void> {
    // The session already held, handed over again (a refresh answered with the held session,
    // another window's save of it): nothing changed. Checking it again would read the
    // session, and a read of a short-lived session asks for a refresh, which lands here.
    const held = this.state.session;
    if (session && held && !this.state.loading && session.access_token === held.access_token && session.refresh_token === held.refresh_token) {
      return this.deciding;
    }
    // Checks overlap (a refresh lands while the last check runs): only the newest decides.
    this.deciding = this.check(session, ++this.checks);
    return this.deciding;
  }

  private async check(session: Session | null, check: number): Promise<void> {
    let secondFactor: SecondFactor = "none";
    let level: string | null = null;
    if (session) {
      // The same user keeps what the last check found while this one runs, so a token
      // refresh does not tear the open screen (and a half-typed code) down.
      const known = this.state.session?.user.id === session.user.id && !this.state.loading;
      this.set({ loading: false, session, secondFactor: known ? this.state.secondFactor : "verifying" });
      try {
        const { data } = await this.client().mfa.getAuthenticatorAssuranceLevel();
        secondFactor = data && data.nextLevel === "aal2" && data.currentLevel !== "aal2" ? "required" : "none";
        level = data?.currentLevel ?? null;
      } catch {
        secondFactor = "none";
      }
    }
    if (check !== this.checks) return;
    this.level = level;
    this.set({ loading: false, session, secondFactor });
    const userId = session?.user.id ?? null;
    if (userId !== this.userId) {
      const previous = this.userId;
      this.userId = userId;
      // Notes about the last user's files and failures, and what they wrote and did not
      // send, leave with them, in every window.
      if (previous !== null) {
        clearToasts();
        forgetWritten();
      }
      for (const listener of Array.from(this.userListeners)) listener(userId, previous);
    }
  }

  private set(state: SessionState): void {
    this.state = state;
    for (const listener of Array.from(this.listeners)) listener(state);
  }
}

export const sessionStore = new SessionStore();

// The sign-in's tokens become the window's session; a hire reference rides along.
export async function adoptSignIn(tokens: SignInTokens, link: URL): Promise<void> {
  const hire = validHireRef(link.searchParams.get("hire"));
  if (hire) storeHireIntent(hire, localStorage.getItem(LAST_ORG_KEY));
  const { error } = await authClient().setSession({ access_token: tokens.access_token, refresh_token: tokens.refresh_token });
  if (error) throw new Error("Tavix signed you in, but the session could not be saved.");
}

// Sign-out from the user menu or the workspace-load failure screen: the session ends here,
// then the shell clears the storage every window shares.
export async function signOut(): Promise<void> {
  // Only the main window's sign-out disconnects the backend; the palette's and the dock's
  // reach the main window through the shared storage and leave the backend alone.
  if (windowRole() === "main" && isDesktopShell()) await disconnectBackend();
  try {
    await authClient().signOut({ scope: "local" });
  } finally {
    await keepingScheme(() => desktopBridge.clearStorage()).catch((error: unknown) => console.error("[workers] storage not cleared:", error));
  }
}
