// The main window's update banner and the page that stands in for the whole window while
// the running version is no longer supported.

import { html, nothing, type TemplateResult } from "lit-html";
import { ref } from "lit-html/directives/ref.js";
import { openExternally } from "../../bridge/shell";
import { selfUpdateRefusal, type SelfUpdateRefusal } from "../../bridge/updater";
import { settings } from "../../config/settings";
import { failureDetail } from "../../ui/failure";
import type { UpdateSnapshot, UpdateStore } from "./store";

export const UPDATE_VIEW_TEXTS = {
  availableTitle: "Update available",
  downloadingTitle: "Downloading update…",
  readyText: "Restart to finish the update.",
  errorTitle: "Update failed",
  errorText: "Tavix couldn’t download or install the update. Try again in a moment.",
  requiredErrorText: "Tavix couldn’t download or install the update. Try again, or download the installer.",
  systemPackageText: "Your system installed this copy of Tavix. Update it with your system’s package manager.",
  notInstalledText: "This copy of Tavix can’t update itself. Download the installer to get the new version.",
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
function downloadPageUrl(webAppUrl: string = settings.webAppUrl): string {
  try {
    const url = new URL(webAppUrl);
    url.hostname = url.hostname.replace(/^app\./, "");
    return `${url.origin}/download`;
  } catch {
    return "";
  }
}

const T = UPDATE_VIEW_TEXTS;

// What the user can do instead when this copy cannot replace itself.
const INSTEAD: Record<SelfUpdateRefusal, string> = {
  "system-package": T.systemPackageText,
  "not-installed": T.notInstalledText,
};

const button = (text: string, run: () => void, secondary = false, disabled = false) =>
  html`<button type="button" class=${secondary ? "secondary" : ""} ?disabled=${disabled} @click=${run}>${text}</button>`;

const installerButton = (url: string) =>
  url ? button(T.installer, () => void openExternally(url).catch(() => undefined), true) : nothing;

const progressBar = (percent: number) =>
  html`<progress class="update-progress" max="100" .value=${percent} aria-label=${T.progress}></progress>`;

// The banner's height, for a place that fills the window's height below it (the assistant):
// a failure with its details open is several lines taller than the other states.
const BANNER_HEIGHT_PROPERTY = "--update-banner-height";
let bannerSize: ResizeObserver | undefined;
const publishHeight = ref((element) => {
  bannerSize?.disconnect();
  bannerSize = undefined;
  const style = document.documentElement.style;
  if (!(element instanceof HTMLElement) || typeof ResizeObserver === "undefined") {
    style.removeProperty(BANNER_HEIGHT_PROPERTY);
    return;
  }
  bannerSize = new ResizeObserver(() => style.setProperty(BANNER_HEIGHT_PROPERTY, `${element.offsetHeight}px`));
  bannerSize.observe(element);
});

// Nothing while the banner has nothing to show.
export function updateBanner(snapshot: UpdateSnapshot, store: UpdateStore): TemplateResult | typeof nothing {
  const { status, dismissed, policy } = snapshot;
  if (status.kind === "idle" || dismissed) return nothing;
  const later = button(T.later, () => store.dismiss(), true);
  let text: TemplateResult;
  let actions: TemplateResult;
  switch (status.kind) {
    case "available":
      text = html`<strong>${T.availableTitle}</strong><p>${policy.message ?? `Tavix ${status.version} is ready to download.`}</p>`;
      actions = html`${button(T.update, () => void store.downloadAndInstall())}${later}`;
      break;
    case "downloading":
      text = html`<strong>${T.downloadingTitle}</strong><p>${status.percent}%</p>${progressBar(status.percent)}`;
      actions = button(T.hide, () => store.dismiss(), true);
      break;
    case "ready":
      text = html`<strong>Tavix ${status.version} is ready</strong><p>${T.readyText}</p>`;
      actions = html`${button(T.restart, () => void store.restart())}${later}`;
      break;
    case "error": {
      // No retry helps a copy that cannot replace itself; the installer does, unless the
      // system's packages own the copy.
      const refusal = selfUpdateRefusal(status.message);
      text = html`<strong>${T.errorTitle}</strong>
        <p>${refusal ? INSTEAD[refusal] : T.errorText}</p>
        ${failureDetail(status.message)}`;
      const next =
        refusal === null
          ? button(T.retry, () => void store.check(false))
          : refusal === "not-installed"
            ? installerButton(downloadPageUrl())
            : nothing;
      actions = html`${next}${later}`;
      break;
    }
  }
  return html`<aside class="update-banner" role="status" ${publishHeight}>
    <div class="update-banner-text">${text}</div>
    <div class="update-banner-actions">${actions}</div>
  </aside>`;
}

export function requiredUpdatePage(snapshot: UpdateSnapshot, store: UpdateStore): TemplateResult {
  const { status, policy } = snapshot;
  const url = status.kind === "error" ? downloadPageUrl() : "";
  const refusal = status.kind === "error" ? selfUpdateRefusal(status.message) : null;
  const primary =
    status.kind === "ready"
      ? button(T.restartToFinish, () => void store.restart())
      : status.kind === "downloading"
        ? button(`Downloading… ${status.percent}%`, () => {}, false, true)
        : refusal
          ? nothing
          : button(status.kind === "error" ? T.tryAgain : T.update, () => void store.downloadAndInstall());
  return html`<main class="page-message required-update">
    <h1>${T.requiredTitle}</h1>
    <p>${policy.message ?? T.requiredText}</p>
    ${primary}
    ${status.kind === "downloading" ? progressBar(status.percent) : nothing}
    ${status.kind === "error"
      ? html`<p class="update-error" role="alert">${refusal ? INSTEAD[refusal] : T.requiredErrorText}</p>
          ${failureDetail(status.message)}
          ${installerButton(url)}`
      : nothing}
  </main>`;
}
