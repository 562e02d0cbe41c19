import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { GoTrueClient } from "@supabase/auth-js";
import { authClientOptions, secondFactorCalls } from "../state/auth/client";
import { authFetch } from "../state/auth/refresh-routing";
import { AUTH_STORAGE_KEY } from "../state/auth/storage";
import { storedSession } from "../test/stored-session";
import { SessionStore } from "../state/session";
import {
  SECOND_FACTOR_TEXTS as T,
  SECOND_FACTOR_TIME_LIMIT_MS,
  secondFactorPage,
  type SecondFactorApi,
  type SecondFactorFactor,
  type SecondFactorHooks,
} from "./second-factor-page";

const app: SecondFactorFactor = { id: "f-app", factor_type: "totp", friendly_name: "" };
const phone: SecondFactorFactor = { id: "f-phone", factor_type: "phone", phone: "+1 555 010 4321" };

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function fakeApi(factors: { totp: SecondFactorFactor[]; phone: SecondFactorFactor[] }) {
  let challenges = 0;
  const api = {
    listFactors: vi.fn(async () => ({ data: factors, error: null })),
    challenge: vi.fn(async (_: { factorId: string }) => ({ data: { id: `c${++challenges}` }, error: null })),
    verify: vi.fn(async (_: { factorId: string; challengeId: string; code: string }, _signal: AbortSignal) => ({ data: {}, error: null })),
  };
  return api as typeof api & SecondFactorApi;
}

const hooks = { verified: vi.fn(async (): Promise<string | null> => null), signOut: vi.fn() };

async function mount(api: SecondFactorApi, pageHooks: SecondFactorHooks = hooks) {
  const page = secondFactorPage(api, pageHooks);
  document.body.replaceChildren(page);
  await settle();
  const q = <E extends Element>(selector: string) => page.querySelector<E>(selector);
  const enter = async (code: string) => {
    q<HTMLInputElement>("input")!.value = code;
    q<HTMLFormElement>("form")!.requestSubmit();
    await settle();
  };
  const error = () => {
    const alert = q<HTMLElement>("[role=alert]");
    return alert && !alert.hidden ? alert.textContent : null;
  };
  const button = (text: string) => Array.from(page.querySelectorAll("button")).find((b) => b.textContent === text);
  return { page, q, enter, error, button };
}

beforeEach(() => {
  hooks.verified.mockReset().mockResolvedValue(null);
  hooks.signOut.mockReset();
});

describe("second factor with an authenticator app", () => {
  it("challenges and verifies a pasted code, then reports the session verified", async () => {
    const api = fakeApi({ totp: [app], phone: [] });
    const { q, error } = await mount(api);
    expect(q("p")!.textContent).toBe(T.totpBody);
    expect(document.activeElement).toBe(q("input"));

    let release = () => {};
    api.verify.mockImplementationOnce(() => new Promise((resolve) => (release = () => resolve({ data: {}, error: null }))));
    q<HTMLInputElement>("input")!.value = "123 456";
    q<HTMLFormElement>("form")!.requestSubmit();
    await settle();
    // A second press while the first runs sends nothing more.
    q<HTMLFormElement>("form")!.requestSubmit();
    await settle();
    expect(q<HTMLButtonElement>("button[type=submit]")!.disabled).toBe(true);
    expect(q("button[type=submit]")!.textContent).toBe(T.verifying);
    release();
    await settle();

    expect(api.challenge.mock.calls).toEqual([[{ factorId: "f-app" }]]);
    expect(api.verify.mock.calls.map(([params]) => params)).toEqual([{ factorId: "f-app", challengeId: "c1", code: "123456" }]);
    expect(hooks.verified).toHaveBeenCalledOnce();
    expect(error()).toBeNull();
  });

  it.each(["12345", "1234567", "12a456", ""])("refuses %j before sending anything", async (code) => {
    const api = fakeApi({ totp: [app], phone: [] });
    const { enter, error } = await mount(api);
    await enter(code);
    expect(error()).toBe(T.malformed);
    expect(api.challenge).not.toHaveBeenCalled();
  });

  it.each([
    [{ message: "Invalid TOTP code entered", code: "mfa_verification_failed", status: 422 }, T.wrongCode, null],
    [{ message: "expired", code: "mfa_challenge_expired", status: 422 }, T.expired, null],
    [{ message: "slow down", status: 429 }, T.tooMany, null],
    [{ message: "no session", code: "session_not_found", status: 403 }, T.sessionEnded, null],
    [{ message: "Failed to fetch", status: 0 }, T.unreachable, "Failed to fetch"],
    // The auth client's text for an answer it could not read is the bare body.
    [{ message: "{}", status: 502 }, T.verifyFailed, "Status 502"],
    [{ message: "Database error", status: 500, code: "unexpected_failure" }, T.verifyFailed, "Status 500: Database error"],
  ])("shows a refused verification (%j) and lets the user retry", async (failure, text, detail) => {
    const api = fakeApi({ totp: [app], phone: [] });
    api.verify.mockResolvedValueOnce({ data: null, error: failure } as never);
    const { q, enter, error } = await mount(api);
    await enter("111111");
    expect(error()).toBe(text);
    expect(q(".failure-detail code")?.textContent ?? null).toBe(detail);
    expect(q(".failure-detail summary")?.textContent ?? null).toBe(detail && "Details");
    expect(hooks.verified).not.toHaveBeenCalled();
    const input = q<HTMLInputElement>("input")!;
    expect([input.value, input.disabled, document.activeElement === input]).toEqual(["", false, true]);
    // Each attempt gets its own challenge.
    await enter("222222");
    expect(api.verify.mock.calls[1]![0]).toEqual({ factorId: "f-app", challengeId: "c2", code: "222222" });
    expect(hooks.verified).toHaveBeenCalledOnce();
  });

  it("a failed challenge is shown and nothing is verified", async () => {
    const api = fakeApi({ totp: [app], phone: [] });
    api.challenge.mockResolvedValueOnce({ data: null, error: { message: "rate", code: "over_request_rate_limit" } } as never);
    const { enter, error } = await mount(api);
    await enter("123456");
    expect(error()).toBe(T.tooMany);
    expect(api.verify).not.toHaveBeenCalled();
  });
});

describe("second factor without an answer", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ["a late success", { data: {}, error: null }],
    ["a late refusal", { data: null, error: { message: "no session", code: "session_not_found", status: 403 } }],
  ])("says the sign-in service did not answer, gives the field back, and drops %s", async (_name, late) => {
    vi.useFakeTimers();
    const api = fakeApi({ totp: [app], phone: [] });
    let answer: (value: unknown) => void = () => {};
    api.verify.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)) as never);
    const page = secondFactorPage(api, hooks);
    document.body.replaceChildren(page);
    await vi.advanceTimersByTimeAsync(0);
    const input = page.querySelector<HTMLInputElement>("input")!;
    const verify = page.querySelector<HTMLButtonElement>("button[type=submit]")!;
    input.value = "123456";
    page.querySelector("form")!.requestSubmit();
    await vi.advanceTimersByTimeAsync(SECOND_FACTOR_TIME_LIMIT_MS - 1);
    expect([verify.textContent, verify.disabled, input.disabled]).toEqual([T.verifying, true, true]);
    const signal = api.verify.mock.calls[0]![1];
    expect(signal.aborted).toBe(false);

    await vi.advanceTimersByTimeAsync(1);
    // The request itself ends with the attempt.
    expect(signal.aborted).toBe(true);
    const alert = page.querySelector<HTMLElement>("[role=alert]")!;
    expect([alert.hidden, alert.textContent]).toEqual([false, T.noAnswer]);
    expect([verify.textContent, verify.disabled, input.disabled, document.activeElement]).toEqual([T.verify, false, false, input]);

    answer(late);
    await vi.advanceTimersByTimeAsync(0);
    expect(hooks.verified).not.toHaveBeenCalled();
    expect(hooks.signOut).not.toHaveBeenCalled();
    expect(alert.textContent).toBe(T.noAnswer);

    // The next attempt is the user's as usual.
    page.querySelector("form")!.requestSubmit();
    await vi.advanceTimersByTimeAsync(0);
    expect(hooks.verified).toHaveBeenCalledOnce();
  });

  it("counts the session's change of level within the limit", async () => {
    vi.useFakeTimers();
    const api = fakeApi({ totp: [app], phone: [] });
    hooks.verified.mockImplementationOnce(() => new Promise(() => {}));
    const page = secondFactorPage(api, hooks);
    document.body.replaceChildren(page);
    await vi.advanceTimersByTimeAsync(0);
    const input = page.querySelector<HTMLInputElement>("input")!;
    input.value = "123456";
    page.querySelector("form")!.requestSubmit();
    await vi.advanceTimersByTimeAsync(SECOND_FACTOR_TIME_LIMIT_MS);
    expect(hooks.verified).toHaveBeenCalledOnce();
    expect(page.querySelector("[role=alert]")!.textContent).toBe(T.noAnswer);
    expect([input.disabled, document.activeElement]).toEqual([false, input]);
  });

  it("sends no code after a challenge that answers once the form was given back", async () => {
    vi.useFakeTimers();
    const api = fakeApi({ totp: [app], phone: [] });
    let challenged: (value: unknown) => void = () => {};
    api.challenge.mockImplementationOnce(() => new Promise((resolve) => (challenged = resolve)) as never);
    const page = secondFactorPage(api, hooks);
    document.body.replaceChildren(page);
    await vi.waitFor(() => expect(page.querySelector("input")).not.toBeNull());
    page.querySelector<HTMLInputElement>("input")!.value = "123456";
    page.querySelector("form")!.requestSubmit();
    await vi.advanceTimersByTimeAsync(SECOND_FACTOR_TIME_LIMIT_MS);
    expect(page.querySelector("[role=alert]")!.textContent).toBe(T.noAnswer);

    challenged({ data: { id: "late" }, error: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(api.verify).not.toHaveBeenCalled();
  });

  it("gives the text button back when the text is not answered", async () => {
    vi.useFakeTimers();
    const api = fakeApi({ totp: [], phone: [phone] });
    api.challenge.mockImplementationOnce(() => new Promise(() => {}) as never);
    const page = secondFactorPage(api, hooks);
    document.body.replaceChildren(page);
    await vi.advanceTimersByTimeAsync(0);
    const send = () => Array.from(page.querySelectorAll("button")).find((b) => b.classList.contains("secondary"))!;
    send().click();
    await vi.advanceTimersByTimeAsync(SECOND_FACTOR_TIME_LIMIT_MS);
    expect(page.querySelector("[role=alert]")!.textContent).toBe(T.noAnswer);
    expect([send().textContent, send().disabled]).toEqual([T.sendCode, false]);
  });
});

describe("second factor by text message", () => {
  it("asks for the text first, verifies against that challenge, and asks again when it expired", async () => {
    const api = fakeApi({ totp: [], phone: [phone] });
    const { q, enter, error, button } = await mount(api);
    expect(q("select")).toBeNull();
    expect(q<HTMLInputElement>("input")!.disabled).toBe(true);
    expect(document.activeElement).toBe(button(T.sendCode));

    button(T.sendCode)!.click();
    await settle();
    expect(q("p")!.textContent).toBe(T.phoneSent);
    expect(document.activeElement).toBe(q("input"));

    api.verify.mockResolvedValueOnce({ data: null, error: { message: "expired", code: "mfa_challenge_expired" } } as never);
    await enter("123456");
    expect(api.challenge).toHaveBeenCalledOnce();
    expect(api.verify.mock.calls[0]![0]).toEqual({ factorId: "f-phone", challengeId: "c1", code: "123456" });
    expect(error()).toBe(T.expiredPhone);
    expect(q<HTMLInputElement>("input")!.disabled).toBe(true);

    button(T.sendCode)!.click();
    await settle();
    await enter("654321");
    expect(api.verify.mock.calls[1]![0]).toEqual({ factorId: "f-phone", challengeId: "c2", code: "654321" });
    expect(hooks.verified).toHaveBeenCalledOnce();
  });

  it("names the phone by its last digits and switches factors from the picker", async () => {
    const api = fakeApi({ totp: [app], phone: [phone] });
    const { q, enter } = await mount(api);
    const picker = q<HTMLSelectElement>("select")!;
    expect(Array.from(picker.options).map((o) => o.textContent)).toEqual([T.authenticator, "Phone ending in 4321"]);
    picker.value = "1";
    picker.dispatchEvent(new Event("change"));
    expect(q<HTMLInputElement>("input")!.disabled).toBe(true);
    await enter("123456");
    expect(api.verify).not.toHaveBeenCalled();
  });
});

describe("second factor without a usable method", () => {
  it("offers sign-out when the account has no app or phone factor", async () => {
    const { page, button } = await mount(fakeApi({ totp: [], phone: [] }));
    expect(page.textContent).toContain(T.unsupported);
    expect(page.querySelector("input")).toBeNull();
    button(T.signOut)!.click();
    expect(hooks.signOut).toHaveBeenCalledOnce();
  });

  it("shows and logs a failed lookup, and tries again", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const api = fakeApi({ totp: [app], phone: [] });
    api.listFactors.mockResolvedValueOnce({ data: null, error: { message: "offline" } } as never);
    const { q, error, button } = await mount(api);
    expect(error()).toBe("Couldn’t load your verification methods. Check your connection, then try again.");
    expect(q(".failure-detail code")?.textContent).toBe("offline");
    expect(log).toHaveBeenCalledWith("[workers] second factor methods not loaded:", "offline");
    log.mockRestore();
    button(T.tryAgain)!.click();
    await settle();
    expect(q("input")).not.toBeNull();
  });
});

// The page with the real auth client over a stand-in of the auth service's network: what an
// answer does to the stored session is the client's doing, so only the client shows it.
describe("second factor through the auth client", () => {
  const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200, headers: { "content-type": "application/json" } });
  const factor = { id: "f-app", factor_type: "totp", status: "verified", friendly_name: "" };
  const answeredSession = (level: "aal1" | "aal2") => ({
    ...storedSession("u1", level),
    refresh_token: "r2",
    user: { ...storedSession("u1").user, factors: [factor] },
  });
  const verifiedSession = () => answeredSession("aal2");

  function client(verify: (signal: AbortSignal | null | undefined) => Promise<Response>) {
    let challenges = 0;
    const network = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const path = new URL(String(input), location.href).pathname;
      if (path.endsWith("/user")) return json({ ...storedSession("u1").user, factors: [factor] });
      if (path.endsWith("/challenge")) return json({ id: `c${++challenges}`, type: "totp", expires_at: Date.now() / 1000 + 300 });
      if (path.endsWith("/verify")) return verify(init?.signal);
      return new Response("{}", { status: 404 });
    });
    const auth = new GoTrueClient({ ...authClientOptions("palette"), fetch: authFetch(() => "https://auth.test", network, () => false) });
    const events: string[] = [];
    auth.onAuthStateChange((event) => void events.push(event));
    return { auth, events };
  }

  let log: MockInstance<typeof console.error>;
  beforeEach(() => {
    localStorage.clear();
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify(storedSession("u1")));
    log = vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    log.mockRestore();
    vi.useRealTimers();
  });

  it("shows an answer of 200 without a session as a failure and keeps the form and the stored session", async () => {
    const stored = localStorage.getItem(AUTH_STORAGE_KEY);
    const { auth, events } = client(async () => json({}));
    const { q, enter, error } = await mount(secondFactorCalls(auth));
    await vi.waitFor(() => expect(q("input")).not.toBeNull());
    await enter("123456");
    await vi.waitFor(() => expect(error()).toBe(T.verifyFailed));
    expect(q(".failure-detail code")?.textContent).toBe("Status 200: No session in the answer");
    expect(log).toHaveBeenCalledWith(expect.stringContaining("[workers] the second factor's verify answer could not be read:"));
    const input = q<HTMLInputElement>("input")!;
    expect([input.disabled, document.activeElement === input]).toEqual([false, true]);
    expect(localStorage.getItem(AUTH_STORAGE_KEY)).toBe(stored);
    expect((await auth.getSession()).data.session?.refresh_token).toBe("r1");
    expect(events).not.toContain("SIGNED_OUT");
    expect(hooks.verified).not.toHaveBeenCalled();
  });

  it("shows a verify answered with a session that has not passed the second factor as a failure, keeping that session", async () => {
    const { auth, events } = client(async () => json(answeredSession("aal1")));
    // The window's view of the session, reading it when the form asks.
    const store = new SessionStore(() => auth);
    const { q, enter, error } = await mount(secondFactorCalls(auth), { verified: () => store.passedSecondFactor(), signOut: hooks.signOut });
    await vi.waitFor(() => expect(q("input")).not.toBeNull());
    await enter("123456");
    await vi.waitFor(() => expect(error()).toBe(T.verifyFailed));
    expect(q(".failure-detail code")?.textContent).toBe("Status 200: The session after the verify is still at level aal1");
    const input = q<HTMLInputElement>("input")!;
    expect([input.disabled, document.activeElement === input]).toEqual([false, true]);
    // The session the verify gave is the user's, of the first level: the form stays over it.
    expect(JSON.parse(localStorage.getItem(AUTH_STORAGE_KEY)!).refresh_token).toBe("r2");
    expect([store.state.session?.refresh_token, store.state.secondFactor]).toEqual(["r2", "required"]);
    expect(events).not.toContain("SIGNED_OUT");
    expect(hooks.signOut).not.toHaveBeenCalled();
  });

  it("ends a verify the form gave up, so its late answer leaves the session a retry got alone", async () => {
    vi.useFakeTimers();
    const LATE_MS = 40_000;
    const signals: (AbortSignal | null | undefined)[] = [];
    // Like the browser's fetch: an aborted request answers nothing.
    const late = (signal: AbortSignal | null | undefined) =>
      new Promise<Response>((resolve, reject) => {
        signals.push(signal);
        const timer = setTimeout(() => resolve(json({})), LATE_MS);
        signal?.addEventListener("abort", () => (clearTimeout(timer), reject(signal.reason)));
      });
    let first = true;
    const { auth, events } = client((signal) => (first ? ((first = false), late(signal)) : Promise.resolve(json(verifiedSession()))));
    const page = secondFactorPage(secondFactorCalls(auth), hooks);
    document.body.replaceChildren(page);
    await vi.waitFor(() => expect(page.querySelector("input")).not.toBeNull());
    page.querySelector<HTMLInputElement>("input")!.value = "123456";
    page.querySelector("form")!.requestSubmit();
    await vi.advanceTimersByTimeAsync(SECOND_FACTOR_TIME_LIMIT_MS);
    expect(page.querySelector("[role=alert]")!.textContent).toBe(T.noAnswer);
    expect(signals[0]?.aborted).toBe(true);

    page.querySelector("form")!.requestSubmit();
    await vi.advanceTimersByTimeAsync(0);
    await vi.waitFor(() => expect(hooks.verified).toHaveBeenCalledOnce());
    await vi.advanceTimersByTimeAsync(LATE_MS);
    expect(JSON.parse(localStorage.getItem(AUTH_STORAGE_KEY)!).refresh_token).toBe("r2");
    expect((await auth.getSession()).data.session?.refresh_token).toBe("r2");
    expect(events).not.toContain("SIGNED_OUT");
  });
});
