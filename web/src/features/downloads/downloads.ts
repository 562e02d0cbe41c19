// Stored files: fetched from their storage address and saved through the shell.

import { desktopBridge } from "../../bridge/desktop-bridge";
import { fileManagerName } from "../../bridge/platform";
import { errorToast, toast, type ToastOptions } from "../../ui/toasts";
import { technicalText } from "../../outside/outside-error";

export interface StoredFile {
  url: string;
  name?: string | null;
}

const T = {
  failed: "Download failed",
  outside: "Downloads need the desktop app",
  saved: "Saved to Downloads",
  notSaved: "Couldn’t save the file to Downloads",
  notOpened: "Couldn’t open the file",
  notShown: `Couldn’t show the file in ${fileManagerName}`,
  show: `Show in ${fileManagerName}`,
} as const;

// The shell's and the engine's refusals say what failed in their own terms: the user reads
// what it means for them, and that text is one click away.
const failed = (title: string, action?: ToastOptions["action"]) => (error: unknown) => {
  console.error("[workers] download:", technicalText(error));
  errorToast(title, { detail: technicalText(error), action });
};

const showAction = (path: string) => ({
  label: T.show,
  run: () => void desktopBridge.revealPath(path).catch(failed(T.notShown)),
});

export async function downloadStoredFile(file: StoredFile, mode: "open" | "download", fetcher: typeof fetch = fetch): Promise<void> {
  let bytes: ArrayBuffer;
  try {
    const response = await fetcher(file.url);
    if (!response.ok) {
      errorToast(`${T.failed} (${response.status})`);
      return;
    }
    bytes = await response.arrayBuffer();
  } catch (error) {
    failed(T.failed)(error);
    return;
  }
  await saveAndShow(file.name || "download", bytes, mode);
}

// Text the interface holds (a message too long to show whole) as a file in Downloads, opened
// with the program the desktop opens text files with.
export async function openTextAsFile(name: string, text: string): Promise<void> {
  await saveAndShow(name, new TextEncoder().encode(text), "open");
}

async function saveAndShow(name: string, bytes: ArrayBuffer | Uint8Array, mode: "open" | "download"): Promise<void> {
  let path: string | null | undefined;
  try {
    path = await desktopBridge.saveDownload(name, bytes);
  } catch (error) {
    failed(T.notSaved)(error);
    return;
  }
  if (!path) {
    errorToast(T.outside);
    return;
  }
  if (mode === "download") {
    toast("success", T.saved, { action: showAction(path) });
    return;
  }
  // The file is saved even when no program opens it: the user can still find it.
  await desktopBridge.openPath(path).catch(failed(T.notOpened, showAction(path)));
}
