// Loads and starts the main chunk. When it cannot be loaded (a broken or partial install,
// a chunk that throws while it starts) the window says so and offers a reload instead of
// staying blank behind the launch screen.

import { launchReady } from "./launch-ready";

export async function loadInterface(
  load: () => Promise<{ startInterface(): Promise<void> }>,
  report: (error: unknown) => void = () => {},
): Promise<void> {
  try {
    const main = await load();
    await main.startInterface();
  } catch (error) {
    console.error("[workers] the interface did not load:", error);
    report(error);
    showLoadFailure();
  }
}

function showLoadFailure(): void {
  const root = document.getElementById("root") ?? document.body;
  const box = document.createElement("div");
  box.className = "page-message";
  box.setAttribute("role", "alert");
  const title = document.createElement("h1");
  title.textContent = "Tavix could not load";
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = "Reload";
  button.addEventListener("click", () => location.reload());
  box.append(title, button);
  root.replaceChildren(box);
  launchReady();
  button.focus();
}
