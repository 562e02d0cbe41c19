import { afterEach, describe, expect, it, vi } from "vitest";
import { addUnsent, forgetWritten, setDraft, written, writtenKey } from "./unsent";

const KEY = writtenKey("u1", "o1", "c1");
const HUGE = "x".repeat(5_000);

describe("what was written, when the storage cannot take the draft", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    forgetWritten();
    localStorage.clear();
  });

  it("stores the unsent messages without it and keeps it here, until the user writes elsewhere", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const item = addUnsent(KEY, "Budget is final");
    const setItem = localStorage.setItem.bind(localStorage);
    vi.spyOn(localStorage, "setItem").mockImplementation((key, value) => {
      if (value.length > 1_000) throw new DOMException("full", "QuotaExceededError");
      setItem(key, value);
    });

    setDraft(KEY, HUGE);
    await new Promise((resolve) => setTimeout(resolve, 450));
    // The other windows and a reload still find the message.
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ draft: "", unsent: [item] });

    // Another window stores what it holds (the stored copy): the draft here stays.
    window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
    expect(written(KEY)).toEqual({ draft: HUGE, unsent: [item] });

    // A draft written in another window since is the newer one.
    setItem(KEY, JSON.stringify({ draft: "short", unsent: [item] }));
    window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
    expect(written(KEY)).toEqual({ draft: "short", unsent: [item] });
  });
});
