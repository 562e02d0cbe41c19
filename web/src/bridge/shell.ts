// The page's door to the shell. The shell installs `window.__WORKERS__` into its own pages
// (top frame, app origin only); everything here goes through it, and does nothing without it.

export interface ShellIpc {
  readonly label: string;
  // Test builds only: the stand-in service addresses (see config/settings.ts).
  readonly testServices?: unknown;
  invoke(command: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
  // A promise the handler returns is waited for where the program waits for the page (its exit).
  listen(event: string, handler: (payload: unknown, event: string) => void | Promise<void>): () => void;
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
// itself, so a rejection reaches the caller with the shell's text unchanged. The answer is
// outside data: the caller reads it (outside/outside-error.ts, outside/read.ts) before using it.
export function invoke(command: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown> {
  const ipc = shellIpc();
  if (!ipc) return Promise.resolve(undefined);
  return ipc.invoke(command, args, options);
}

export function listen(event: string, handler: (payload: unknown) => void | Promise<void>): Unlisten {
  const ipc = shellIpc();
  if (!ipc) return noop;
  return ipc.listen(event, (payload) => handler(payload));
}

// An event whose payload is read first: one that does not read is dropped (its reader logs
// why), so a handler only ever sees a value of its own shape.
export function listenRead<T>(event: string, read: (payload: unknown) => T, handler: (value: T) => void): Unlisten {
  return listen(event, (payload) => {
    let value: T;
    try {
      value = read(payload);
    } catch {
      return;
    }
    handler(value);
  });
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
