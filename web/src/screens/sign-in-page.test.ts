import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BrowserSignIn, FLOW_LIFETIME_MS } from "../state/auth/browser-sign-in";
import { COPIED_MS, SIGN_IN_TEXTS as T, signInPage } from "./sign-in-page";

const CLIENT_ID = "0b7c9f5e-1d2a-4c3b-9e8f-7a6b5c4d3e2f";

function flowWith(opened: string[], token: () => Response = () => new Response("{}", { status: 400 })) {
  return new BrowserSignIn({
    authServiceUrl: () => "https://auth.test",
    publishableKey: () => "pk",
    startListener: async () => 19742,
    openUrl: async (url) => void opened.push(url),
    fetch: (async (url: string) =>
      url.includes("/clients/by-key/")
        ? new Response(JSON.stringify({ client_id: CLIENT_ID, redirect_uris: ["http://127.0.0.1:19742/callback"], scope: "openid" }))
        : token()) as typeof fetch,
    now: () => Date.now(),
    signedIn: async () => undefined,
    toast: () => undefined,
    log: () => undefined,
  });
}

const button = (page: HTMLElement, text: string) =>
  Array.from(page.querySelectorAll("button")).find((b) => b.textContent === text);

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] }));
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe("sign-in page", () => {
  it("waits with the page's link: open again, copy with its confirmation, cancel", async () => {
    const opened: string[] = [];
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    const page = document.body.appendChild(signInPage(flowWith(opened)));
    button(page, T.start)!.click();
    await vi.waitFor(() => expect(page.textContent).toContain(T.waiting));
    expect(opened).toHaveLength(1);

    button(page, T.reopen)!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(opened).toEqual([opened[0], opened[0]]);

    button(page, T.copy)!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith(opened[0]);
    expect(button(page, T.copied)).toBeDefined();
    await vi.advanceTimersByTimeAsync(COPIED_MS);
    expect(button(page, T.copy)).toBeDefined();

    button(page, T.cancel)!.click();
    expect(button(page, T.start)).toBeDefined();
    vi.unstubAllGlobals();
  });

  it("stops waiting at the ten-minute deadline and starts a new flow from there", async () => {
    const opened: string[] = [];
    const page = document.body.appendChild(signInPage(flowWith(opened)));
    button(page, T.start)!.click();
    await vi.waitFor(() => expect(page.textContent).toContain(T.waiting));
    await vi.advanceTimersByTimeAsync(FLOW_LIFETIME_MS - 1_000);
    expect(page.textContent).toContain(T.waiting);
    await vi.advanceTimersByTimeAsync(1_100);
    expect(page.textContent).not.toContain(T.waiting);
    expect(page.textContent).toContain(T.expired);
    button(page, T.startAgain)!.click();
    await vi.waitFor(() => expect(opened).toHaveLength(2));
    expect(new URL(opened[1]!).searchParams.get("state")).not.toBe(new URL(opened[0]!).searchParams.get("state"));
    expect(page.textContent).toContain(T.waiting);
  });

  it("shows a failed exchange on the page and offers the start again", async () => {
    const opened: string[] = [];
    const flow = flowWith(opened);
    const page = document.body.appendChild(signInPage(flow));
    button(page, T.start)!.click();
    await vi.waitFor(() => expect(opened).toHaveLength(1));
    const state = new URL(opened[0]!).searchParams.get("state");
    await flow.handleCallback(`workers://auth/callback?state=${state}&code=c1`);
    expect(page.querySelector('[role="alert"]')?.textContent).toBe("Token exchange failed (400)");
    expect(button(page, T.start)).toBeDefined();
  });
});
