// Sign-out in the main window tells the backend to drop the session it holds.

import { localFetch, tokenForBackend } from "./client";

export async function disconnectBackend(): Promise<void> {
  try {
    // No token while anything but our own backend holds the port: nothing is sent then.
    const token = await tokenForBackend();
    if (!token) return;
    await localFetch("/api/tavix/disconnect", { method: "POST", timeoutMs: 5_000 });
  } catch {
    // The backend may be gone already; nothing to undo.
  }
}
