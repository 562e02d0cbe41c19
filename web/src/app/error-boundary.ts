// What the main chunk renders runs under this: a failure shows a way out instead of a blank
// window, and releases the launch screen so the way out can be seen.

import { launchReady } from "../launch-ready";

export interface BoundaryTexts {
  title: string;
  reload: string;
}

export function renderFallback(root: HTMLElement, error: unknown, texts: BoundaryTexts, reload = () => location.reload()): void {
  const box = document.createElement("div");
  box.className = "page-message";
  box.setAttribute("role", "alert");
  const title = document.createElement("h1");
  title.textContent = texts.title;
  const message = document.createElement("p");
  message.textContent = error instanceof Error ? error.message : String(error);
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = texts.reload;
  button.addEventListener("click", () => reload());
  box.append(title, message, button);
  root.replaceChildren(box);
  button.focus();
}

export async function renderWithBoundary(
  root: HTMLElement,
  render: (root: HTMLElement) => void | Promise<void>,
  texts: BoundaryTexts,
): Promise<void> {
  try {
    await render(root);
  } catch (error) {
    console.error("[workers] the interface failed to render:", error);
    renderFallback(root, error, texts);
    launchReady();
  }
}
