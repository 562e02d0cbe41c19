import { beforeEach, describe, expect, it } from "vitest";
import { dockActivity, normalisePins, readPins, writePins, pinsKey } from "./pins";

describe("pin normalisation", () => {
  const present = new Set(["w1", "w2", "w3", "w4", "c1", "c2", "c3", "x".repeat(100), "y".repeat(101)]);
  const workers = ["w1", "w2", "w3", "w4"];

  it.each([
    ["no stored list pins the first three workers", undefined, ["w1", "w2", "w3"]],
    ["a stored list that is not a list", { a: 1 }, ["w1", "w2", "w3"]],
    ["an empty stored list stays empty", [], []],
    ["duplicates, gone ids and non-strings dropped", ["c1", "c1", "gone", 7, "w2"], ["c1", "w2"]],
    ["ids of 1 to 100 characters only", ["", "x".repeat(100), "y".repeat(101)], ["x".repeat(100)]],
    ["at most six", ["w1", "w2", "w3", "w4", "c1", "c2", "c3"], ["w1", "w2", "w3", "w4", "c1", "c2"]],
  ])("%s", (_, stored, pins) => {
    expect(normalisePins(stored, present, workers)).toEqual(pins);
  });

  beforeEach(() => localStorage.clear());

  it("reads and writes per user and workspace", () => {
    const ws = [{ id: "w1", name: "A" }, { id: "w2", name: "B" }];
    writePins("u", "o", ["w2"]);
    expect(localStorage.getItem(pinsKey("u", "o"))).toBe('["w2"]');
    expect(readPins("u", "o", ws, [])).toEqual(["w2"]);
    expect(readPins("u", "other", ws, [])).toEqual(["w1", "w2"]);
    localStorage.setItem(pinsKey("u", "o"), "{not json");
    expect(readPins("u", "o", ws, [])).toEqual(["w1", "w2"]);
  });
});

describe("dock activity", () => {
  const workers = [
    { id: "calm", name: "C" },
    { id: "busy", name: "B", working: true },
    { id: "asks", name: "A", needsUser: true },
    { id: "hears", name: "H", listening: true },
    { id: "unread", name: "U", unread: 2 },
  ];
  const conversations = [{ id: "chat", label: "Chat", kind: "channel" as const, unread: 1 }];

  it.each([
    [["calm"], false, false],
    [["busy"], true, false],
    [["asks"], true, true],
    [["hears"], true, true],
    [["unread"], true, true],
    [["chat"], true, true],
    [[], false, false],
  ])("pins %j: active %s, attention %s", (pins, active, attention) => {
    expect(dockActivity(pins, workers, conversations)).toEqual({ active, attention });
  });

  it("counts a worker this computer hears listening, and only a pinned one", () => {
    const hears = (id: string) => id === "calm";
    expect(dockActivity(["calm"], workers, conversations, hears)).toEqual({ active: true, attention: true });
    expect(dockActivity(["busy"], workers, conversations, hears)).toEqual({ active: true, attention: false });
  });

  it("ignores what is not pinned", () => {
    expect(dockActivity(["calm"], workers, conversations)).toEqual({ active: false, attention: false });
  });
});
