import { html, render } from "lit-html";
import { expect, it, vi } from "vitest";
import { renderWithBoundary } from "./error-boundary";

it("a render that failed half-way through lit still leaves the fallback alone on screen, and Reload reloads", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const root = document.createElement("div");
  document.body.append(root);
  const reload = vi.fn();
  await renderWithBoundary(
    root,
    (target) => {
      render(html`<main class="half">${"drawn"}</main>`, target);
      throw new Error("list is undefined");
    },
    { title: "Something broke", reload: "Reload" },
    reload,
  );
  expect(root.querySelector(".half")).toBeNull();
  expect(root.querySelector("[role=alert] p")?.textContent).toBe("Part of Tavix stopped working. Reload the window to start it again.");
  expect(root.querySelector("[role=alert] .failure-detail code")?.textContent).toBe("list is undefined");
  expect(document.activeElement?.textContent).toBe("Reload");
  (document.activeElement as HTMLButtonElement).click();
  expect(reload).toHaveBeenCalledOnce();
});
