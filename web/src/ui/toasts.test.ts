import { afterEach, expect, it, vi } from "vitest";
import { closeToast, toast } from "./toasts";

afterEach(() => vi.useRealTimers());

it("a toast that takes another's place keeps its element; loading stays, the answer leaves by itself", () => {
  vi.useFakeTimers();
  const loading = toast("loading", "Checking for updates…");
  const element = document.querySelector(`[data-toast-id="${loading}"]`);
  vi.advanceTimersByTime(60_000);
  expect(document.querySelector(`[data-toast-id="${loading}"]`)).toBe(element);
  toast("success", "Tavix is up to date", { id: loading, description: "Version 5.9.156" });
  expect(document.querySelector(`[data-toast-id="${loading}"]`)).toBe(element);
  expect(element?.textContent?.replace(/\s+/g, " ").trim()).toBe("Tavix is up to date Version 5.9.156");
  expect(element?.className).toBe("toast toast-success");
  vi.advanceTimersByTime(5_000);
  expect(document.querySelectorAll(".toast").length).toBe(0);
});

it("an action closes its toast and runs", () => {
  const run = vi.fn();
  const id = toast("info", "Saved to Downloads", { action: { label: "Show in Files", run } });
  document.querySelector<HTMLButtonElement>(`[data-toast-id="${id}"] button`)!.click();
  expect(run).toHaveBeenCalled();
  expect(document.querySelector(`[data-toast-id="${id}"]`)).toBeNull();
  closeToast(id);
});
