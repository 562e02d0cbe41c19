import { afterEach, describe, expect, it, vi } from "vitest";
import { smallStorage } from "../../test/small-storage";
import { addUnsent, draftKeptHereOnly, forgetWritten, onWritten, setDraft, written, writtenKey } from "./unsent";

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

    expect(draftKeptHereOnly(KEY)).toBe(true);

    // Another window stores what it holds (the stored copy): the draft here stays.
    window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
    expect(written(KEY)).toEqual({ draft: HUGE, unsent: [item] });

    // A draft written in another window since is the newer one.
    setItem(KEY, JSON.stringify({ draft: "short", unsent: [item] }));
    window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
    expect(written(KEY)).toEqual({ draft: "short", unsent: [item] });
    expect(draftKeptHereOnly(KEY)).toBe(false);
  });

  it("is stored once this window made room and shows that conversation again", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const OTHER = writtenKey("u1", "o1", "c2");
    // Room for one huge draft.
    smallStorage(8_000);
    setDraft(OTHER, HUGE, "now");
    setDraft(KEY, HUGE, "now");
    expect(draftKeptHereOnly(KEY)).toBe(true);

    // Sent or emptied in the other conversation.
    setDraft(OTHER, "", "now");
    onWritten(KEY, () => undefined)();
    expect(draftKeptHereOnly(KEY)).toBe(false);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ draft: HUGE, unsent: [] });
  });
});

describe("another window's change of a conversation", () => {
  const OTHER = writtenKey("u1", "o1", "c2");
  const theirs = (draft: string) => {
    localStorage.setItem(KEY, JSON.stringify({ draft, unsent: [] }));
    window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
  };
  afterEach(() => {
    vi.restoreAllMocks();
    forgetWritten();
    localStorage.clear();
  });

  it("is read here only once this window shows that conversation, and a draft typed here stays", async () => {
    addUnsent(OTHER, "elsewhere");
    expect(written(KEY).draft).toBe("");
    const parse = vi.spyOn(JSON, "parse");
    theirs("pasted in the dock");
    expect(parse).not.toHaveBeenCalled();
    expect(written(KEY).draft).toBe("pasted in the dock");

    const heard: boolean[] = [];
    const stop = onWritten(KEY, (elsewhere) => heard.push(elsewhere));
    theirs("from the dock");
    expect(heard).toEqual([true]);
    expect(written(KEY).draft).toBe("from the dock");
    stop();

    // Typed here as the view went, not stored yet: the other window's older draft does not replace it.
    setDraft(KEY, "typed here");
    theirs("from the dock, older");
    expect(written(KEY).draft).toBe("typed here");
    await new Promise((resolve) => setTimeout(resolve, 450));
    expect(JSON.parse(localStorage.getItem(KEY)!).draft).toBe("typed here");
  });
});
