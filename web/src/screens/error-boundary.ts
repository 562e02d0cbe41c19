// What the main chunk renders runs under this: a failure shows a way out instead of a blank
// window, and releases the launch screen so the way out can be seen.

import { html, render } from "lit-html";
import { launchReady } from "../launch-ready";
import { failureDetail } from "../ui/failure";

export interface BoundaryTexts {
  title: string;
  reload: string;
}

const BOUNDARY_SENTENCE = "Part of Tavix stopped working. Reload the window to start it again.";

function renderFallback(root: HTMLElement, error: unknown, texts: BoundaryTexts, reload: () => void): void {
  // Whatever the failed render left goes, lit's markers with it; the fallback gets a fresh
  // element, as a part already rendered into the root would look for markers no longer there.
  const box = document.createElement("div");
  box.className = "page-message";
  box.setAttribute("role", "alert");
  root.replaceChildren(box);
  render(
    html`<h1>${texts.title}</h1>
      <p>${BOUNDARY_SENTENCE}</p>
      ${failureDetail(error instanceof Error ? error.message : String(error))}
      <button type="button" @click=${() => reload()}>${texts.reload}</button>`,
    box,
  );
  box.querySelector("button")?.focus();
}

export async function renderWithBoundary(
  root: HTMLElement,
  draw: (root: HTMLElement) => void | Promise<void>,
  texts: BoundaryTexts,
  reload = () => location.reload(),
): Promise<void> {
  try {
    await draw(root);
  } catch (error) {
    console.error("[workers] the interface failed to render:", error);
    renderFallback(root, error, texts, reload);
    launchReady();
  }
}
