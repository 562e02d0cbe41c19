// The second factor's verify as the auth client sends it. Left to itself, the client saves
// whatever a 200 answer holds as the window's session, and it saves it whenever the answer
// lands: an answer without a session would leave a stored session with no tokens, which the
// next read throws away, signing the user out; a late one would do so after the form had
// given the attempt up and the user had got in by trying again. So a verify the form gives up
// ends its request, and an answer without a session is a failure the client never sees as one.

import * as v from "valibot";
import { outsideDataError } from "../../outside/outside-error";
import { describeIssues } from "../../outside/read";

type Fetch = typeof fetch;

const VERIFY_PATH = /^\/auth\/v1\/factors\/[^/]+\/verify$/;

// What the client saves and the windows then read: both tokens, their lifetime and the user.
const VERIFIED_SESSION = v.looseObject({
  access_token: v.pipe(v.string(), v.nonEmpty()),
  refresh_token: v.pipe(v.string(), v.nonEmpty()),
  expires_in: v.pipe(v.number(), v.finite(), v.minValue(1)),
  user: v.looseObject({ id: v.pipe(v.string(), v.nonEmpty()) }),
});

const NO_SESSION_IN_ANSWER = "No session in the answer";

// A verify the form is waiting for, by the challenge it answers.
interface Attempt {
  signal: AbortSignal;
  answeredWithoutSession: boolean;
}

const attempts = new Map<string, Attempt>();

function challengeOf(body: BodyInit | null | undefined): string | null {
  if (typeof body !== "string") return null;
  try {
    const id: unknown = (JSON.parse(body) as { challenge_id?: unknown } | null)?.challenge_id;
    return typeof id === "string" ? id : null;
  } catch {
    return null;
  }
}

// The outermost layer of the auth client's network function. The auth client gives a request
// no signal of its own: a verify takes the one its attempt was started with.
export function secondFactorFetch(inner: Fetch): Fetch {
  return (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(input instanceof Request ? input.url : input instanceof URL ? input.href : input, window.location.href);
    const method = (init?.method ?? (input instanceof Request ? input.method : "GET")).toUpperCase();
    if (method !== "POST" || !VERIFY_PATH.test(url.pathname)) return inner(input, init);
    const attempt = attempts.get(challengeOf(init?.body) ?? "");
    const signal = attempt?.signal ?? init?.signal;
    const answer = await inner(input, { ...init, signal });
    if (!answer.ok) return answer;
    const text = await answer.text();
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = text;
    }
    const read = v.safeParse(VERIFIED_SESSION, parsed);
    if (!read.success) {
      outsideDataError("auth-service", "the second factor's verify answer", describeIssues(read.issues));
      if (attempt) attempt.answeredWithoutSession = true;
      throw new Error(NO_SESSION_IN_ANSWER);
    }
    // Given up while the body was read: the session is not the form's to hand over any more.
    signal?.throwIfAborted();
    const headers = new Headers(answer.headers);
    headers.delete("content-length");
    headers.delete("content-encoding");
    return new Response(text, { status: answer.status, statusText: answer.statusText, headers });
  });
}

interface VerifyFailure {
  message: string;
  status: number;
}

// Runs the auth client's verify of `challengeId` with its request tied to `signal`. An answer
// without a session comes back as the failure it is, with the status the service gave.
export async function verifyWithin<R>(
  signal: AbortSignal,
  challengeId: string,
  verify: () => Promise<R>,
): Promise<R | { data: null; error: VerifyFailure }> {
  const attempt: Attempt = { signal, answeredWithoutSession: false };
  attempts.set(challengeId, attempt);
  try {
    const result = await verify();
    if (attempt.answeredWithoutSession) return { data: null, error: { message: NO_SESSION_IN_ANSWER, status: 200 } };
    return result;
  } finally {
    if (attempts.get(challengeId) === attempt) attempts.delete(challengeId);
  }
}
