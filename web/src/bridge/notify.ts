// Desktop notifications through the shell's notification commands.

import { invoke, isDesktopShell } from "./shell";
import { wellFormed } from "./text";

// Answers whether a notification was shown.
export async function notify(title: string, body: string): Promise<boolean> {
  if (!isDesktopShell()) return false;
  let granted = (await invoke("plugin:notification|is_permission_granted")) === true;
  if (!granted) granted = (await invoke("plugin:notification|request_permission")) === "granted";
  if (!granted) return false;
  await invoke("plugin:notification|notify", { options: { title, body: wellFormed(body) } });
  return true;
}
