// The hosted API, read and written with the signed-in session's access token. The addresses
// are listed in docs/services.md.

import { settings } from "../config/settings";

export const API_TIMEOUT_MS = 15_000;

export class ApiError extends Error {
  constructor(
    readonly path: string,
    readonly status: number,
  ) {
    super(`${path} answered ${status}`);
    this.name = "ApiError";
  }
}

export async function apiJson(
  path: string,
  accessToken: string,
  init: RequestInit = {},
  base: string = settings.apiBaseUrl,
): Promise<unknown> {
  const headers = new Headers(init.headers);
  headers.set("authorization", `Bearer ${accessToken}`);
  headers.set("accept", "application/json");
  if (init.body !== undefined && !headers.has("content-type")) headers.set("content-type", "application/json");
  const response = await fetch(`${base}${path}`, { ...init, headers, signal: init.signal ?? AbortSignal.timeout(API_TIMEOUT_MS) });
  if (!response.ok) throw new ApiError(path, response.status);
  return response.json();
}

// An organisation's own address: every workspace-scoped path starts here.
export const orgPath = (orgId: string, rest = ""): string => `/v1/organisations/${encodeURIComponent(orgId)}${rest}`;
