// The update client of one window: it checks the feed, computes the policy, and (in the
// main window) downloads and installs.

import { desktopBridge } from "../../bridge/desktop-bridge";
import { platformName } from "../../bridge/platform";
import {
  checkForUpdate,
  downloadUpdate,
  installUpdate,
  restartApp,
  type DownloadEvent,
  type UpdateHandle,
} from "../../bridge/updater";
import { isDesktopShell } from "../../bridge/shell";
import { closeToast, toast } from "../../ui/toasts";
import { setInstallingUpdate } from "../../state/local-backend/installing";
import { DEFAULT_POLICY, samePolicy, updatePolicy, type UpdatePolicy } from "./policy";

export type UpdateStatus =
  | { kind: "idle" }
  | { kind: "available"; version: string }
  | { kind: "downloading"; percent: number }
  | { kind: "ready"; version: string }
  | { kind: "error"; message: string };

export interface UpdateSnapshot {
  status: UpdateStatus;
  dismissed: boolean;
  policy: UpdatePolicy;
}

export const UPDATE_TEXTS = {
  checking: "Checking for updates…",
  upToDate: "Tavix is up to date",
  checkFailed: "Couldn’t check for updates",
} as const;

export const CHECK_INTERVAL_MS = 1_800_000;

export interface UpdateDeps {
  inShell: () => boolean;
  check: () => Promise<UpdateHandle | undefined>;
  download: (update: UpdateHandle, onEvent: (event: DownloadEvent) => void) => Promise<number | undefined>;
  install: (update: UpdateHandle, bytes: number) => Promise<void>;
  restart: () => Promise<void>;
  appVersion: () => Promise<string | undefined>;
  stopLocalExecutor: () => Promise<unknown>;
  platform: () => string;
  toast: typeof toast;
  closeToast: typeof closeToast;
}

const shellDeps: UpdateDeps = {
  inShell: isDesktopShell,
  check: checkForUpdate,
  download: downloadUpdate,
  install: installUpdate,
  restart: restartApp,
  appVersion: () => desktopBridge.appVersion(),
  stopLocalExecutor: () => desktopBridge.stopLocalExecutor(),
  platform: () => platformName,
  toast,
  closeToast,
};

// The text of a failure as it was raised, which the store shows as it is: an error's message
// (for an answer that did not read, its sentence), a rejection's own text.
function textOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

// Turns the download's events into a percent that reaches 99 at most: 100 would claim the
// install is done.
export class DownloadProgress {
  private total = 0;
  private received = 0;

  // Answers the new percent, or undefined when the event does not move it.
  next(event: DownloadEvent): number | undefined {
    if (event.event === "Started") this.total = Number(event.data?.contentLength ?? 0) || 0;
    else if (event.event === "Progress") this.received += Number(event.data?.chunkLength ?? 0) || 0;
    else return undefined;
    if (this.total <= 0) return undefined;
    return Math.min(99, Math.round((this.received * 100) / this.total));
  }
}

export class UpdateStore {
  private snapshot: UpdateSnapshot = { status: { kind: "idle" }, dismissed: false, policy: DEFAULT_POLICY };
  private handle: UpdateHandle | undefined;
  private listeners = new Set<(snapshot: UpdateSnapshot) => void>();
  private timer: ReturnType<typeof setInterval> | undefined;

  constructor(private readonly deps: UpdateDeps = shellDeps) {}

  get state(): UpdateSnapshot {
    return this.snapshot;
  }

  subscribe(listener: (snapshot: UpdateSnapshot) => void): () => void {
    this.listeners.add(listener);
    listener(this.snapshot);
    return () => this.listeners.delete(listener);
  }

  start(): void {
    if (!this.deps.inShell() || this.timer) return;
    void this.check(false);
    this.timer = setInterval(() => void this.check(false), CHECK_INTERVAL_MS);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = undefined;
  }

  async check(manual: boolean): Promise<void> {
    if (!this.deps.inShell()) return;
    const kind = this.snapshot.status.kind;
    if (kind === "downloading" || kind === "ready") {
      if (manual) this.set({ dismissed: false });
      if (kind === "ready") {
        try {
          const update = await this.deps.check();
          this.setPolicy(update ? updatePolicy(update.rawJson, update.currentVersion) : DEFAULT_POLICY);
        } catch (error) {
          console.error("[workers] update check failed:", textOf(error));
        }
      }
      return;
    }
    const loading = manual ? this.deps.toast("loading", UPDATE_TEXTS.checking) : undefined;
    try {
      const update = await this.deps.check();
      if (update) {
        this.handle = update;
        this.setPolicy(updatePolicy(update.rawJson, update.currentVersion));
        // A download may have started while the check ran.
        const now = this.snapshot.status.kind as UpdateStatus["kind"];
        const busy = now === "downloading" || now === "ready";
        this.set({ status: busy ? this.snapshot.status : { kind: "available", version: update.version }, dismissed: false });
        if (loading !== undefined) this.deps.closeToast(loading);
        return;
      }
      this.setPolicy(DEFAULT_POLICY);
      if (manual) {
        this.handle = undefined;
        const version = await this.deps.appVersion().catch(() => "");
        this.deps.toast("success", UPDATE_TEXTS.upToDate, { id: loading, description: version ? `Version ${version}` : undefined });
      }
    } catch (error) {
      console.error("[workers] update check failed:", textOf(error));
      if (manual) this.deps.toast("error", UPDATE_TEXTS.checkFailed, { id: loading, description: textOf(error) });
    }
  }

  async downloadAndInstall(): Promise<void> {
    const kind = this.snapshot.status.kind;
    if (kind === "downloading" || kind === "ready") return;
    this.set({ status: { kind: "downloading", percent: 0 } });
    let step = "download";
    try {
      const update = this.handle ?? (await this.deps.check());
      if (!update) {
        this.handle = undefined;
        this.set({ status: { kind: "idle" }, policy: DEFAULT_POLICY });
        return;
      }
      const progress = new DownloadProgress();
      const bytes = await this.deps.download(update, (event) => {
        const percent = progress.next(event);
        const status = this.snapshot.status;
        if (percent !== undefined && status.kind === "downloading" && status.percent !== percent) {
          this.set({ status: { kind: "downloading", percent } });
        }
      });
      if (bytes === undefined) throw new Error("The update could not be downloaded.");
      step = "install";
      setInstallingUpdate(true);
      try {
        if (this.deps.platform() === "windows") await this.deps.stopLocalExecutor();
        await this.deps.install(update, bytes);
      } finally {
        setInstallingUpdate(false);
      }
      this.handle = undefined;
      this.set({ status: { kind: "ready", version: update.version }, dismissed: false });
    } catch (error) {
      console.error(`[workers] update ${step} failed:`, textOf(error));
      this.handle = undefined;
      this.set({ status: { kind: "error", message: textOf(error) }, dismissed: false });
    }
  }

  restart(): Promise<void> {
    return this.deps.restart();
  }

  dismiss(): void {
    this.set({ dismissed: true });
  }

  private setPolicy(policy: UpdatePolicy): void {
    if (!samePolicy(policy, this.snapshot.policy)) this.set({ policy });
  }

  private set(change: Partial<UpdateSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of [...this.listeners]) listener(this.snapshot);
  }
}

let shared: UpdateStore | undefined;

export function updateStore(): UpdateStore {
  shared ??= new UpdateStore();
  return shared;
}
