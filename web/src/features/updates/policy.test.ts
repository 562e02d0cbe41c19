import { describe, expect, it } from "vitest";
import { compareVersions, updatePolicy } from "./policy";

describe("update policy", () => {
  it.each([
    ["5.10", true],
    ["5.9.157", true],
    ["6", true],
    ["5.9.156", false],
    ["5.9.156.0", false],
    ["5.9", false],
    ["5.10a", false],
    ["5.10.", false],
    [".5.10", false],
    ["5..10", false],
    ["", false],
    [510, false],
    [null, false],
  ])("min_version %j on 5.9.156: required %s", (min, required) => {
    expect(updatePolicy({ min_version: min }, "5.9.156").required).toBe(required);
  });

  it.each([
    [{ message: "  Security fix  " }, "Security fix"],
    [{ message: "   " }, null],
    [{ message: 3 }, null],
    [{}, null],
    [null, null],
  ])("message of %j is %j", (entry, message) => {
    expect(updatePolicy(entry, "1.0.0").message).toBe(message);
  });

  it.each([
    ["5.9.156", "5.10", -1],
    ["5.10", "5.9.156", 1],
    ["1.0", "1", 0],
    ["1.x.2", "1.0.2", 0],
    ["2", "10", -1],
  ])("compares %s with %s as %i", (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
  });
});
