// The page's door to the shell. The shell installs `window.__WORKERS__` into its own pages
// (top frame, app origin only); everything here goes through it, and does nothing without it.

export interface ShellIpc {
  readonly label: string;
  // Test builds only: the stand-in service addresses (see config/settings.ts).
  readonly testServices?: unknown;
  invoke(command: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
  listen(event: string, handler: (payload: unknown, event: string) => void): () => void;
  emit(event: string, payload?: unknown): Promise<null>;
  // A channel for a command's streamed results; passed as an argument it travels as {channel: id}.
  channel(handler: (message: unknown) => void): ShellChannel;
}

export interface ShellChannel {
  readonly id: string;
  // Takes what the shell still holds once the command has answered, then closes the channel.
  drained(): Promise<void>;
}

export type Unlisten = () => void;

const noop: Unlisten = () => {};

export function shellIpc(): ShellIpc | undefined {
  if (typeof window === "undefined") return undefined;
  return (window as unknown as { __WORKERS__?: ShellIpc }).__WORKERS__;
}

// True inside the shell. The shell publishes no global API object besides its IPC object,
// so one test says it.
export function isDesktopShell(): boolean {
  return shellIpc() !== undefined;
}

// The label of the window this page runs in, read from the IPC object (no command).
export function currentWindowLabel(): string | undefined {
  return shellIpc()?.label;
}

// Resolves to nothing outside the shell and sends nothing; inside, the invoke promise
// itself, so a rejection reaches the caller with the shell's text unchanged.
export function invoke<T = unknown>(
  command: string,
  args?: unknown,
  options?: { headers?: Record<string, string> },
): Promise<T | undefined> {
  const ipc = shellIpc();
  if (!ipc) return Promise.resolve(undefined);
  return ipc.invoke(command, args, options) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  const ipc = shellIpc();
  if (!ipc) return noop;
  return ipc.listen(event, (payload) => handler(payload as T));
}

// Reaches every window, this one included.
export function emit(event: string, payload?: unknown): Promise<void> {
  const ipc = shellIpc();
  if (!ipc) return Promise.resolve();
  return ipc.emit(event, payload).then(() => undefined);
}

// The system's default handler opens the URL; outside the shell a new browser tab does.
export function openExternally(url: string): Promise<void> {
  if (!isDesktopShell()) {
    window.open(url, "_blank", "noopener");
    return Promise.resolve();
  }
  return invoke("plugin:shell|open", { path: url }).then(() => undefined);
}

// ---- Shell operations whose commands the shell may not answer yet: each surfaces its error. ----

export interface UpdateHandle {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  // The feed as it came: the interface reads `min_version` and `message` from it.
  rawJson: Record<string, unknown>;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data: null };

// Resolves to nothing when there is no update (or outside the shell).
export async function checkForUpdate(): Promise<UpdateHandle | undefined> {
  const answer = await invoke<UpdateHandle | null>("plugin:updater|check", {});
  return answer ?? undefined;
}

// Progress arrives in order on a channel; the answer is a handle on the downloaded bytes.
// Every event has reached `onEvent` by the time the promise settles.
export async function downloadUpdate(
  update: UpdateHandle,
  onEvent: (event: DownloadEvent) => void,
): Promise<number | undefined> {
  const ipc = shellIpc();
  if (!ipc) return undefined;
  const channel = ipc.channel((message) => onEvent(message as DownloadEvent));
  try {
    return (await ipc.invoke("plugin:updater|download", { rid: update.rid, onEvent: channel })) as number;
  } finally {
    await channel.drained();
  }
}

// Verifies the downloaded bytes and swaps the installation; the restart comes separately.
export async function installUpdate(update: UpdateHandle, bytes: number): Promise<void> {
  await invoke("plugin:updater|install", { rid: update.rid, bytesRid: bytes });
}

export async function restartApp(): Promise<void> {
  await invoke("plugin:process|restart", {});
}

export type ContextMenuItem = { text: string; action: () => void } | { separator: true };

// Only one menu is open at a time: a new one drops the choices of the one before.
let closeMenu: Unlisten = noop;

// Pops a native menu at the pointer over this window; choosing an item runs its action here.
export async function showContextMenu(items: readonly ContextMenuItem[]): Promise<void> {
  const ipc = shellIpc();
  if (!ipc) return;
  closeMenu();
  const event = `workers://context-menu/${Date.now()}`;
  const entries = items.map((item, index) =>
    "separator" in item ? { separator: true } : { id: String(index), text: item.text },
  );
  const stop = ipc.listen(event, (payload) => {
    closeMenu();
    const item = items[Number(payload)];
    if (item && !("separator" in item)) item.action();
  });
  closeMenu = () => {
    stop();
    closeMenu = noop;
  };
  try {
    await ipc.invoke("plugin:menu|popup", { items: entries, event });
  } catch (error) {
    closeMenu();
    throw error;
  }
}
