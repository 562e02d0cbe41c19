// The second-factor form: a session that signed in with one factor while the account has a
// verified second one enters a code here before the workspace opens. Authenticator apps
// get a fresh challenge per attempt; a phone gets its code by text first.

import { h } from "./dom";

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
  verify(params: { factorId: string; challengeId: string; code: string }): Promise<Answer<unknown>>;
}

export interface SecondFactorHooks {
  verified(): void;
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
  loadFailed: "Couldn’t load your verification methods: ",
  unsupported: "This account’s second factor can’t be used here. Sign out, then sign in again to finish in your browser.",
  malformed: "Enter the 6-digit code.",
  wrongCode: "That code isn’t right. Check it and try again.",
  expired: "That code has expired. Enter a new one.",
  expiredPhone: "That code has expired. Ask for a new one.",
  tooMany: "Too many attempts. Wait a minute, then try again.",
  rejected: "Verification was refused. Sign out, then sign in again.",
  sessionEnded: "Your sign-in has ended. Sign out, then sign in again.",
  verifyFailed: "Couldn’t verify the code: ",
  sendFailed: "Couldn’t text a code: ",
};

const T = SECOND_FACTOR_TEXTS;

// What the user reads for a refused attempt.
export function secondFactorErrorText(error: AuthFailure, phone: boolean, failed = T.verifyFailed): string {
  switch (error.code) {
    case "mfa_verification_failed":
    case "invalid_credentials":
      return T.wrongCode;
    case "mfa_challenge_expired":
      return phone ? T.expiredPhone : T.expired;
    case "over_request_rate_limit":
    case "over_sms_send_rate_limit":
      return T.tooMany;
    case "mfa_verification_rejected":
      return T.rejected;
    case "session_not_found":
    case "session_expired":
    case "refresh_token_not_found":
    case "refresh_token_already_used":
      return T.sessionEnded;
  }
  if (error.status === 429) return T.tooMany;
  return failed + error.message;
}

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

export function secondFactorPage(api: SecondFactorApi, hooks: SecondFactorHooks): HTMLElement {
  const form = h("section", { class: "sign-in-form", "data-no-drag": true });
  const wall = h("main", { class: "sign-in-wall", "data-workers-drag-region": true }, form);
  const signOut = h("button", { type: "button", class: "link", onclick: () => hooks.signOut() }, T.signOut);
  const heading = h("h1", {}, T.title);

  const load = async () => {
    form.replaceChildren(h("div", { class: "spinner", role: "status", "aria-label": T.loading }));
    const { data, error } = await api.listFactors().catch((thrown: unknown) => ({
      data: null,
      error: { message: thrown instanceof Error ? thrown.message : String(thrown) },
    }));
    if (error || !data) {
      const retry = h("button", { type: "button", class: "primary", onclick: () => void load() }, T.tryAgain);
      form.replaceChildren(heading, h("p", { class: "form-error", role: "alert" }, T.loadFailed + (error?.message ?? "")), h("div", { class: "row" }, retry, signOut));
      retry.focus();
      return;
    }
    const factors = [...data.totp, ...data.phone];
    if (factors.length === 0) {
      form.replaceChildren(heading, h("p", { class: "muted" }, T.unsupported), signOut);
      signOut.focus();
      return;
    }
    codeForm(factors);
  };

  const codeForm = (factors: SecondFactorFactor[]) => {
    let factor = factors[0];
    // A phone's code answers the challenge that texted it.
    let phoneChallenge: string | null = null;
    let busy = false;
    let sending = false;

    const body = h("p", { class: "muted", id: "second-factor-body" });
    const message = h("p", { class: "form-error", role: "alert", hidden: true });
    const input = h("input", {
      id: "second-factor-code",
      class: "code-field",
      type: "text",
      inputmode: "numeric",
      autocomplete: "one-time-code",
      maxlength: "9",
      spellcheck: "false",
      "aria-describedby": "second-factor-body",
    });
    const label = h("label", { for: "second-factor-code", class: "visually-hidden" }, T.codeLabel);
    const verify = h("button", { type: "submit", class: "primary" }, T.verify);
    const send = h("button", { type: "button", class: "secondary" }, T.sendCode);
    const picker = h("select", { "aria-label": T.method, class: "workspace-picker" });
    factors.forEach((f, index) => picker.append(h("option", { value: String(index) }, factorLabel(f))));

    const isPhone = () => factor.factor_type === "phone";
    const showError = (text: string) => {
      message.textContent = text;
      message.hidden = false;
    };
    const settle = () => {
      const waitingForText = isPhone() && phoneChallenge === null;
      body.textContent = isPhone() ? (phoneChallenge ? T.phoneSent : T.phoneBody) : T.totpBody;
      send.hidden = !isPhone();
      send.textContent = sending ? T.sending : phoneChallenge ? T.sendAgain : T.sendCode;
      input.disabled = busy || waitingForText;
      verify.disabled = busy || waitingForText;
      send.disabled = busy;
      picker.disabled = busy;
      verify.textContent = busy ? T.verifying : T.verify;
    };
    const focusField = () => (input.disabled ? (send.hidden ? verify : send) : input).focus();

    picker.addEventListener("change", () => {
      factor = factors[Number(picker.value)] ?? factors[0];
      phoneChallenge = null;
      input.value = "";
      message.hidden = true;
      settle();
      focusField();
    });

    send.addEventListener("click", () => {
      if (busy) return;
      busy = sending = true;
      message.hidden = true;
      settle();
      const asked = factor;
      void api
        .challenge({ factorId: asked.id })
        .then(
          ({ data, error }) => {
            if (asked !== factor) return;
            if (error || !data) showError(secondFactorErrorText(error ?? { message: "" }, true, T.sendFailed));
            else phoneChallenge = data.id;
          },
          (thrown: unknown) => showError(T.sendFailed + (thrown instanceof Error ? thrown.message : String(thrown))),
        )
        .finally(() => {
          busy = sending = false;
          settle();
          focusField();
        });
    });

    const submit = async () => {
      if (busy) return;
      const code = codeDigits(input.value);
      if (!/^\d{6}$/.test(code)) {
        showError(T.malformed);
        input.focus();
        return;
      }
      busy = true;
      message.hidden = true;
      settle();
      const phone = isPhone();
      let failure: AuthFailure | null = null;
      try {
        let challengeId = phoneChallenge;
        if (!phone) {
          const challenged = await api.challenge({ factorId: factor.id });
          if (challenged.error) failure = challenged.error;
          else challengeId = challenged.data.id;
        }
        if (!failure && challengeId) {
          const { error } = await api.verify({ factorId: factor.id, challengeId, code });
          failure = error;
        }
      } catch (thrown) {
        failure = { message: thrown instanceof Error ? thrown.message : String(thrown) };
      }
      busy = false;
      if (!failure) {
        hooks.verified();
        return;
      }
      // An expired text is spent: the next code needs a new one.
      if (phone && failure.code === "mfa_challenge_expired") phoneChallenge = null;
      showError(secondFactorErrorText(failure, phone));
      input.value = "";
      settle();
      focusField();
    };

    const fields = h(
      "form",
      { class: "code-form", novalidate: true },
      factors.length > 1 ? picker : null,
      label,
      h("div", { class: "row" }, input, verify),
    );
    fields.addEventListener("submit", (event) => {
      event.preventDefault();
      void submit();
    });
    form.replaceChildren(heading, body, fields, send, message, signOut);
    settle();
    focusField();
  };

  void load();
  return wall;
}
