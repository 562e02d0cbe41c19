// The main window's update banner and the page that stands in for the whole window while
// the running version is no longer supported.

import { openExternally } from "../bridge/shell";
import { settings } from "../config/settings";
import type { UpdateSnapshot, UpdateStore } from "./store";

export const UPDATE_VIEW_TEXTS = {
  availableTitle: "Update available",
  downloadingTitle: "Downloading update…",
  readyText: "Restart to finish the update.",
  errorTitle: "Update failed",
  update: "Update",
  later: "Later",
  hide: "Hide",
  restart: "Restart",
  retry: "Retry",
  progress: "Download progress",
  requiredTitle: "Update Tavix to continue",
  requiredText: "This version of Tavix is no longer supported. Install the update to keep working.",
  restartToFinish: "Restart to finish",
  tryAgain: "Try again",
  installer: "Download the installer",
} as const;

// The product's download page is on the makers' own site, beside the web app.
export function downloadPageUrl(webAppUrl: string = settings.webAppUrl): string {
  try {
    const url = new URL(webAppUrl);
    url.hostname = url.hostname.replace(/^app\./, "");
    return `${url.origin}/download`;
  } catch {
    return "";
  }
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function action(text: string, run: () => void, secondary = false): HTMLButtonElement {
  const button = element("button", secondary ? "secondary" : "", text);
  button.type = "button";
  button.addEventListener("click", run);
  return button;
}

function progressBar(percent: number): HTMLProgressElement {
  const bar = element("progress", "update-progress");
  bar.max = 100;
  bar.value = percent;
  bar.setAttribute("aria-label", UPDATE_VIEW_TEXTS.progress);
  return bar;
}

// Answers null when the banner has nothing to show.
export function updateBanner(snapshot: UpdateSnapshot, store: UpdateStore): HTMLElement | null {
  const { status, dismissed, policy } = snapshot;
  if (status.kind === "idle" || dismissed) return null;
  const T = UPDATE_VIEW_TEXTS;
  const box = element("aside", "update-banner");
  box.setAttribute("role", "status");
  const text = element("div", "update-banner-text");
  const buttons = element("div", "update-banner-actions");
  const later = () => action(T.later, () => store.dismiss(), true);
  switch (status.kind) {
    case "available":
      text.append(element("strong", "", T.availableTitle), element("p", "", policy.message ?? `Tavix ${status.version} is ready to download.`));
      buttons.append(action(T.update, () => void store.downloadAndInstall()), later());
      break;
    case "downloading":
      text.append(element("strong", "", T.downloadingTitle), element("p", "", `${status.percent}%`), progressBar(status.percent));
      buttons.append(action(T.hide, () => store.dismiss(), true));
      break;
    case "ready":
      text.append(element("strong", "", `Tavix ${status.version} is ready`), element("p", "", T.readyText));
      buttons.append(action(T.restart, () => void store.restart()), later());
      break;
    case "error":
      text.append(element("strong", "", T.errorTitle), element("p", "", status.message));
      buttons.append(action(T.retry, () => void store.check(false)), later());
      break;
  }
  box.append(text, buttons);
  return box;
}

export function requiredUpdatePage(snapshot: UpdateSnapshot, store: UpdateStore): HTMLElement {
  const T = UPDATE_VIEW_TEXTS;
  const { status, policy } = snapshot;
  const page = element("main", "page-message required-update");
  page.append(element("h1", "", T.requiredTitle), element("p", "", policy.message ?? T.requiredText));
  let primary: HTMLButtonElement;
  if (status.kind === "ready") primary = action(T.restartToFinish, () => void store.restart());
  else if (status.kind === "downloading") {
    primary = action(`Downloading… ${status.percent}%`, () => {});
    primary.disabled = true;
  } else if (status.kind === "error") primary = action(T.tryAgain, () => void store.downloadAndInstall());
  else primary = action(T.update, () => void store.downloadAndInstall());
  page.append(primary);
  if (status.kind === "downloading") page.append(progressBar(status.percent));
  if (status.kind === "error") {
    const error = element("p", "update-error", status.message);
    error.setAttribute("role", "alert");
    const url = downloadPageUrl();
    page.append(error);
    if (url) page.append(action(T.installer, () => void openExternally(url).catch(() => undefined), true));
  }
  return page;
}
