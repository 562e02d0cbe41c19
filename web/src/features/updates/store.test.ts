import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent, UpdateHandle } from "../../bridge/updater";
import { isInstallingUpdate } from "../../state/local-backend/installing";
import { DownloadProgress, UpdateStore, type UpdateDeps } from "./store";

const update = (version = "5.10.0", raw: Record<string, unknown> = {}): UpdateHandle => ({
  rid: 1,
  version,
  currentVersion: "5.9.156",
  date: null,
  body: null,
  rawJson: raw,
});

function deps(change: Partial<UpdateDeps> = {}) {
  const toasts: unknown[][] = [];
  const base: UpdateDeps = {
    inShell: () => true,
    check: vi.fn(async () => update()),
    download: vi.fn(async (_u: UpdateHandle, onEvent: (e: DownloadEvent) => void) => {
      onEvent({ event: "Started", data: { contentLength: 1000 } });
      onEvent({ event: "Progress", data: { chunkLength: 500 } });
      onEvent({ event: "Progress", data: { chunkLength: 500 } });
      onEvent({ event: "Finished", data: null });
      return 9;
    }),
    install: vi.fn(async () => {}),
    restart: vi.fn(async () => {}),
    appVersion: async () => "5.9.156",
    stopLocalExecutor: vi.fn(async () => null),
    platform: () => "linux",
    toast: vi.fn((...args: unknown[]) => {
      toasts.push(args);
      return toasts.length;
    }),
    closeToast: vi.fn(),
  };
  return { deps: { ...base, ...change }, toasts };
}

describe("download progress", () => {
  it("reaches 50 and then 99, never 100", () => {
    const progress = new DownloadProgress();
    const seen = [
      progress.next({ event: "Started", data: { contentLength: 1000 } }),
      progress.next({ event: "Progress", data: { chunkLength: 500 } }),
      progress.next({ event: "Progress", data: { chunkLength: 500 } }),
      progress.next({ event: "Finished", data: null }),
    ];
    expect(seen).toEqual([0, 50, 99, undefined]);
  });

  it("shows no percent without a length", () => {
    const progress = new DownloadProgress();
    progress.next({ event: "Started", data: {} });
    expect(progress.next({ event: "Progress", data: { chunkLength: 10 } })).toBeUndefined();
  });
});

describe("UpdateStore", () => {
  let seen: string[];
  beforeEach(() => (seen = []));
  const record = (store: UpdateStore) =>
    store.subscribe((s) => seen.push(s.status.kind + ("percent" in s.status ? s.status.percent : "")));

  it("goes available, downloading with progress, ready, and restarts", async () => {
    const { deps: d } = deps();
    const store = new UpdateStore(d);
    record(store);
    await store.check(false);
    expect(store.state.status).toEqual({ kind: "available", version: "5.10.0" });
    await store.downloadAndInstall();
    expect(seen).toEqual(["idle", "available", "downloading0", "downloading50", "downloading99", "ready"]);
    expect(d.check).toHaveBeenCalledTimes(1);
    expect(d.install).toHaveBeenCalledWith(expect.objectContaining({ rid: 1 }), 9);
    expect(d.stopLocalExecutor).not.toHaveBeenCalled();
    await store.restart();
    expect(d.restart).toHaveBeenCalled();
  });

  it("stops the local backend first on windows and holds the installing flag meanwhile", async () => {
    const during: boolean[] = [];
    const { deps: d } = deps({
      platform: () => "windows",
      stopLocalExecutor: vi.fn(async () => during.push(isInstallingUpdate())),
      install: vi.fn(async () => void during.push(isInstallingUpdate())),
    });
    await new UpdateStore(d).downloadAndInstall();
    expect(during).toEqual([true, true]);
    expect(isInstallingUpdate()).toBe(false);
  });

  it("a failed install turns to error with the text, logs it, and clears the flag", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { deps: d } = deps({ install: vi.fn(async () => Promise.reject("signature mismatch")) });
    const store = new UpdateStore(d);
    store.dismiss();
    await store.downloadAndInstall();
    expect(store.state).toMatchObject({ status: { kind: "error", message: "signature mismatch" }, dismissed: false });
    expect(log).toHaveBeenCalledWith("[workers] update install failed:", "signature mismatch");
    log.mockRestore();
    expect(isInstallingUpdate()).toBe(false);
    // From error a check finds the update again.
    await store.check(false);
    expect(store.state.status.kind).toBe("available");
  });

  it("a failed download turns to error with the text and logs it", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { deps: d } = deps({ download: vi.fn(async () => Promise.reject(new Error("connection reset"))) });
    const store = new UpdateStore(d);
    await store.downloadAndInstall();
    expect(store.state.status).toEqual({ kind: "error", message: "connection reset" });
    expect(log).toHaveBeenCalledWith("[workers] update download failed:", "connection reset");
    expect(d.install).not.toHaveBeenCalled();
    log.mockRestore();
  });

  it("a download that finds no update returns to idle with the default policy", async () => {
    const { deps: d } = deps({ check: vi.fn(async () => undefined) });
    const store = new UpdateStore(d);
    await store.downloadAndInstall();
    expect(store.state).toMatchObject({ status: { kind: "idle" }, policy: { required: false, message: null } });
  });

  it("ignores a second download while one runs", async () => {
    let finish!: () => void;
    const { deps: d } = deps({ download: vi.fn(() => new Promise<number>((r) => (finish = () => r(3)))) });
    const store = new UpdateStore(d);
    const first = store.downloadAndInstall();
    await store.downloadAndInstall();
    await Promise.resolve();
    finish();
    await first;
    expect(d.download).toHaveBeenCalledTimes(1);
    expect(store.state.status.kind).toBe("ready");
  });

  it("a manual check while ready and dismissed shows the banner again and refreshes the policy without a toast", async () => {
    const { deps: d, toasts } = deps();
    const store = new UpdateStore(d);
    await store.downloadAndInstall();
    store.dismiss();
    d.check = vi.fn(async () => update("5.10.0", { min_version: "5.10" }));
    await store.check(true);
    expect(store.state).toMatchObject({ status: { kind: "ready" }, dismissed: false, policy: { required: true } });
    expect(toasts).toEqual([]);
  });

  it("a manual check without an update says so with the version", async () => {
    const { deps: d, toasts } = deps({ check: vi.fn(async () => undefined) });
    await new UpdateStore(d).check(true);
    expect(toasts).toEqual([
      ["loading", "Checking for updates…"],
      ["success", "Tavix is up to date", { id: 1, description: "Version 5.9.156" }],
    ]);
  });

  it("a failed manual check replaces the loading toast with the error; a quiet one only logs", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { deps: d, toasts } = deps({ check: vi.fn(async () => Promise.reject(new Error("offline"))) });
    const store = new UpdateStore(d);
    await store.check(false);
    expect(toasts).toEqual([]);
    await store.check(true);
    expect(toasts[1]).toEqual(["error", "Couldn’t check for updates", { id: 1, description: "offline" }]);
    expect(error).toHaveBeenCalledWith("[workers] update check failed:", "offline");
    error.mockRestore();
  });

  it("does nothing outside the shell", async () => {
    const { deps: d } = deps({ inShell: () => false });
    const store = new UpdateStore(d);
    store.start();
    await store.check(true);
    expect(d.check).not.toHaveBeenCalled();
  });
});
