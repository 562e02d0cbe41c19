import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeShell, ShellRejection } from "../test/fake-shell";
import { notify } from "./notify";

const shell = new FakeShell("main");
beforeAll(() => shell.install());
beforeEach(() => shell.reset());

describe("notify", () => {
  it("shows the notification when permission is already granted, body made well-formed", async () => {
    shell.on("plugin:notification|is_permission_granted", () => true).on("plugin:notification|notify", () => null);
    await expect(notify("Assistant", "done \uD83D")).resolves.toBe(true);
    expect(shell.callsOf("plugin:notification|request_permission")).toEqual([]);
    expect(shell.callsOf("plugin:notification|notify")[0]!.args).toEqual({ options: { title: "Assistant", body: "done \uFFFD" } });
  });

  it.each([
    ["granted", true],
    ["denied", false],
    ["default", false],
  ])("asks for permission first; the answer %s shows: %s", async (answer, shown) => {
    shell
      .on("plugin:notification|is_permission_granted", () => false)
      .on("plugin:notification|request_permission", () => answer)
      .on("plugin:notification|notify", () => null);
    await expect(notify("t", "b")).resolves.toBe(shown);
    expect(shell.callsOf("plugin:notification|notify")).toHaveLength(shown ? 1 : 0);
  });

  it("surfaces the shell's error while notifications are not available", async () => {
    shell.on("plugin:notification|is_permission_granted", () => {
      throw new ShellRejection("command plugin:notification|is_permission_granted not found");
    });
    await expect(notify("t", "b")).rejects.toBe("command plugin:notification|is_permission_granted not found");
  });
});
