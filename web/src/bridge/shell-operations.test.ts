import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, ShellRejection } from "../test/fake-shell";
import { showContextMenu } from "./shell";

const shell = new FakeShell("floating");
beforeAll(() => shell.install());
beforeEach(() => shell.reset());

describe("the page's Notification interface", () => {
  it("sends the title and body as written and reports the shell's answer as show or error", async () => {
    const seen: string[] = [];
    shell.on("plugin:notification|notify", () => null);
    const n = new window.Notification("Tom & <i>Jerry</i>", { body: "<b>hi</b>" });
    n.onshow = () => seen.push("show");
    await vi.waitFor(() => expect(seen).toEqual(["show"]));
    expect(shell.callsOf("plugin:notification|notify")[0]!.args).toEqual({
      options: { title: "Tom & <i>Jerry</i>", body: "<b>hi</b>" },
    });
    expect(n.title).toBe("Tom & <i>Jerry</i>");

    shell.on("plugin:notification|notify", () => {
      throw new ShellRejection("notifications are not available: no notification service is running");
    });
    const failed = new window.Notification("t\uD83D");
    failed.addEventListener("error", () => seen.push("error"));
    await vi.waitFor(() => expect(seen).toEqual(["show", "error"]));
    expect(shell.callsOf("plugin:notification|notify")[1]!.args).toEqual({ options: { title: "t\uFFFD", body: "" } });
  });

  it.each([
    ["granted", "granted"],
    ["denied", "denied"],
  ])("takes the permission the shell answers (%s)", async (answer, permission) => {
    shell.on("plugin:notification|request_permission", () => answer);
    const callback = vi.fn();
    await expect(window.Notification.requestPermission(callback)).resolves.toBe(permission);
    expect(window.Notification.permission).toBe(permission);
    await vi.waitFor(() => expect(callback).toHaveBeenCalledWith(permission));
  });

  it("reads a failed request as denied", async () => {
    shell.on("plugin:notification|request_permission", () => {
      throw new ShellRejection("no");
    });
    await expect(window.Notification.requestPermission()).resolves.toBe("denied");
  });
});

describe("showContextMenu", () => {
  it("sends the items with an event of its own and runs the chosen item's action once", async () => {
    shell.on("plugin:menu|popup", () => null);
    const pin = vi.fn();
    const hide = vi.fn();
    await showContextMenu([{ text: "Pin…", action: pin }, { separator: true }, { text: "Hide", action: hide }]);
    const { items, event } = shell.callsOf("plugin:menu|popup")[0]!.args as { items: unknown[]; event: string };
    expect(items).toEqual([{ id: "0", text: "Pin…" }, { separator: true }, { id: "2", text: "Hide" }]);
    shell.deliver(event, "2");
    shell.deliver(event, "2");
    expect(hide).toHaveBeenCalledTimes(1);
    expect(pin).not.toHaveBeenCalled();
  });

  it("passes the shell's refusal to the caller", async () => {
    shell.on("plugin:menu|popup", () => {
      throw new ShellRejection("the window floating is not shown");
    });
    await expect(showContextMenu([{ text: "Hide", action: () => {} }])).rejects.toBe("the window floating is not shown");
  });
});
