// The interface's calls into the program. Outside the shell every operation resolves to
// nothing and sends nothing; callers read an empty answer as "not available here".

import { invoke, openExternally } from "./shell";
import { wellFormed } from "./text";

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

export const desktopBridge = {
  startOAuthListener: () => invoke<number>("start_oauth_listener"),
  startLocalExecutor: () => invoke<number>("start_local_executor"),
  localExecutorStatus: () => invoke<ExecutorStatus>("local_executor_status"),
  localExecutorToken: () => invoke<string>("local_executor_token"),
  appVersion: () => invoke<string>("get_app_version"),
  stopLocalExecutor: () => invoke<null>("stop_local_executor"),
  hidePalette: () => invoke<null>("hide_palette"),
  startFloatingDrag: () => invoke<null>("start_floating_drag"),
  showMain: (target?: ShowMainTarget) => invoke<null>("show_main_window", showMainArgs(target)),
  showFloatingSettings: () => invoke<null>("show_floating_settings"),
  setBadgeCount: (n: number) => invoke<null>("set_badge_count", badgeCountArgs(n)),
  clearStorage: () => invoke<null>("clear_webview_storage"),
  // Answers the path the file was saved under.
  saveDownload: (name: string, bytes: ArrayBuffer | Uint8Array | Blob) =>
    invoke<string>("save_download", bytes, { headers: { "x-file-name": fileNameHeader(name) } }),
  linkPreview: (url: string) => invoke<LinkPreview | null>("link_preview", { url }),
  setWakeWordMenu: (state: WakeWordMenuState) => invoke<null>("set_wake_word_menu", { state }),
  setKeepAwakeMenu: (held: boolean | null) => invoke<null>("set_keep_awake_menu", { held }),
  openPath: (path: string) => invoke<null>("open_path", { path }),
  revealPath: (path: string) => invoke<null>("reveal_path_in_finder", { path }),
  openExternal: (url: string) => openExternally(url),
};

// The shell's preview record, keys in its order.
export interface LinkPreview {
  domain: string;
  title: string | null;
  description: string | null;
  image: string | null;
}
