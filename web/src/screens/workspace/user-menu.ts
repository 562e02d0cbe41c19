// The user menu in the workspace bar: the floating workers' switch and settings, the colour
// scheme, the update check with the running version, and sign-out.

import { html, nothing, render } from "lit-html";
import { desktopBridge } from "../../bridge/desktop-bridge";
import { floatingClient, type FloatingClient } from "../../state/floating-client";
import { SHOW_FLOATING, showFloatingSettings } from "../../features/dock/settings-dialog";
import { updateStore, type UpdateStore } from "../../features/updates/store";
import { chooseScheme, onSchemeChange, schemePreference, type SchemePreference } from "../../theme";
import { errorToast } from "../../ui/toasts";

const APPEARANCES: ReadonlyArray<[SchemePreference, string]> = [
  ["light", "Light"],
  ["dark", "Dark"],
  ["system", "System"],
];

export interface UserMenuDeps {
  email: () => string;
  signOut: () => void;
  floating?: FloatingClient;
  updates?: UpdateStore;
  appVersion?: () => Promise<string | undefined | null>;
  showSettings?: () => void;
}

export function mountUserMenu(host: HTMLElement, deps: UserMenuDeps): () => void {
  const floating = deps.floating ?? floatingClient();
  const updates = deps.updates ?? updateStore();
  const showSettings = deps.showSettings ?? (() => void showFloatingSettings());
  let open = false;
  let version: string | null = null;
  let stopped = false;

  const items = () => Array.from(host.querySelectorAll<HTMLElement>("[role^=menuitem]"));
  const trigger = () => host.querySelector<HTMLButtonElement>(".user-menu-button");
  const focusItem = (index: number) => {
    const all = items();
    if (all.length > 0) all[(index + all.length) % all.length]!.focus();
  };
  const setOpen = (next: boolean, focusTrigger = false) => {
    if (open === next) return;
    open = next;
    draw();
    if (open) focusItem(0);
    else if (focusTrigger) trigger()?.focus();
  };
  // Each choice closes the menu first, so a dialog it opens takes the focus.
  const choose = (action: () => void) => () => {
    setOpen(false, true);
    action();
  };
  const onKey = (event: KeyboardEvent) => {
    if (!open) return;
    const index = items().indexOf(document.activeElement as HTMLElement);
    if (event.key === "Escape") {
      event.preventDefault();
      setOpen(false, true);
    } else if (event.key === "ArrowDown") {
      event.preventDefault();
      focusItem(index + 1);
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      focusItem(index - 1);
    } else if (event.key === "Home" || event.key === "End") {
      event.preventDefault();
      focusItem(event.key === "Home" ? 0 : -1);
    } else if (event.key === "Tab") {
      setOpen(false);
    }
  };
  const onPointer = (event: Event) => {
    if (open && event.target instanceof Node && !host.contains(event.target)) setOpen(false);
  };
  // A menu left open while the user was in another window is stale when they come back.
  const onBlur = () => setOpen(false);
  // A choice changes the look in place and leaves the menu open, as the dock's switch does, so
  // the user sees the result beside the choice.
  const chooseAppearance = (preference: SchemePreference) => () => {
    if (!chooseScheme(preference)) errorToast("Couldn’t save the appearance. Try again.");
  };

  function draw(): void {
    if (stopped) return;
    const enabled = floating.state.enabled;
    const appearance = schemePreference();
    render(
      html`<div class="user-menu" @keydown=${onKey}>
        <button
          type="button"
          class="user-menu-button"
          aria-haspopup="menu"
          aria-expanded=${open ? "true" : "false"}
          aria-controls="user-menu-list"
          @click=${() => setOpen(!open)}
        >
          ${deps.email() || "Account"}
        </button>
        <div id="user-menu-list" class="user-menu-list" role="menu" aria-label="Account" ?hidden=${!open}>
          ${deps.email() ? html`<p class="user-menu-email muted small">${deps.email()}</p><hr role="separator" />` : nothing}
          <button
            type="button"
            role="menuitemcheckbox"
            class="user-menu-item switch-item"
            aria-checked=${enabled ? "true" : "false"}
            tabindex="-1"
            @click=${() => void floating.setEnabled(!floating.state.enabled)}
          >
            <span>${SHOW_FLOATING}</span><span class="switch-track" aria-hidden="true"></span>
          </button>
          <button type="button" role="menuitem" class="user-menu-item" tabindex="-1" @click=${choose(showSettings)}>
            Floating workers settings…
          </button>
          <hr role="separator" />
          <div role="group" aria-labelledby="user-menu-appearance">
            <p id="user-menu-appearance" class="user-menu-heading muted small">Appearance</p>
            ${APPEARANCES.map(
              ([value, label]) => html`<button
                type="button"
                role="menuitemradio"
                class="user-menu-item"
                aria-checked=${appearance === value ? "true" : "false"}
                tabindex="-1"
                @click=${chooseAppearance(value)}
              >
                <span>${label}</span><span class="radio-mark" aria-hidden="true"></span>
              </button>`,
            )}
          </div>
          <hr role="separator" />
          <button type="button" role="menuitem" class="user-menu-item" tabindex="-1" @click=${choose(() => void updates.check(true))}>
            Check for updates
          </button>
          ${version ? html`<p class="user-menu-version muted small">v${version}</p>` : nothing}
          <hr role="separator" />
          <button type="button" role="menuitem" class="user-menu-item" tabindex="-1" @click=${choose(deps.signOut)}>Sign out</button>
        </div>
      </div>`,
      host,
    );
  }

  const stopFloating = floating.subscribe(draw);
  // Another window's choice, or the desktop's setting under "System", redraws the checked one.
  const stopScheme = onSchemeChange(draw);
  document.addEventListener("pointerdown", onPointer, true);
  window.addEventListener("blur", onBlur);
  void (deps.appVersion ?? desktopBridge.appVersion)().then(
    (answer) => {
      if (typeof answer === "string" && answer !== "") {
        version = answer;
        draw();
      }
    },
    (error: unknown) => console.error("[workers] version not read:", error),
  );
  draw();
  return () => {
    stopped = true;
    stopFloating();
    stopScheme();
    document.removeEventListener("pointerdown", onPointer, true);
    window.removeEventListener("blur", onBlur);
    render(nothing, host);
  };
}
