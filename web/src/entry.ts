// The entry module: it runs first in every window, stays small (no UI framework), paints
// the launch screen at once in the main window, and loads the interface's main chunk last.
// Everything exported here is shared by every chunk.

import "./styles.css";
import { readSettings, settings, withStandIns } from "./config/settings";
import { resolvePublishableKey } from "./config/publishable-key";
import { crashTags, keyTags } from "./crash/tags";
import { startCrashReporting, type CrashReporting } from "./crash/reporting";
import { applyScheme, followScheme } from "./theme";
import { startLaunchScreen } from "./lib/launch";
import { attachLaunchScreen, launchReady } from "./launch-ready";
import { installDragRegions } from "./bridge/drag-region";
import { windowRole } from "./window-role";
import { shellIpc } from "./bridge/shell";
import { loadInterface } from "./load-interface";

export { desktopBridge } from "./bridge/desktop-bridge";
export { isDesktopShell } from "./bridge/shell";
export { windowRole, windowLabel, isConversationSurface } from "./window-role";
export { platformName, computerName, fileManagerName } from "./bridge/platform";
export { onDeepLink } from "./bridge/deep-links";
export { notify } from "./bridge/notify";
export * from "./bridge/events";
export { settings } from "./config/settings";
export { launchReady } from "./launch-ready";

declare const __APP_VERSION__: string;
const APP_VERSION = __APP_VERSION__;
const RELEASE = `v${APP_VERSION}`;

async function start(): Promise<void> {
  const env = import.meta.env;
  const role = windowRole();

  // 1. Crash reporting first; the SDK loads beside the start-up rather than ahead of it.
  let crash: CrashReporting | undefined;
  const crashReady = startCrashReporting({
    dsn: String(env.VITE_CRASH_REPORT_DSN ?? ""),
    release: RELEASE,
    tags: crashTags(
      { appVersion: APP_VERSION, buildSha: String(env.VITE_BUILD_SHA || "unknown") },
      { apiBaseUrl: String(env.VITE_API_BASE_URL ?? ""), authServiceUrl: String(env.VITE_AUTH_SERVICE_URL ?? "") },
      String(env.VITE_AUTH_PUBLISHABLE_KEY ?? ""),
    ),
  })
    .then((client) => (crash = client))
    .catch((error: unknown) => console.error("[workers] crash reporting did not start:", error));

  // 2. The build settings; a missing one is a broken build, not something to run around.
  Object.assign(settings, readSettings(withStandIns(env, shellIpc()?.testServices)));

  // 3. Colour scheme (kept in step with the other windows' choices from here on), web fonts,
  // and the launch screen of the main window.
  const scheme = applyScheme();
  followScheme();
  addWebFonts(String(env.VITE_WEB_FONT_STYLESHEET_HOST ?? ""));
  installDragRegions();
  if (role === "main") attachLaunchScreen(startLaunchScreen({ scheme }));

  // 4. The publishable key the web app currently hands out (bounded to 3,000 ms).
  settings.publishableKey = await resolvePublishableKey({
    builtInKey: settings.publishableKey,
    webAppUrl: settings.webAppUrl,
    authServiceUrl: settings.authServiceUrl,
  });
  void crashReady.then(() => crash?.setTags(keyTags(settings.publishableKey)));

  // 5. The interface itself.
  await loadInterface(() => import("./main"), (error) => crash?.capture(error));
}

function addWebFonts(host: string): void {
  if (!/^[A-Za-z0-9.-]+$/.test(host)) return;
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.href = `https://${host}/css2?family=Inter:wght@400;500;600;700&display=swap`;
  document.head.append(link);
}

start().catch((error: unknown) => {
  console.error("[workers] start-up stopped:", error);
  const root = document.getElementById("root");
  if (root) {
    const line = document.createElement("p");
    line.className = "page-message";
    line.setAttribute("role", "alert");
    line.textContent = error instanceof Error ? error.message : String(error);
    root.replaceChildren(line);
  }
  launchReady();
});
