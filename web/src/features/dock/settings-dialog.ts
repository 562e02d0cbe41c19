// The floating-workers settings dialog of the main window. Every change sends the whole
// settings record; the shell's answer comes back as a new floating state.

import { html, render } from "lit-html";
import { live } from "lit-html/directives/live.js";
import { platformName } from "../../bridge/platform";
import { floatingClient, type FloatingClient, type FloatingSettings, type FloatingState } from "../../state/floating-client";

type Choice<K extends keyof FloatingSettings> = { key: K; label: string; options: [FloatingSettings[K], string][] };
type Toggle = { key: keyof FloatingSettings; label: string; hint?: string };
type Field = Choice<keyof FloatingSettings> | Toggle;

export const SHOW_FLOATING = "Show floating workers";

export function settingsFields(platform: string = platformName): Field[] {
  const fields: Field[] = [
    { key: "edge", label: "Screen edge", options: [["left", "Left"], ["right", "Right"]] },
    { key: "screen", label: "Screen", options: [["main", "Tavix window’s"], ["pointer", "Pointer’s"], ["primary", "Main"]] },
    { key: "autoHide", label: "Hide automatically" },
    { key: "onlyWhenActive", label: "Only when something’s happening" },
    { key: "hideWithMain", label: "Hide while Tavix is in front" },
  ];
  if (platform === "macos") fields.push({ key: "overFullscreen", label: "Over fullscreen apps" });
  fields.push(
    { key: "shortcut", label: "Keyboard shortcut", hint: platform === "macos" ? "⌃⌥W" : "Ctrl+Alt+W" },
    { key: "size", label: "Size", options: [["small", "Small"], ["medium", "Medium"], ["large", "Large"]] },
    { key: "showNames", label: "Show names" },
    { key: "magnify", label: "Magnify on hover" },
    { key: "fadeWhenIdle", label: "Fade when idle" },
    { key: "attention", label: "When a worker needs you", options: [["badge", "Badge"], ["pulse", "Badge and pulse"]] },
  );
  return fields;
}

let open: HTMLDialogElement | undefined;

// Opened from the user menu and by the link "workers://settings/floating". A second opening
// while one is shown brings that one forward instead of stacking another.
export function showFloatingSettings(client: FloatingClient = floatingClient()): HTMLDialogElement {
  if (open?.isConnected) {
    open.querySelector<HTMLElement>("input, select")?.focus();
    return open;
  }
  const dialog = document.createElement("dialog");
  dialog.className = "floating-settings";
  dialog.setAttribute("aria-labelledby", "floating-settings-title");

  const send = (key: keyof FloatingSettings, value: unknown) =>
    void client.setSettings({ ...client.state.settings, [key]: value });

  const row = (label: string, control: unknown, hint?: string) => html`<label class="settings-row">
    <span>${label}${hint ? html`<br /><small>${hint}</small>` : null}</span>
    ${control}
  </label>`;

  // Controls are set in place from the mirrored state, so the one being changed keeps the
  // focus when the shell's answer comes back.
  const control = (field: Field, state: FloatingState) => {
    const current = state.settings[field.key];
    if ("options" in field) {
      return html`<select @change=${(event: Event) => send(field.key, (event.target as HTMLSelectElement).value)}>
        ${field.options.map(([value, label]) => html`<option value=${String(value)} .selected=${live(value === current)}>${label}</option>`)}
      </select>`;
    }
    return html`<input
      type="checkbox"
      .checked=${live(Boolean(current))}
      @change=${(event: Event) => send(field.key, (event.target as HTMLInputElement).checked)}
    />`;
  };

  const draw = (state: FloatingState) =>
    render(
      html`<form method="dialog">
        <h2 id="floating-settings-title">Floating workers</h2>
        <div class="dialog-body">
          ${row(
            SHOW_FLOATING,
            html`<input
              type="checkbox"
              role="switch"
              .checked=${live(state.enabled)}
              @change=${(event: Event) => void client.setEnabled((event.target as HTMLInputElement).checked)}
            />`,
          )}
          ${settingsFields().map((field) => row(field.label, control(field, state), "hint" in field ? field.hint : undefined))}
        </div>
        <button>Done</button>
      </form>`,
      dialog,
    );

  const stop = client.subscribe(draw);
  draw(client.state);
  dialog.addEventListener("close", () => {
    stop();
    dialog.remove();
    if (open === dialog) open = undefined;
  });
  document.body.append(dialog);
  open = dialog;
  if (typeof dialog.showModal === "function") dialog.showModal();
  else dialog.setAttribute("open", "");
  return dialog;
}
