// Navigation links (the shell's own, links opened elsewhere on the computer, the palette's
// and the dock's choices) acted on by the main workspace, in the order the link asks.

import { navigationActions, onDeepLink } from "../../bridge/deep-links";
import type { WorkspacePlace } from "./history";

export interface Navigator {
  workspaceIds(): readonly string[];
  currentWorkspaceId(): string | null;
  switchWorkspace(id: string): void;
  open(place: WorkspacePlace): void;
  newAssistantConversation(): void;
  showFloatingSettings(): void;
}

function followLink(link: string, to: Navigator): void {
  const actions = navigationActions(link, { workspaceIds: to.workspaceIds(), currentWorkspaceId: to.currentWorkspaceId() });
  for (const action of actions) {
    switch (action.type) {
      case "switch-workspace":
        to.switchWorkspace(action.workspaceId);
        break;
      case "open-worker":
        to.open({ kind: "worker", workerId: action.workerId });
        break;
      case "open-channel":
        to.open({ kind: "conversation", conversationId: action.channelId });
        break;
      case "open-drive-item":
        to.open({ kind: "drive-item", itemKind: action.kind, itemId: action.itemId });
        break;
      case "open-place":
        to.open({ kind: action.place });
        if (action.place === "assistant") to.newAssistantConversation();
        break;
      case "open-floating-settings":
        to.showFloatingSettings();
        break;
    }
  }
}

// Only while the workspace is shown: a link that arrives before (the one that started the
// program, one opened during sign-in) waits in the router for it.
export function followNavigationLinks(to: Navigator): () => void {
  return onDeepLink("navigation", (link) => followLink(link, to));
}
