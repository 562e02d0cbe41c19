import { describe, expect, it, vi } from "vitest";
import { toast } from "../ui/toasts";
import { addUnsent, setDraft, written, writtenKey } from "./conversation/unsent";
import { SessionStore, type SecondFactor } from "./session";

type Level = { currentLevel: string; nextLevel: string };

// The auth client as the store sees it: the assurance check answers when the test says so.
function fakeClient(session: { user: { id: string }; access_token: string } | null) {
  let emit: (event: string, session: unknown) => void = () => {};
  const pending: Array<(level: Level) => void> = [];
  const client = {
    onAuthStateChange: (callback: typeof emit) => ((emit = callback), { data: { subscription: { unsubscribe() {} } } }),
    getSession: async () => ({ data: { session }, error: null }),
    mfa: {
      getAuthenticatorAssuranceLevel: () =>
        new Promise((resolve) => pending.push((level) => resolve({ data: level, error: null }))),
    },
  };
  return { client, emit: (s: unknown) => emit("TOKEN_REFRESHED", s), answer: (level: Level) => pending.shift()!(level) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const aal1: Level = { currentLevel: "aal1", nextLevel: "aal2" };
const aal2: Level = { currentLevel: "aal2", nextLevel: "aal2" };

describe("session store's second-factor check", () => {
  it("verifies a new user, keeps the found state through a refresh, and lets only the newest check decide", async () => {
    const session = { user: { id: "u1" }, access_token: "a1" };
    const fake = fakeClient(session);
    const store = new SessionStore(() => fake.client as never);
    const seen: SecondFactor[] = [];
    store.subscribe((state) => seen.push(state.secondFactor));
    store.start();
    await settle();
    expect(store.state.secondFactor).toBe("verifying");
    fake.answer(aal1);
    await settle();
    expect(store.state.secondFactor).toBe("required");

    // A refresh for the same user does not drop back to "verifying" (the open form would be rebuilt).
    seen.length = 0;
    fake.emit({ user: { id: "u1" }, access_token: "a2" });
    await settle();
    fake.emit({ user: { id: "u1" }, access_token: "a3" });
    await settle();
    fake.answer(aal2); // the older check answers last-but-one...
    await settle();
    expect(store.state.secondFactor).toBe("required");
    fake.answer(aal2); // ...and only the newest one decides
    await settle();
    expect(store.state.secondFactor).toBe("none");
    expect(seen).not.toContain("verifying");
  });

  it("checks a different user afresh", async () => {
    const fake = fakeClient({ user: { id: "u1" }, access_token: "a1" });
    const store = new SessionStore(() => fake.client as never);
    const users = vi.fn();
    store.onUserChange(users);
    store.start();
    await settle();
    fake.answer(aal2);
    await settle();
    fake.emit({ user: { id: "u2" }, access_token: "b1" });
    await settle();
    expect(store.state.secondFactor).toBe("verifying");
    fake.answer(aal1);
    await settle();
    expect(store.state.secondFactor).toBe("required");
    expect(users.mock.calls).toEqual([
      ["u1", null],
      ["u2", "u1"],
    ]);
  });
});

it("a sign-out, or another user, takes the last user's toasts with it", async () => {
  const fake = fakeClient({ user: { id: "u1" }, access_token: "a1" });
  const store = new SessionStore(() => fake.client as never);
  const toasts = () => Array.from(document.querySelectorAll(".toast strong"), (e) => e.textContent);
  store.start();
  await settle();
  fake.answer(aal2);
  await settle();
  toast("success", "Saved to Downloads", { action: { label: "Show in Files", run: () => {} } });
  fake.emit(null);
  await settle();
  expect(toasts()).toEqual([]);

  // Signing in keeps what the sign-in said; the next user does not see the first's.
  toast("error", "Sign-in failed: Authorization was not completed", { detail: "denied" });
  fake.emit({ user: { id: "u2" }, access_token: "b1" });
  await settle();
  expect(toasts()).toEqual(["Sign-in failed: Authorization was not completed"]);
  fake.answer(aal2);
  await settle();
  toast("error", "Couldn’t open the file", { detail: "no handler" });
  // What the user wrote and did not send goes too, from this window and from the storage.
  const key = writtenKey("u2", "org", "conversation");
  setDraft(key, "half a thought");
  addUnsent(key, "Not sent yet");
  expect(localStorage.getItem(key)).not.toBeNull();
  fake.emit({ user: { id: "u3" }, access_token: "c1" });
  await settle();
  fake.answer(aal2);
  await settle();
  expect(toasts()).toEqual([]);
  expect(written(key)).toEqual({ draft: "", unsent: [] });
  expect(localStorage.getItem(key)).toBeNull();
});
