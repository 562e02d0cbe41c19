// The desktop-API adapter: the shape the interface's shared features expect of any desktop
// host, answered by this shell.

import { kindOf, outsideDataError, shellString } from "../outside/outside-error";
import { invoke, shellIpc } from "./shell";
import { errorToast } from "./toast";

export const FILE_PICKER_FAILED = "The file picker could not open. Try again, or restart Tavix.";

export type PermissionStatus = "granted" | "denied" | "not-determined";

export interface DesktopAPI {
  readonly isDesktop: false;
  readonly isOtherDesktopShell: false;
  readonly isWorkersShell: true;
  getAppVersion(): Promise<string>;
  getPlatform(): Promise<string>;
  selectFolder(): Promise<string | null>;
  selectFiles(extensions?: string[]): Promise<string[] | null>;
  getPathForFile(file: unknown): string;
  getMediaPermissionStatus(): Promise<{ microphone: PermissionStatus; camera: PermissionStatus }>;
  requestMicrophonePermission(): Promise<{ ok: true } | { ok: false; error: string }>;
  revealInFinder(path: string): Promise<void>;
  openFile(path: string): Promise<void>;
  onTavixAuthComplete(callback: (payload: unknown) => void): () => void;
  onGmailAuthComplete(callback: (payload: unknown) => void): () => void;
}

const paths = (value: unknown, what: string): string[] => {
  if (!Array.isArray(value)) throw outsideDataError("shell", what, `expected a list of paths, got ${kindOf(value)}`);
  return value.map((item: unknown) => shellString(item, what));
};

async function picker<T>(command: string, read: (value: unknown, what: string) => T, args?: unknown): Promise<T | null> {
  try {
    const answer = await invoke(command, args);
    return answer === null || answer === undefined ? null : read(answer, `the answer to ${command}`);
  } catch {
    errorToast(FILE_PICKER_FAILED);
    return null;
  }
}

async function permissionOf(name: string): Promise<PermissionStatus> {
  try {
    if (!navigator.permissions?.query) return "not-determined";
    const state = (await navigator.permissions.query({ name } as unknown as PermissionDescriptor)).state;
    return state === "granted" || state === "denied" ? state : "not-determined";
  } catch {
    return "not-determined";
  }
}

const never = () => () => {};

const adapter: DesktopAPI = {
  isDesktop: false,
  isOtherDesktopShell: false,
  isWorkersShell: true,
  getAppVersion: () => invoke("get_app_version").then((value) => shellString(value, "the app version")),
  getPlatform: () => invoke("get_platform").then((value) => shellString(value, "the platform")),
  selectFolder: () => picker("pick_folder", shellString),
  selectFiles: (extensions?: string[]) => picker("pick_files", paths, { extensions: extensions ?? null }),
  getPathForFile: () => "",
  getMediaPermissionStatus: async () => ({
    microphone: await permissionOf("microphone"),
    camera: await permissionOf("camera"),
  }),
  requestMicrophonePermission: async () => {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      for (const track of stream.getTracks()) track.stop();
      return { ok: true };
    } catch (error) {
      const name = error instanceof Error || error instanceof DOMException ? error.name : "";
      return { ok: false, error: name || "Error" };
    }
  },
  revealInFinder: async (path: string) => {
    await invoke("reveal_path_in_finder", { path }).catch(() => undefined);
  },
  openFile: async (path: string) => {
    await invoke("open_path", { path }).catch(() => undefined);
  },
  onTavixAuthComplete: never,
  onGmailAuthComplete: never,
};

export function getDesktopAPI(): DesktopAPI | undefined {
  return shellIpc() ? adapter : undefined;
}
