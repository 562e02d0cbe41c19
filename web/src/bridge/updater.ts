// The shell's updater: check, download with progress on a channel, install, restart. Every
// answer and progress event is read against its schema before the update store sees it.

import * as v from "valibot";
import { readOutside } from "../outside/read";
import { invoke, shellIpc } from "./shell";

const UPDATE = v.object({
  rid: v.pipe(v.number(), v.safeInteger()),
  version: v.string(),
  currentVersion: v.string(),
  date: v.nullable(v.string()),
  body: v.nullable(v.string()),
  // The feed as it came: the interface reads `min_version` and `message` from it.
  rawJson: v.record(v.string(), v.unknown()),
});

export type UpdateHandle = v.InferOutput<typeof UPDATE>;

const DOWNLOAD_EVENT = v.variant("event", [
  v.object({ event: v.literal("Started"), data: v.object({ contentLength: v.optional(v.number()) }) }),
  v.object({ event: v.literal("Progress"), data: v.object({ chunkLength: v.number() }) }),
  v.object({ event: v.literal("Finished"), data: v.null() }),
]);

export type DownloadEvent = v.InferOutput<typeof DOWNLOAD_EVENT>;

const BYTES_HANDLE = v.pipe(v.number(), v.safeInteger());

// Resolves to nothing when there is no update (or outside the shell).
export async function checkForUpdate(): Promise<UpdateHandle | undefined> {
  const answer = await invoke("plugin:updater|check", {});
  return answer === null || answer === undefined ? undefined : readOutside("shell", "the update check", UPDATE, answer);
}

// Progress arrives in order on a channel; the answer is a handle on the downloaded bytes.
// Every event has reached `onEvent` by the time the promise settles. A progress event that
// does not read fails the download rather than show a wrong figure.
export async function downloadUpdate(
  update: UpdateHandle,
  onEvent: (event: DownloadEvent) => void,
): Promise<number | undefined> {
  const ipc = shellIpc();
  if (!ipc) return undefined;
  let unreadable: Error | undefined;
  const channel = ipc.channel((message) => {
    if (unreadable !== undefined) return;
    try {
      onEvent(readOutside("shell", "an update download event", DOWNLOAD_EVENT, message));
    } catch (error) {
      unreadable = error instanceof Error ? error : new Error(String(error));
    }
  });
  let bytes: unknown;
  try {
    bytes = await ipc.invoke("plugin:updater|download", { rid: update.rid, onEvent: channel });
  } finally {
    await channel.drained();
  }
  if (unreadable !== undefined) throw unreadable;
  return readOutside("shell", "the downloaded update", BYTES_HANDLE, bytes);
}

// The updater refuses for good to replace a copy that a system package installed (the user
// cannot write it) or that `make install` did not lay out; no retry changes that. Its texts
// say which.
export type SelfUpdateRefusal = "system-package" | "not-installed";

export function selfUpdateRefusal(text: string): SelfUpdateRefusal | null {
  if (text.includes("the system's package manager updates it")) return "system-package";
  if (text.includes("so it cannot update itself")) return "not-installed";
  return null;
}

// Verifies the downloaded bytes and swaps the installation; the restart comes separately.
export async function installUpdate(update: UpdateHandle, bytes: number): Promise<void> {
  await invoke("plugin:updater|install", { rid: update.rid, bytesRid: bytes });
}

export async function restartApp(): Promise<void> {
  await invoke("plugin:process|restart", {});
}
