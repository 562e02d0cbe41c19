import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OFFLINE, STATUS_POLL_MS, STATUS_POLL_SETTLED_MS, StatusPoll } from "./status";

let visibility: DocumentVisibilityState = "visible";
function setVisibility(next: DocumentVisibilityState): void {
  visibility = next;
  document.dispatchEvent(new Event("visibilitychange"));
}

beforeEach(() => {
  vi.useFakeTimers();
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
});
afterEach(() => {
  vi.useRealTimers();
  Reflect.deleteProperty(document, "visibilityState");
});

describe("the status poll of a hidden window", () => {
  it("reads at the settled pace while hidden and at once when shown again", async () => {
    const read = vi.fn(async () => OFFLINE);
    const poll = new StatusPoll(read);
    poll.start();
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    expect(read).toHaveBeenCalledTimes(2);

    setVisibility("hidden");
    // The wait already running ends as planned; the ones after it are the settled pace.
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    expect(read).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(STATUS_POLL_SETTLED_MS - 1);
    expect(read).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(read).toHaveBeenCalledTimes(4);

    setVisibility("visible");
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(5);
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    expect(read).toHaveBeenCalledTimes(6);

    // A stopped poll no longer follows the window.
    poll.stop();
    setVisibility("hidden");
    setVisibility("visible");
    await vi.advanceTimersByTimeAsync(STATUS_POLL_SETTLED_MS);
    expect(read).toHaveBeenCalledTimes(6);
  });
});
