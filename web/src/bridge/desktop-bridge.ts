// The interface's calls into the program. Outside the shell every operation resolves to
// nothing and sends nothing; callers read an empty answer as "not available here".

import { invoke, openExternally } from "./shell";
import { wellFormed } from "./text";
import { fieldOf, kindOf, outsideDataError, shellNumber, shellOneOf, shellString } from "../outside/outside-error";

export type ExecutorStatus = "running" | "starting" | "stopped" | "foreign";
export type WakeWordMenuState = "off" | "on" | "paused";

export interface ShowMainTarget {
  workerId?: string | null;
  channelId?: string | null;
  place?: string | null;
}

// Each key the target has is sent as is; a key it lacks is sent as null.
export function showMainArgs(target?: ShowMainTarget): {
  workerId: string | null;
  channelId: string | null;
  place: string | null;
} {
  const pick = (key: keyof ShowMainTarget) =>
    target !== undefined && Object.prototype.hasOwnProperty.call(target, key) ? (target[key] ?? null) : null;
  return { workerId: pick("workerId"), channelId: pick("channelId"), place: pick("place") };
}

// A count of zero or less clears the badge.
export function badgeCountArgs(n: number): { count: number | null } {
  return { count: n > 0 ? n : null };
}

// The file name travels in a header, percent-encoded as UTF-8. A lone surrogate has no
// UTF-8 form (encodeURIComponent would throw), so it becomes U+FFFD first.
export function fileNameHeader(name: string): string {
  return encodeURIComponent(wellFormed(name));
}

const EXECUTOR_STATUSES: readonly ExecutorStatus[] = ["running", "starting", "stopped", "foreign"];

// Outside the shell every call resolves to nothing; inside, the answer is read here, so a
// caller sees a value of its type or an OutsideDataError (hand-checked: this module is in
// the entry chunk, which the schema library stays out of).
function answer<T>(command: string, read: (value: unknown, what: string) => T, args?: unknown, options?: { headers?: Record<string, string> }) {
  return invoke(command, args, options).then((value) => (value === undefined ? undefined : read(value, `the answer to ${command}`)));
}

const port = (value: unknown, what: string) => shellNumber(value, what);
const status = (value: unknown, what: string) => shellOneOf(value, EXECUTOR_STATUSES, what);
const preview = (value: unknown, what: string): LinkPreview | null => {
  if (value === null) return null;
  const text = (key: string): string | null => {
    const item = fieldOf(value, key);
    if (item === null || typeof item === "string") return item;
    throw outsideDataError("shell", what, `${key}: expected a string or null, got ${kindOf(item)}`);
  };
  return { domain: shellString(fieldOf(value, "domain"), `${what} (domain)`), title: text("title"), description: text("description"), image: text("image") };
};

export const desktopBridge = {
  startOAuthListener: () => answer("start_oauth_listener", port),
  startLocalExecutor: () => answer("start_local_executor", port),
  localExecutorStatus: () => answer("local_executor_status", status),
  localExecutorToken: () => answer("local_executor_token", shellString),
  appVersion: () => answer("get_app_version", shellString),
  stopLocalExecutor: () => invoke("stop_local_executor"),
  hidePalette: () => invoke("hide_palette"),
  startFloatingDrag: () => invoke("start_floating_drag"),
  showMain: (target?: ShowMainTarget) => invoke("show_main_window", showMainArgs(target)),
  showFloatingSettings: () => invoke("show_floating_settings"),
  setBadgeCount: (n: number) => invoke("set_badge_count", badgeCountArgs(n)),
  clearStorage: () => invoke("clear_webview_storage"),
  // Answers the path the file was saved under.
  saveDownload: (name: string, bytes: ArrayBuffer | Uint8Array | Blob) =>
    answer("save_download", shellString, bytes, { headers: { "x-file-name": fileNameHeader(name) } }),
  linkPreview: (url: string) => answer("link_preview", preview, { url }),
  setWakeWordMenu: (state: WakeWordMenuState) => invoke("set_wake_word_menu", { state }),
  setKeepAwakeMenu: (held: boolean | null) => invoke("set_keep_awake_menu", { held }),
  openPath: (path: string) => invoke("open_path", { path }),
  revealPath: (path: string) => invoke("reveal_path_in_finder", { path }),
  openExternal: (url: string) => openExternally(url),
};

// The shell's preview record, keys in its order.
export interface LinkPreview {
  domain: string;
  title: string | null;
  description: string | null;
  image: string | null;
}
