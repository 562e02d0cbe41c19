// The wake word opens the called worker: in the dock while it is switched on, else in the
// main window.

import { desktopBridge } from "../../bridge/desktop-bridge";
import { workspaceView } from "../../state/workspace/view";
import { floatingClient, type FloatingClient } from "../../state/floating-client";

export function openCalledWorker(workerId: string, client: FloatingClient = floatingClient()): Promise<unknown> {
  const view = workspaceView();
  if (client.state.enabled && view.userId && view.workspaceId) {
    return client.setPanel({ userId: view.userId, orgId: view.workspaceId, workerId, channelId: null }, false);
  }
  return desktopBridge.showMain({ workerId }).catch((error) => console.error("[workers] could not open the worker:", error));
}
