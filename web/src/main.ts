import { windowLabel, windowRole } from "./window-role";

const root = document.getElementById("root");
if (root) {
  const label = windowLabel();
  document.documentElement.dataset.windowRole = windowRole();
  document.title = label === "main" ? "Tavix" : `Tavix (${label})`;
  const heading = document.createElement("h1");
  heading.textContent = "Tavix";
  const line = document.createElement("p");
  line.id = "window-label";
  line.textContent = `${label} window`;
  root.replaceChildren(heading, line);
}
