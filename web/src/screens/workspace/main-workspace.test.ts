import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../../test/fake-shell";
import { LAST_ORG_KEY } from "../../state/auth/storage";
import type { Session } from "@supabase/auth-js";
import { settings } from "../../config/settings";
import { sessionStore } from "../../state/session";
import { installReadRoute } from "../../state/web-app/read-route";
import { openAppLink } from "../../state/web-app/app-link";
import { updateWorkspaceView } from "../../state/workspace/view";
import { freshWorkspaceView } from "../../test/workspace-view";

const ORG_A = "5b0f8a52-1c3e-4d7a-9e21-7f4c2a9d0b13";
const ORG_B = "9a1d2c3e-4f50-4a61-8b72-93a4b5c6d7e8";
const ADA = "0c6f3c57-5d6e-4a53-9b7e-2d0f4f3b8a11";
const ADA_CHAT = "3f2e1d0c-9b8a-4765-8432-10fedcba9876";
const LAUNCH = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

const mocks = vi.hoisted(() => ({
  startNewConversation: vi.fn(),
  assistants: [] as string[],
  conversations: [] as string[],
  notices: [] as string[],
  showFloatingSettings: vi.fn(),
  reloadFeed: vi.fn(),
}));
vi.mock("../../state/workspace/feed", () => ({
  knownWorkspaces: () => [
    { id: "5b0f8a52-1c3e-4d7a-9e21-7f4c2a9d0b13", name: "Analytical Engines" },
    { id: "9a1d2c3e-4f50-4a61-8b72-93a4b5c6d7e8", name: "Difference Engines" },
  ],
  reloadWorkspaceFeed: mocks.reloadFeed,
  WORKSPACE_REFRESH_MS: 60_000,
}));
vi.mock("../../features/assistant/surface", () => ({
  mountAssistant: (host: HTMLElement, options: { orgId: string }) => {
    mocks.assistants.push(options.orgId);
    host.textContent = "assistant";
    return { stop: () => undefined, startNewConversation: mocks.startNewConversation };
  },
}));
vi.mock("../../features/conversation/view", () => ({
  mountConversationView: (host: HTMLElement, target: { orgId: string; conversationId: string }) => {
    mocks.conversations.push(`${target.orgId}/${target.conversationId}`);
    host.textContent = `messages of ${target.conversationId}`;
    return () => undefined;
  },
}));
vi.mock("../../features/notices/notices", () => ({
  startWorkspaceNotices: (orgId: string) => (mocks.notices.push(orgId), () => void mocks.notices.push(`stop ${orgId}`)),
}));
vi.mock("../../features/wake-word/listening", () => ({ mountListeningIndicator: () => () => undefined }));
vi.mock("../../features/dock/settings-dialog", () => ({ SHOW_FLOATING: "Show floating workers", showFloatingSettings: mocks.showFloatingSettings }));

const { mountMainWorkspace } = await import("./main-workspace");

const shell = new FakeShell("main");
beforeAll(() => {
  shell.install();
  Object.assign(settings, { webAppUrl: "https://app.example.com", apiBaseUrl: "https://api.example.com" });
});
beforeEach(() => {
  shell.reset();
  shell.on("take_pending_deep_link", () => null);
  shell.on("get_floating_state", () => null);
  localStorage.setItem(LAST_ORG_KEY, ORG_A);
  updateWorkspaceView({
    status: "ready",
    userId: "u1",
    workspaceId: ORG_A,
    workspaces: "ready",
    workers: [{ id: ADA, name: "Ada", role: "Analyst", unread: 2 }],
    conversations: [
      { id: ADA_CHAT, label: "Ada", kind: "worker", workerId: ADA },
      { id: LAUNCH, label: "Launch plans", kind: "channel", unread: 3 },
    ],
  });
  mocks.assistants.length = mocks.conversations.length = mocks.notices.length = 0;
  vi.clearAllMocks();
});

let stop: (() => void) | undefined;
afterEach(() => {
  stop?.();
  stop = undefined;
  freshWorkspaceView();
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function mount() {
  const host = document.createElement("div");
  document.body.replaceChildren(host);
  stop = mountMainWorkspace(host, { accessToken: () => "token", email: () => "ada@example.com", signOut: () => undefined });
  const main = () => host.querySelector<HTMLElement>(".workspace-main")!;
  return {
    host,
    place: () => [main().dataset.place, main().dataset.placeId ?? null],
    heading: () => main().querySelector(".place h1")?.textContent?.trim(),
    button: (label: string) => host.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!,
  };
}

const link = (text: string) => shell.deliver("workers://deep-link", text);

describe("the main workspace's navigation", () => {
  it.each([
    ["a worker", `workers://worker/${ADA}`, ["worker", ADA], "Ada"],
    ["a channel", `workers://channel/${LAUNCH}`, ["conversation", LAUNCH], "Launch plans"],
    ["a channel whose id is short", `workers://channel/${LAUNCH.slice(0, 35)}`, ["home", null], "Analytical Engines"],
    ["a place run on into more letters", "workers://place/assistants", ["home", null], "Analytical Engines"],
    ["a sign-in callback, whatever follows", `workers://auth/callback?next=workers://worker/${ADA}`, ["home", null], "Analytical Engines"],
  ])("%s", (_name, target, place, heading) => {
    const w = mount();
    link(target);
    expect(w.place()).toEqual(place);
    expect(w.heading()).toBe(heading);
  });

  it("switches to the workspace a link names and opens its home there", () => {
    const w = mount();
    link(`workers://worker/${ADA}`);
    link(`workers://place/home?org=${ORG_B}`);
    expect(localStorage.getItem(LAST_ORG_KEY)).toBe(ORG_B);
    expect(w.host.querySelector<HTMLSelectElement>(".workspace-picker")!.value).toBe(ORG_B);
    expect(w.place()).toEqual(["home", null]);
    // Another workspace starts its own history, assistant and notices.
    expect(w.button("Back").disabled).toBe(true);
    expect(mocks.assistants).toEqual([ORG_A, ORG_B]);
    expect(mocks.notices).toEqual([ORG_A, `stop ${ORG_A}`, ORG_B]);
  });

  it("starts a new assistant conversation for the assistant's place, in the one assistant kept mounted", () => {
    const w = mount();
    link("workers://place/assistant");
    expect(w.place()).toEqual(["assistant", null]);
    expect(mocks.startNewConversation).toHaveBeenCalledOnce();
    const assistant = w.host.querySelector<HTMLElement>(".place-assistant")!;
    expect(assistant.hidden).toBe(false);
    w.button("Back").click();
    expect(assistant.hidden).toBe(true);
    expect(assistant.isConnected).toBe(true);
    expect(mocks.assistants).toEqual([ORG_A]);
  });

  it("opens the floating-workers settings for the settings link", () => {
    mount();
    link("workers://settings/floating");
    expect(mocks.showFloatingSettings).toHaveBeenCalledOnce();
  });

  it("shows a worker with its own conversation", () => {
    const w = mount();
    link(`workers://worker/${ADA}`);
    expect(w.host.querySelector(".place")!.textContent).toContain("Analyst");
    expect(mocks.conversations).toEqual([`${ORG_A}/${ADA_CHAT}`]);
    expect(w.host.querySelector(".place-conversation")!.textContent).toBe(`messages of ${ADA_CHAT}`);
  });

  it.each([
    ["a worker", `workers://worker/${ORG_B}`, "This worker isn’t in this workspace."],
    ["a conversation", `workers://channel/${ORG_B}`, "This conversation isn’t in this workspace."],
  ])("says so for %s the workspace does not list, with nothing to write in", (_name, target, sentence) => {
    const w = mount();
    link(target);
    expect(w.host.querySelector(".workspace-main .place-status")?.textContent?.trim()).toBe(sentence);
    expect(w.host.querySelector("textarea, .place-conversation")).toBeNull();
    expect(mocks.conversations).toEqual([]);
  });

  it("leaves a link that arrives while it is not shown for when it is", () => {
    link(`workers://channel/${LAUNCH}`);
    const w = mount();
    expect(w.place()).toEqual(["conversation", LAUNCH]);
    stop!();
    stop = undefined;
    link(`workers://worker/${ADA}`);
    const again = mount();
    expect(again.place()).toEqual(["worker", ADA]);
  });
});

describe("the back-forward bar", () => {
  it("goes back and forward through the places opened, and a new place drops what lay ahead", () => {
    const w = mount();
    const [back, forward] = [() => w.button("Back"), () => w.button("Forward")];
    expect([back().disabled, forward().disabled]).toEqual([true, true]);
    w.host.querySelector<HTMLButtonElement>(".place-home .place-link")!.click();
    link(`workers://channel/${LAUNCH}`);
    link(`workers://channel/${LAUNCH}`);
    back().click();
    expect(w.place()).toEqual(["worker", ADA]);
    back().click();
    expect(w.place()).toEqual(["home", null]);
    expect(back().disabled).toBe(true);
    forward().click();
    expect(w.place()).toEqual(["worker", ADA]);
    link("workers://place/drive");
    expect(forward().disabled).toBe(true);
    back().click();
    expect(w.place()).toEqual(["worker", ADA]);
  });

  it("moves the window from its whole subtree", () => {
    const w = mount();
    expect(w.host.querySelector(".workspace-bar")!.getAttribute("data-workers-drag-region")).toBe("");
  });
});

describe("links inside the workspace", () => {
  it("open workers and conversations in place while it is shown, and on the web once it is gone", async () => {
    const w = mount();
    openAppLink(`/home/acme/app/ping/id/${LAUNCH}`);
    expect(w.place()).toEqual(["conversation", LAUNCH]);
    openAppLink(`/home/acme/overview/worker/${ADA}/skills`);
    expect(w.place()).toEqual(["worker", ADA]);
    stop!();
    stop = undefined;
    shell.on("plugin:shell|open", () => null);
    openAppLink(`/home/acme/overview/worker/${ADA}`);
    await vi.waitFor(() =>
      expect(shell.callsOf("plugin:shell|open").map((c) => c.args)).toEqual([{ path: `https://app.example.com/home/acme/overview/worker/${ADA}` }]),
    );
  });
});

describe("the drive", () => {
  it("lists the items the web app gives through the read route and opens one with its files", async () => {
    const REPORT = "d1e2f3a4-b5c6-4d7e-8f90-a1b2c3d4e5f6";
    const answers: Record<string, unknown> = {
      [`/api/desktop/read/organisations/${ORG_A}/drive`]: { items: [{ id: REPORT, kind: "document", name: "Quarterly report" }] },
      [`/api/desktop/read/organisations/${ORG_A}/drive/document/${REPORT}`]: {
        item: { id: REPORT, kind: "document", name: "Quarterly report", files: [{ name: "report.pdf", url: "https://files.example.com/r", size: 2048 }] },
      },
    };
    const fetch = vi.fn(async (url: string, init: RequestInit) => {
      expect(new URL(url).origin).toBe("https://app.example.com");
      expect(new Headers(init.headers).get("authorization")).toBe("Bearer token");
      const answer = answers[new URL(url).pathname];
      return new Response(JSON.stringify(answer), { status: answer ? 200 : 404 });
    });
    vi.stubGlobal("fetch", fetch);
    sessionStore.state = { loading: false, session: { access_token: "token", user: { id: "u1" } } as Session, secondFactor: "none" };
    installReadRoute();
    const w = mount();
    link("workers://place/drive");
    expect(w.place()).toEqual(["drive", null]);
    await vi.waitFor(() => expect(w.host.querySelector(".place .place-link")?.textContent).toContain("Quarterly report"));
    w.host.querySelector<HTMLButtonElement>(".place .place-link")!.click();
    expect(w.place()).toEqual(["drive-item", REPORT]);
    await vi.waitFor(() => expect(w.heading()).toBe("Quarterly report"));
    expect(w.host.querySelector(".drive-file")!.textContent).toContain("report.pdf");

    link(`workers://drive/document/${REPORT.slice(0, 35)}`);
    expect(w.place()).toEqual(["drive-item", REPORT]);
  });

  it("is read again when opened after a failed read or once its read is older than the refresh interval", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    let status = 503;
    const items = [{ id: "a", kind: "document", name: "Quarterly report" }];
    const fetch = vi.fn(async () => new Response(JSON.stringify(status === 200 ? { items } : {}), { status }));
    vi.stubGlobal("fetch", fetch);
    const w = mount();
    const openPlace = (name: string) => Array.from(w.host.querySelectorAll<HTMLButtonElement>(".places button")).find((b) => b.textContent!.includes(name))!.click();
    const names = () => Array.from(w.host.querySelectorAll(".place .place-link-name")).map((n) => n.textContent);

    openPlace("Drive");
    await vi.waitFor(() => expect(w.host.querySelector(".place [role=alert]")?.textContent).toContain("open it again"));
    // Drawn again for another reason, the failure stays and nothing is read.
    updateWorkspaceView({ workers: [] });
    expect(fetch).toHaveBeenCalledTimes(1);

    // The web app recovers, with an item added meanwhile; opening the drive again reads it.
    status = 200;
    items.push({ id: "b", kind: "sheet", name: "Budget" });
    openPlace("Drive");
    await vi.waitFor(() => expect(names()).toEqual(["Quarterly report", "Budget"]));
    expect(fetch).toHaveBeenCalledTimes(2);

    // Within the interval the read is still good.
    vi.setSystemTime(Date.now() + 59_000);
    openPlace("Home");
    openPlace("Drive");
    expect(fetch).toHaveBeenCalledTimes(2);

    // Past it, the list shown stays until the new read comes.
    vi.setSystemTime(Date.now() + 1_000);
    items.push({ id: "c", kind: "document", name: "Minutes" });
    openPlace("Home");
    openPlace("Drive");
    expect(names()).toEqual(["Quarterly report", "Budget"]);
    await vi.waitFor(() => expect(names()).toEqual(["Quarterly report", "Budget", "Minutes"]));
    expect(fetch).toHaveBeenCalledTimes(3);
  });
});
