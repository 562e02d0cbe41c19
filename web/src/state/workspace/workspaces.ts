// The user's workspaces, read from the hosted API with the session's access token.

import * as v from "valibot";
import { settings } from "../../config/settings";
import { listOf, readOutside } from "../../outside/read";
import { ApiError } from "../hosted-api";

export interface Workspace {
  id: string;
  name: string;
}

const WORKSPACE = v.pipe(
  v.looseObject({ id: v.string(), name: v.fallback(v.optional(v.string()), undefined) }),
  v.transform(({ id, name }): Workspace => ({ id, name: name ?? id })),
);
// A bare list, or the list under "organisations".
const WORKSPACES = v.union([
  listOf(WORKSPACE),
  v.pipe(v.looseObject({ organisations: listOf(WORKSPACE) }), v.transform((answer) => answer.organisations)),
]);

export async function loadWorkspaces(accessToken: string, base = settings.apiBaseUrl): Promise<Workspace[]> {
  const response = await fetch(`${base}/v1/organisations`, {
    headers: { authorization: `Bearer ${accessToken}`, accept: "application/json" },
    signal: AbortSignal.timeout(15_000),
  });
  if (!response.ok) throw new ApiError("/v1/organisations", response.status);
  return readOutside("hosted-api", "the workspaces", WORKSPACES, await response.json());
}
