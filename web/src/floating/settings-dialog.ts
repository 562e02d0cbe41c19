// The floating-workers settings dialog of the main window. Every change sends the whole
// settings record; the shell's answer comes back as a new floating state.

import { platformName } from "../bridge/platform";
import { floatingClient, type FloatingClient, type FloatingSettings } from "./client";

type Choice<K extends keyof FloatingSettings> = { key: K; label: string; options: [FloatingSettings[K], string][] };
type Toggle = { key: keyof FloatingSettings; label: string; hint?: string };

export const SHOW_FLOATING = "Show floating workers";

export function settingsFields(platform: string = platformName): Array<Choice<keyof FloatingSettings> | Toggle> {
  const fields: Array<Choice<keyof FloatingSettings> | Toggle> = [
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

export function showFloatingSettings(client: FloatingClient = floatingClient()): HTMLDialogElement {
  open?.close();
  const dialog = document.createElement("dialog");
  dialog.className = "floating-settings";
  dialog.setAttribute("aria-labelledby", "floating-settings-title");
  const form = document.createElement("form");
  form.method = "dialog";
  const title = document.createElement("h2");
  title.id = "floating-settings-title";
  title.textContent = "Floating workers";
  form.append(title);

  const row = (labelText: string, control: HTMLElement, hint?: string) => {
    const label = document.createElement("label");
    label.className = "settings-row";
    const text = document.createElement("span");
    text.textContent = labelText;
    if (hint) {
      const small = document.createElement("small");
      small.textContent = hint;
      text.append(document.createElement("br"), small);
    }
    label.append(text, control);
    return label;
  };
  const enabled = document.createElement("input");
  enabled.type = "checkbox";
  enabled.setAttribute("role", "switch");
  enabled.addEventListener("change", () => void client.setEnabled(enabled.checked));
  form.append(row(SHOW_FLOATING, enabled));

  const controls = new Map<keyof FloatingSettings, HTMLInputElement | HTMLSelectElement>();
  for (const field of settingsFields()) {
    let control: HTMLInputElement | HTMLSelectElement;
    if ("options" in field) {
      const select = document.createElement("select");
      for (const [value, label] of field.options) select.append(new Option(label, String(value)));
      select.addEventListener("change", () => send(field.key, select.value));
      control = select;
    } else {
      const box = document.createElement("input");
      box.type = "checkbox";
      box.addEventListener("change", () => send(field.key, box.checked));
      control = box;
    }
    controls.set(field.key, control);
    form.append(row(field.label, control, "hint" in field ? field.hint : undefined));
  }
  const done = document.createElement("button");
  done.textContent = "Done";
  form.append(done);
  dialog.append(form);

  function send(key: keyof FloatingSettings, value: unknown): void {
    void client.setSettings({ ...client.state.settings, [key]: value } as FloatingSettings);
  }
  function fill(): void {
    const state = client.state;
    enabled.checked = state.enabled;
    for (const [key, control] of controls) {
      if (control instanceof HTMLInputElement) control.checked = Boolean(state.settings[key]);
      else control.value = String(state.settings[key]);
    }
  }
  const stop = client.subscribe(fill);
  fill();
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
