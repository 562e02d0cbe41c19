import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeShell, ShellRejection } from "../test/fake-shell";
import { checkForUpdate, downloadUpdate, installUpdate, type DownloadEvent, type UpdateHandle } from "./updater";

const shell = new FakeShell("main");
beforeAll(() => shell.install());
beforeEach(() => shell.reset());

const update: UpdateHandle = {
  rid: 3,
  version: "5.9.157",
  currentVersion: "5.9.156",
  date: null,
  body: null,
  rawJson: { min_version: "5.10" },
};

const events: DownloadEvent[] = [
  { event: "Started", data: { contentLength: 1000 } },
  { event: "Progress", data: { chunkLength: 500 } },
  { event: "Progress", data: { chunkLength: 500 } },
  { event: "Finished", data: null },
];

describe("the updater's wrappers", () => {
  it("answers nothing when the shell finds no update", async () => {
    shell.on("plugin:updater|check", () => null);
    expect(await checkForUpdate()).toBeUndefined();
    shell.on("plugin:updater|check", () => update);
    expect(await checkForUpdate()).toEqual(update);
  });

  it("hands every progress event over, in order, before the download settles", async () => {
    // The shell queues the events, wakes the page once per batch, and is fetched from.
    const queued: DownloadEvent[][] = [events.slice(0, 2), events.slice(2)];
    shell.on("plugin:updater|download", (call) => {
      const { rid, onEvent } = call.args as { rid: number; onEvent: { channel: string } };
      expect(rid).toBe(3);
      shell.deliver("workers://channel", onEvent.channel);
      return 9;
    });
    shell.on("plugin:channel|fetch", () => {
      const messages = queued.shift() ?? [];
      return { messages, end: queued.length === 0 };
    });
    const seen: DownloadEvent[] = [];
    const bytes = await downloadUpdate(update, (event) => seen.push(event));
    expect(bytes).toBe(9);
    expect(seen).toEqual(events);
    // Channel fetches name the channel the command got.
    const channel = (shell.callsOf("plugin:updater|download")[0]!.args as { onEvent: { channel: string } }).onEvent.channel;
    expect(shell.callsOf("plugin:channel|fetch").map((c) => c.args)).toEqual([{ channel }, { channel }]);
  });

  it("passes a failed download's text on, after taking what the channel held", async () => {
    shell.on("plugin:updater|download", () => {
      throw new ShellRejection("the update's signature does not match the downloaded file");
    });
    shell.on("plugin:channel|fetch", () => ({ messages: [events[0]], end: true }));
    const seen: DownloadEvent[] = [];
    await expect(downloadUpdate(update, (event) => seen.push(event))).rejects.toBe(
      "the update's signature does not match the downloaded file",
    );
    expect(seen).toEqual([events[0]]);
  });

  it("installs with the update's and the bytes' handles", async () => {
    shell.on("plugin:updater|install", () => null);
    await installUpdate(update, 9);
    expect(shell.callsOf("plugin:updater|install")[0]!.args).toEqual({ rid: 3, bytesRid: 9 });
  });
});
