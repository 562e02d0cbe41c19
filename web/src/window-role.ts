// Every window loads the same document; the shell tells them apart only by the
// fragment of the route it opened them on.

export type WindowRole = "main" | "palette" | "floating";

export function windowRole(hash: string | undefined = currentHash()): WindowRole {
  if (hash === undefined) return "main";
  if (hash.startsWith("#/floating")) return "floating";
  if (hash.startsWith("#/palette")) return "palette";
  return "main";
}

// The dock's conversation window shares the dock's role but is its own surface.
export function isConversationSurface(hash: string | undefined = currentHash()): boolean {
  return hash === "#/floating-chat";
}

// The label the shell gave the window this page runs in.
export function windowLabel(hash: string | undefined = currentHash()): string {
  if (isConversationSurface(hash)) return "floating-chat";
  return windowRole(hash);
}

function currentHash(): string | undefined {
  return typeof window === "undefined" ? undefined : window.location.hash;
}
