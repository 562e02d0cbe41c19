// Stored files: fetched from their storage address and saved through the shell.

import { desktopBridge } from "../../bridge/desktop-bridge";
import { fileManagerName } from "../../bridge/platform";
import { errorToast, toast } from "../../ui/toasts";
import { textOf } from "../../ui/failure";

export interface StoredFile {
  url: string;
  name?: string | null;
}

export async function downloadStoredFile(file: StoredFile, mode: "open" | "download", fetcher: typeof fetch = fetch): Promise<void> {
  try {
    const response = await fetcher(file.url);
    if (!response.ok) throw new Error(`Download failed (${response.status})`);
    const bytes = await response.arrayBuffer();
    const path = await desktopBridge.saveDownload(file.name || "download", bytes);
    if (!path) throw new Error("Downloads need the desktop app");
    if (mode === "open") {
      await desktopBridge.openPath(path);
      return;
    }
    toast("success", "Saved to Downloads", {
      action: {
        label: `Show in ${fileManagerName}`,
        run: () => void desktopBridge.revealPath(path).catch((error) => errorToast(textOf(error))),
      },
    });
  } catch (error) {
    errorToast(textOf(error));
  }
}
