// Tags every web-layer crash report carries: which build, which hosted deployments it
// talked to, and which publishable key (as a hash, never the key itself).

import { keyKind } from "../config/publishable-key";

export const WEB_SERVICE_TAG = "workers-desktop-webview";

// Known hosted host names; anything else is named by what it is, or "unknown".
const DEPLOYMENTS: Record<string, string> = {
  "api.tavix.invalid": "tavix-api-prod",
  "api.staging.tavix.invalid": "tavix-api-staging",
  "project.auth-service.invalid": "tavix-db-prod",
  "staging-project.auth-service.invalid": "tavix-db-staging",
};
const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]", "::1"]);

export function deploymentOf(url: string): { deployment: string; environment: string } {
  let host: string;
  try {
    host = new URL(url).hostname;
  } catch {
    return { deployment: "unknown", environment: "unknown" };
  }
  if (LOCAL_HOSTS.has(host)) return { deployment: "local", environment: "development" };
  const deployment = DEPLOYMENTS[host] ?? "unknown";
  return { deployment, environment: environmentOf(deployment) };
}

function environmentOf(deployment: string): string {
  if (deployment.endsWith("-prod")) return "production";
  if (deployment.endsWith("-staging")) return "staging";
  return "unknown";
}

// djb2 over UTF-16 code units, xor variant, kept to 32 bits unsigned.
export function djb2(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) ^ text.charCodeAt(i)) >>> 0;
  return h.toString(16);
}

export function keyTags(key: string): Record<string, string> {
  return { "supabase.key_kind": keyKind(key), "supabase.key_revision": `djb2:${djb2(key)}` };
}

export interface BuildIdentity {
  appVersion: string;
  buildSha: string;
}

export function crashTags(
  build: BuildIdentity,
  hosts: { apiBaseUrl: string; authServiceUrl: string },
  key: string,
): Record<string, string> {
  const backend = deploymentOf(hosts.apiBaseUrl);
  const database = deploymentOf(hosts.authServiceUrl);
  return {
    service: WEB_SERVICE_TAG,
    "tavix.release": `v${build.appVersion}`,
    "build.sha": build.buildSha,
    "app.version": build.appVersion,
    "backend.deployment": backend.deployment,
    "backend.environment": backend.environment,
    "database.deployment": database.deployment,
    "database.environment": database.environment,
    ...keyTags(key),
  };
}
