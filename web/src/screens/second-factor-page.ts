// The second-factor form: a session that signed in with one factor while the account has a
// verified second one enters a code here before the workspace opens. Authenticator apps
// get a fresh challenge per attempt; a phone gets its code by text first.

import { html, render } from "lit-html";
import { createRef, ref } from "lit-html/directives/ref.js";
import { failureDetail } from "../ui/failure";

export interface SecondFactorFactor {
  id: string;
  friendly_name?: string;
  factor_type: string;
  phone?: string;
}

interface AuthFailure {
  message: string;
  code?: string;
  status?: number;
}

type Answer<T> = { data: T; error: null } | { data: null; error: AuthFailure };

// The part of the hosted auth client's second-factor interface this page uses.
export interface SecondFactorApi {
  listFactors(): Promise<Answer<{ totp: SecondFactorFactor[]; phone: SecondFactorFactor[] }>>;
  challenge(params: { factorId: string }): Promise<Answer<{ id: string }>>;
  // Aborting `signal` ends the request: nothing of its answer may count once the form gave it up.
  verify(params: { factorId: string; challengeId: string; code: string }, signal: AbortSignal): Promise<Answer<unknown>>;
}

export interface SecondFactorHooks {
  // After a verify the service accepted: null once the window's session has passed the second
  // factor (the workspace takes the window), else the level that session is still at.
  verified(): Promise<string | null>;
  signOut(): void;
}

export const SECOND_FACTOR_TEXTS = {
  title: "Two-step verification",
  loading: "Checking your verification methods",
  totpBody: "Enter the 6-digit code from your authenticator app.",
  phoneBody: "We’ll text a 6-digit code to your phone.",
  phoneSent: "Enter the 6-digit code we texted to your phone.",
  method: "Verification method",
  authenticator: "Authenticator app",
  phone: "Phone",
  codeLabel: "Verification code",
  sendCode: "Text me a code",
  sendAgain: "Text me a new code",
  sending: "Sending…",
  verify: "Verify",
  verifying: "Verifying…",
  signOut: "Sign out",
  tryAgain: "Try again",
  loadFailed: "Couldn’t load your verification methods. Check your connection, then try again.",
  unsupported: "This account’s second factor can’t be used here. Sign out, then sign in again to finish in your browser.",
  malformed: "Enter the 6-digit code.",
  wrongCode: "That code isn’t right. Check it and try again.",
  expired: "That code has expired. Enter a new one.",
  expiredPhone: "That code has expired. Ask for a new one.",
  tooMany: "Too many attempts. Wait a minute, then try again.",
  rejected: "Verification was refused. Sign out, then sign in again.",
  sessionEnded: "Your sign-in has ended. Sign out, then sign in again.",
  verifyFailed: "Couldn’t verify the code. Try again in a moment.",
  sendFailed: "Couldn’t text a code. Try again in a moment.",
  unreachable: "Couldn’t reach the sign-in service. Check your connection, then try again.",
  noAnswer: "The sign-in service didn’t answer. Try again in a moment.",
};

const T = SECOND_FACTOR_TEXTS;

// A refused attempt as the user reads it, and the technical text kept under Details.
interface ShownError {
  text: string;
  detail: string | null;
}

// The auth client's message for an answer it could not read is often the bare body ("{}"),
// which says nothing to anyone: the status carries the news then.
function failureDetailText(error: AuthFailure): string | null {
  const message = error.message.trim();
  const meaningful = message !== "" && message !== "{}";
  if (!error.status) return meaningful ? message : null;
  return meaningful ? `Status ${error.status}: ${message}` : `Status ${error.status}`;
}

export function secondFactorError(error: AuthFailure, phone: boolean, failed = T.verifyFailed): ShownError {
  const sentence = (text: string) => ({ text, detail: null });
  switch (error.code) {
    case "mfa_verification_failed":
    case "invalid_credentials":
      return sentence(T.wrongCode);
    case "mfa_challenge_expired":
      return sentence(phone ? T.expiredPhone : T.expired);
    case "over_request_rate_limit":
    case "over_sms_send_rate_limit":
      return sentence(T.tooMany);
    case "mfa_verification_rejected":
      return sentence(T.rejected);
    case "session_not_found":
    case "session_expired":
    case "refresh_token_not_found":
    case "refresh_token_already_used":
      return sentence(T.sessionEnded);
  }
  if (error.status === 429) return sentence(T.tooMany);
  // No status: the request never got an answer.
  return { text: error.status ? failed : T.unreachable, detail: failureDetailText(error) };
}

// How long a request to the sign-in service may go unanswered before the page says so and
// lets the user try again. An answer that comes later is dropped.
export const SECOND_FACTOR_TIME_LIMIT_MS = 20_000;

const NO_ANSWER = Symbol("no answer");

function withinTimeLimit<T>(work: Promise<T>): Promise<T | typeof NO_ANSWER> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<typeof NO_ANSWER>((resolve) => (timer = setTimeout(() => resolve(NO_ANSWER), SECOND_FACTOR_TIME_LIMIT_MS)));
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

const thrownFailure = (thrown: unknown): AuthFailure => ({ message: thrown instanceof Error ? thrown.message : String(thrown) });

// Pasted codes often carry spaces or a dash between the halves.
export function codeDigits(value: string): string {
  return value.replace(/[\s-]/g, "");
}

function factorLabel(factor: SecondFactorFactor): string {
  if (factor.friendly_name?.trim()) return factor.friendly_name.trim();
  if (factor.factor_type === "phone") {
    const tail = factor.phone?.replace(/\D/g, "").slice(-4);
    return tail ? `${T.phone} ending in ${tail}` : T.phone;
  }
  return T.authenticator;
}

type Stage =
  | { kind: "loading" }
  | { kind: "load-failed"; message: string }
  | { kind: "unsupported" }
  | { kind: "form"; factors: SecondFactorFactor[] };

export function secondFactorPage(api: SecondFactorApi, hooks: SecondFactorHooks): HTMLElement {
  const wall = document.createElement("main");
  wall.className = "sign-in-wall";
  wall.setAttribute("data-workers-drag-region", "");

  let stage: Stage = { kind: "loading" };
  let factor: SecondFactorFactor | undefined;
  // A phone's code answers the challenge that texted it.
  let phoneChallenge: string | null = null;
  let busy = false;
  let sending = false;
  let error: ShownError | null = null;

  const input = createRef<HTMLInputElement>();
  const verifyButton = createRef<HTMLButtonElement>();
  const sendButton = createRef<HTMLButtonElement>();
  const retryButton = createRef<HTMLButtonElement>();
  const signOutButton = createRef<HTMLButtonElement>();

  const isPhone = () => factor?.factor_type === "phone";
  const waitingForText = () => isPhone() && phoneChallenge === null;

  const signOut = () => html`<button type="button" class="link" ${ref(signOutButton)} @click=${() => hooks.signOut()}>${T.signOut}</button>`;
  const heading = () => html`<h1>${T.title}</h1>`;

  const codeForm = (factors: SecondFactorFactor[]) => {
    const inputOff = busy || waitingForText();
    return html`${heading()}
      <p class="muted" id="second-factor-body">${isPhone() ? (phoneChallenge ? T.phoneSent : T.phoneBody) : T.totpBody}</p>
      <form class="code-form" novalidate @submit=${(event: Event) => {
        event.preventDefault();
        void submit();
      }}>
        ${factors.length > 1
          ? html`<select aria-label=${T.method} class="workspace-picker" ?disabled=${busy} @change=${(event: Event) => pick(factors, (event.target as HTMLSelectElement).value)}>
              ${factors.map((f, index) => html`<option value=${String(index)} ?selected=${f === factor}>${factorLabel(f)}</option>`)}
            </select>`
          : null}
        <label for="second-factor-code" class="visually-hidden">${T.codeLabel}</label>
        <div class="row">
          <input
            id="second-factor-code"
            class="code-field"
            type="text"
            inputmode="numeric"
            autocomplete="one-time-code"
            maxlength="9"
            spellcheck="false"
            aria-describedby="second-factor-body"
            ?disabled=${inputOff}
            ${ref(input)}
          /><button type="submit" class="primary" ?disabled=${inputOff} ${ref(verifyButton)}>${busy ? T.verifying : T.verify}</button>
        </div>
      </form>
      <button type="button" class="secondary" ?hidden=${!isPhone()} ?disabled=${busy} ${ref(sendButton)} @click=${sendCode}>${sending ? T.sending : phoneChallenge ? T.sendAgain : T.sendCode}</button>
      <p class="form-error" role="alert" ?hidden=${error === null}>${error?.text ?? ""}</p>
      ${failureDetail(error?.detail)}
      ${signOut()}`;
  };

  const draw = () => {
    let view;
    switch (stage.kind) {
      case "loading":
        view = html`<div class="spinner" role="status" aria-label=${T.loading}></div>`;
        break;
      case "load-failed":
        view = html`${heading()}
          <p class="form-error" role="alert">${T.loadFailed}</p>
          ${failureDetail(stage.message)}
          <div class="row"><button type="button" class="primary" ${ref(retryButton)} @click=${() => void load()}>${T.tryAgain}</button>${signOut()}</div>`;
        break;
      case "unsupported":
        view = html`${heading()}<p class="muted">${T.unsupported}</p>${signOut()}`;
        break;
      case "form":
        view = codeForm(stage.factors);
        break;
    }
    render(html`<section class="sign-in-form" data-no-drag>${view}</section>`, wall);
  };

  const focusField = () => {
    const field = input.value;
    if (field && !field.disabled) field.focus();
    else (sendButton.value?.hidden ? verifyButton.value : sendButton.value)?.focus();
  };

  const load = async () => {
    stage = { kind: "loading" };
    draw();
    const listed = await withinTimeLimit(api.listFactors()).catch((thrown: unknown) => ({ data: null, error: thrownFailure(thrown) }));
    const { data, error: failure } = listed === NO_ANSWER ? { data: null, error: { message: `No answer in ${SECOND_FACTOR_TIME_LIMIT_MS / 1000} seconds` } } : listed;
    if (failure || !data) {
      stage = { kind: "load-failed", message: failureDetailText(failure ?? { message: "" }) ?? "" };
      console.error("[workers] second factor methods not loaded:", stage.message);
      draw();
      retryButton.value?.focus();
      return;
    }
    const factors = [...data.totp, ...data.phone];
    if (factors.length === 0) {
      stage = { kind: "unsupported" };
      draw();
      signOutButton.value?.focus();
      return;
    }
    factor = factors[0];
    phoneChallenge = null;
    busy = sending = false;
    error = null;
    stage = { kind: "form", factors };
    draw();
    focusField();
  };

  const pick = (factors: SecondFactorFactor[], value: string) => {
    factor = factors[Number(value)] ?? factors[0];
    phoneChallenge = null;
    if (input.value) input.value.value = "";
    error = null;
    draw();
    focusField();
  };

  const sendCode = () => {
    if (busy || !factor) return;
    busy = sending = true;
    error = null;
    draw();
    const asked = factor;
    void withinTimeLimit(api.challenge({ factorId: asked.id }))
      .then(
        (answer) => {
          if (answer === NO_ANSWER) error = { text: T.noAnswer, detail: null };
          else if (asked !== factor) return;
          else if (answer.error || !answer.data) error = secondFactorError(answer.error ?? { message: "" }, true, T.sendFailed);
          else phoneChallenge = answer.data.id;
        },
        (thrown: unknown) => {
          error = secondFactorError(thrownFailure(thrown), true, T.sendFailed);
        },
      )
      .finally(() => {
        busy = sending = false;
        draw();
        focusField();
      });
  };

  const submit = async () => {
    // A phone's code answers a text that was sent: none yet, nothing to verify.
    if (busy || !factor || waitingForText()) return;
    const code = codeDigits(input.value?.value ?? "");
    if (!/^\d{6}$/.test(code)) {
      error = { text: T.malformed, detail: null };
      draw();
      input.value?.focus();
      return;
    }
    busy = true;
    error = null;
    draw();
    const phone = isPhone();
    const asked = factor;
    // Once the form is given back, a challenge that answers late sends no code: the user may
    // be sending it again, and the two would race at the sign-in service. A verify under way
    // ends there and then.
    let givenUp = false;
    const verifying = new AbortController();
    const attempt = async (): Promise<AuthFailure | null> => {
      let challengeId = phoneChallenge;
      if (!phone) {
        const challenged = await api.challenge({ factorId: asked.id });
        if (challenged.error) return challenged.error;
        challengeId = challenged.data.id;
      }
      if (!challengeId || givenUp) return null;
      const { error: refused } = await api.verify({ factorId: asked.id, challengeId, code }, verifying.signal);
      if (refused || givenUp) return refused;
      // The attempt ends when the session has changed level, within the same time limit: a
      // verify can answer 200 with a session that still has not passed the second factor.
      const level = await hooks.verified();
      return level === null ? null : { message: `The session after the verify is still at level ${level}`, status: 200 };
    };
    let failure: AuthFailure | null;
    try {
      const outcome = await withinTimeLimit(attempt());
      if (outcome === NO_ANSWER) {
        givenUp = true;
        verifying.abort();
        busy = false;
        error = { text: T.noAnswer, detail: null };
        draw();
        focusField();
        return;
      }
      failure = outcome;
    } catch (thrown) {
      failure = thrownFailure(thrown);
    }
    busy = false;
    // Verified: the workspace replaces this page.
    if (!failure) return;
    // An expired text is spent: the next code needs a new one.
    if (phone && failure.code === "mfa_challenge_expired") phoneChallenge = null;
    error = secondFactorError(failure, phone);
    if (input.value) input.value.value = "";
    draw();
    focusField();
  };

  void load();
  return wall;
}
