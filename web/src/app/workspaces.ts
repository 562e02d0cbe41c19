// The user's workspaces, read from the hosted API with the session's access token.

import { settings } from "../config/settings";

export interface Workspace {
  id: string;
  name: string;
}

export async function loadWorkspaces(accessToken: string, base = settings.apiBaseUrl): Promise<Workspace[]> {
  const response = await fetch(`${base}/v1/organisations`, {
    headers: { authorization: `Bearer ${accessToken}`, accept: "application/json" },
    signal: AbortSignal.timeout(15_000),
  });
  if (!response.ok) throw new Error(`The workspaces could not be read (${response.status})`);
  const answer = (await response.json()) as unknown;
  const list = Array.isArray(answer) ? answer : (answer as { organisations?: unknown })?.organisations;
  if (!Array.isArray(list)) throw new Error("The workspaces could not be read");
  return list
    .filter((item): item is { id: string; name?: unknown } => typeof item?.id === "string")
    .map((item) => ({ id: item.id, name: typeof item.name === "string" ? item.name : item.id }));
}
