// What the workspace shows of the drive: the last read of the place shown (the list, or one
// item), kept while the user moves about, and read again when the user opens that place once
// more after a failed read or once the read is older than the workspace's refresh interval.
// A list read again stays shown until the new one comes.

import { technicalText } from "../../outside/outside-error";
import { WORKSPACE_REFRESH_MS } from "../../state/workspace/feed";

export type DriveRead<T> = { state: "loading"; value?: T } | { state: "ready"; value: T } | { state: "failed"; error: string };

interface Entry<T> {
  key: string;
  read: DriveRead<T>;
  // When the last read ended; undefined while one is in flight.
  readAt?: number;
}

export class DriveReads<T> {
  private entry: Entry<T> | undefined;

  constructor(private readonly changed: () => void) {}

  // The read to show for the place `key`. `opened` says the user has just opened it, which
  // reads a failed or old read again; a place shown for another reason keeps what it has.
  show(key: string, load: () => Promise<T>, opened: boolean): DriveRead<T> {
    const entry = this.entry;
    if (entry?.key === key && !(opened && this.spent(entry))) return entry.read;
    const value = entry?.key === key && entry.read.state === "ready" ? entry.read.value : undefined;
    const mine: Entry<T> = { key, read: value === undefined ? { state: "loading" } : { state: "loading", value } };
    this.entry = mine;
    load().then(
      (next) => this.settle(mine, { state: "ready", value: next }),
      (error: unknown) => {
        console.warn("[workers] drive not loaded:", error);
        this.settle(mine, { state: "failed", error: technicalText(error) });
      },
    );
    return mine.read;
  }

  // Forgets what was read: another workspace, or every query reloaded.
  forget(): void {
    this.entry = undefined;
  }

  private spent(entry: Entry<T>): boolean {
    if (entry.readAt === undefined) return false;
    return entry.read.state === "failed" || Date.now() - entry.readAt >= WORKSPACE_REFRESH_MS;
  }

  private settle(mine: Entry<T>, read: DriveRead<T>): void {
    if (this.entry !== mine) return;
    this.entry = { key: mine.key, read, readAt: Date.now() };
    this.changed();
  }
}
