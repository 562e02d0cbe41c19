import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeShell, ShellRejection } from "../../test/fake-shell";
import { reportBadge, unreadTotal } from "./badge";

const shell = new FakeShell("main");
beforeAll(() => shell.install());
beforeEach(() => shell.reset());

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const sent = () => shell.callsOf("set_badge_count").map((c) => c.args);

describe("badge", () => {
  it("adds the unread counts of conversations that are not muted", () => {
    expect(unreadTotal([{ unread: 2 }, { unread: 5, muted: true }, {}, { unread: 1 }])).toBe(3);
  });

  it("sends the unread total of conversations that are not muted, only when it changes", async () => {
    shell.on("set_badge_count", () => null);
    const rounds = [
      // The window starts with no lists (signed out or loading).
      [],
      [{ unread: 2 }, { unread: 5, muted: true }],
      [{ unread: 2 }, { unread: 9, muted: true }],
      [{ unread: 2 }, { unread: 1 }],
      // Sign-out empties the lists.
      [],
    ];
    for (const conversations of rounds) reportBadge(conversations);
    await settle();
    expect(sent()).toEqual([{ count: null }, { count: 2 }, { count: 3 }, { count: null }]);
  });

  it("sends a refused count again at the next change of the lists", async () => {
    shell.on("set_badge_count", () => {
      throw new ShellRejection("no tray");
    });
    reportBadge([{ unread: 4 }]);
    await settle();
    shell.on("set_badge_count", () => null);
    reportBadge([{ unread: 4 }]);
    await settle();
    expect(sent()).toEqual([{ count: 4 }, { count: 4 }]);
  });

  it("is the main window's alone", async () => {
    shell.on("set_badge_count", () => null);
    location.hash = "#/palette";
    try {
      reportBadge([{ unread: 7 }]);
    } finally {
      location.hash = "";
    }
    await settle();
    expect(sent()).toEqual([]);
  });
});
