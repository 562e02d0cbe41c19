import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeShell, ShellRejection } from "../test/fake-shell";
import { FloatingClient, initialFloatingState, type FloatingState } from "./floating-client";

const shell = new FakeShell("floating");
beforeAll(() => shell.install());
beforeEach(() => {
  shell.reset();
  document.body.replaceChildren();
});

const snapshot = (revision: number, change: Partial<FloatingState> = {}): FloatingState => ({
  ...initialFloatingState(true),
  enabled: true,
  revision,
  ...change,
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("FloatingClient inside the shell", () => {
  it("keeps the newer state when the event arrives before the first read's answer", async () => {
    let answer!: (value: unknown) => void;
    shell.on("get_floating_state", () => new Promise((resolve) => (answer = resolve)));
    const client = new FloatingClient();
    const started = client.start();
    await settle();
    shell.deliver("workers://floating-state", snapshot(5, { railHeight: 500 }));
    answer(snapshot(4, { railHeight: 200 }));
    await started;
    expect(client.state).toMatchObject({ revision: 5, railHeight: 500 });
  });

  it("adopts an event that follows the answer, from the same revision on", async () => {
    shell.on("get_floating_state", () => snapshot(5));
    const client = new FloatingClient();
    await client.start();
    shell.deliver("workers://floating-state", snapshot(4, { expanded: true }));
    expect(client.state.expanded).toBe(false);
    shell.deliver("workers://floating-state", snapshot(5, { expanded: true }));
    expect(client.state).toMatchObject({ revision: 5, expanded: true });
  });

  it("says the dock is unavailable when the first read fails", async () => {
    shell.on("get_floating_state", () => {
      throw new ShellRejection("boom");
    });
    await new FloatingClient().start();
    expect(document.body.textContent).toContain("Floating workers is unavailable.");
  });

  it("sends the panel with the held revision and toasts a refusal", async () => {
    shell.on("set_floating_panel", () => {
      throw new ShellRejection("no");
    });
    const client = new FloatingClient();
    client.adopt(snapshot(7));
    const panel = { userId: "u", orgId: "o", workerId: "w", channelId: null };
    await client.setPanel(panel, true, 7);
    await client.setPanel(null);
    expect(shell.callsOf("set_floating_panel").map((c) => c.args)).toEqual([
      { panel, toggle: true, expectedRevision: 7 },
      { panel: null, toggle: false },
    ]);
    expect(document.body.textContent).toContain("Couldn’t open or close the floating conversation.");
  });

  it.each([
    ["set_floating_enabled", (c: FloatingClient) => c.setEnabled(true), { enabled: true }, "Couldn’t change floating workers. Try again."],
    [
      "set_floating_settings",
      (c: FloatingClient) => c.setSettings(c.state.settings),
      { settings: initialFloatingState(true).settings },
      "Couldn’t save the floating workers settings.",
    ],
  ] as const)("%s sends its record and toasts a failure", async (command, run, args, failure) => {
    shell.on(command, () => {
      throw new ShellRejection("x is not available in this build");
    });
    await run(new FloatingClient());
    expect(shell.callsOf(command)[0]?.args).toEqual(args);
    expect(document.body.textContent).toContain(failure);
  });
});

describe("the wake word's worker", () => {
  it("opens in the dock while it is on, else in the main window", async () => {
    const { openCalledWorker } = await import("../features/wake-word/open-worker");
    const { updateWorkspaceView } = await import("./workspace/view");
    shell.on("set_floating_panel", () => null).on("show_main_window", () => null);
    updateWorkspaceView({ status: "ready", userId: "u", workspaceId: "o" });
    const client = new FloatingClient();
    await openCalledWorker("w1", client);
    client.adopt(snapshot(1));
    await openCalledWorker("w2", client);
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ["show_main_window", { workerId: "w1", channelId: null, place: null }],
      ["set_floating_panel", { panel: { userId: "u", orgId: "o", workerId: "w2", channelId: null }, toggle: false }],
    ]);
  });
});
