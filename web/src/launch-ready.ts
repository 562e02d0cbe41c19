// Lets the interface release the launch screen without knowing whether one is showing.

import type { LaunchScreen } from "./lib/launch";

let screen: LaunchScreen | undefined;
let signalled = false;

export function attachLaunchScreen(next: LaunchScreen): void {
  screen = next;
  if (signalled) next.ready();
}

// Any window may call it, at any time; the first call counts.
export function launchReady(): void {
  if (signalled) return;
  signalled = true;
  screen?.ready();
}
