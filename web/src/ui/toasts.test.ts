import { afterEach, expect, it, vi } from "vitest";
import { clearToasts, closeToast, stateOver, toast, TOAST_MS } from "./toasts";

afterEach(() => vi.useRealTimers());

it("a toast that takes another's place keeps its element; loading stays, the answer leaves by itself", () => {
  vi.useFakeTimers();
  const loading = toast("loading", "Checking for updates…");
  const element = document.querySelector(`[data-toast-id="${loading}"]`);
  vi.advanceTimersByTime(60_000);
  expect(document.querySelector(`[data-toast-id="${loading}"]`)).toBe(element);
  toast("success", "Tavix is up to date", { id: loading, description: "Version 5.9.156" });
  expect(document.querySelector(`[data-toast-id="${loading}"]`)).toBe(element);
  expect(element?.querySelector("strong")?.textContent).toBe("Tavix is up to date");
  expect(element?.querySelector("p")?.textContent).toBe("Version 5.9.156");
  expect(element?.className).toBe("toast toast-success");
  vi.advanceTimersByTime(5_000);
  expect(document.querySelectorAll(".toast").length).toBe(0);
});

it("an action closes its toast and runs", () => {
  const run = vi.fn();
  const id = toast("info", "Saved to Downloads", { action: { label: "Show in Files", run } });
  document.querySelector<HTMLButtonElement>(`[data-toast-id="${id}"] .toast-action`)!.click();
  expect(run).toHaveBeenCalled();
  expect(document.querySelector(`[data-toast-id="${id}"]`)).toBeNull();
  closeToast(id);
});

it("an action toast leaves by itself after longer than a note, and not while the pointer or focus is on it", () => {
  vi.useFakeTimers();
  const shownNow = (id: number) => document.querySelector<HTMLElement>(`[data-toast-id="${id}"]`);
  const id = toast("success", "Saved to Downloads", { action: { label: "Show in Files", run: () => {} } });
  vi.advanceTimersByTime(TOAST_MS.error);
  expect(shownNow(id)).not.toBeNull();
  vi.advanceTimersByTime(TOAST_MS.action - TOAST_MS.error);
  expect(shownNow(id)).toBeNull();

  const held = toast("success", "Saved to Downloads", { action: { label: "Show in Files", run: () => {} } });
  shownNow(held)!.dispatchEvent(new Event("pointerenter"));
  shownNow(held)!.querySelector<HTMLButtonElement>(".toast-action")!.focus();
  shownNow(held)!.dispatchEvent(new Event("pointerleave"));
  vi.advanceTimersByTime(60_000);
  expect(shownNow(held)).not.toBeNull();
  shownNow(held)!.querySelector<HTMLButtonElement>(".toast-action")!.blur();
  vi.advanceTimersByTime(TOAST_MS.action);
  expect(shownNow(held)).toBeNull();
});

it("every toast has a close button, and clearing takes them all with their timers", () => {
  vi.useFakeTimers();
  const id = toast("info", "Paused", { action: { label: "Resume", run: () => {} } });
  const close = document.querySelector<HTMLButtonElement>(`[data-toast-id="${id}"] .toast-close`);
  expect(close?.getAttribute("aria-label")).toBe("Dismiss");
  close!.click();
  expect(document.querySelector(`[data-toast-id="${id}"]`)).toBeNull();

  toast("loading", "Checking for updates…");
  toast("error", "Couldn’t open the file", { detail: "no handler" });
  toast("success", "Saved to Downloads");
  clearToasts();
  expect(document.querySelectorAll(".toast").length).toBe(0);
  expect(vi.getTimerCount()).toBe(0);
});

it("shows at most three at once: the oldest that can leave makes room, a loading toast last", () => {
  const loading = toast("loading", "Checking for updates…");
  const ids = [1, 2, 3].map((n) => toast("error", `Failure ${n}`));
  const shown = () => Array.from(document.querySelectorAll(".toast strong")).map((e) => e.textContent);
  expect(shown()).toEqual(["Checking for updates…", "Failure 2", "Failure 3"]);
  for (const id of [loading, ...ids]) closeToast(id);
  expect(shown()).toEqual([]);
});

it("a failure's technical text is folded under Details, and the toast stays to be read", () => {
  vi.useFakeTimers();
  const id = toast("error", "Couldn’t open the file", { detail: "explorer spawn failed: no handler" });
  const element = document.querySelector(`[data-toast-id="${id}"]`)!;
  expect(element.querySelector("strong")?.textContent).toBe("Couldn’t open the file");
  expect(element.querySelector(".failure-detail summary")?.textContent).toBe("Details");
  expect(element.querySelector(".failure-detail code")?.textContent).toBe("explorer spawn failed: no handler");
  vi.advanceTimersByTime(60_000);
  expect(document.querySelector(`[data-toast-id="${id}"]`)).toBe(element);
  closeToast(id);
});

it("a toast that reports a state leaves when the state is over and gives way to a newer report; an event's stays", () => {
  vi.useFakeTimers();
  const titles = () => Array.from(document.querySelectorAll(".toast strong")).map((e) => e.textContent);
  const event = toast("error", "Couldn’t open the file", { detail: "no handler" });
  const failed = toast("error", "Tavix couldn’t start on this computer.", { detail: "spawn failed", reports: "agent" });
  const element = document.querySelector(`[data-toast-id="${failed}"]`);
  const again = toast("error", "Couldn’t connect this computer to Tavix.", { detail: "rejected", reports: "agent" });
  expect(again).toBe(failed);
  expect(document.querySelector(`[data-toast-id="${again}"]`)).toBe(element);
  expect(titles()).toEqual(["Couldn’t open the file", "Couldn’t connect this computer to Tavix."]);

  stateOver("something else");
  vi.advanceTimersByTime(60_000);
  expect(titles()).toHaveLength(2);
  stateOver("agent");
  expect(titles()).toEqual(["Couldn’t open the file"]);
  expect(vi.getTimerCount()).toBe(0);
  closeToast(event);
});
