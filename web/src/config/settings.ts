// The hosted services' addresses and the auth service's publishable key, compiled in at
// build time. The key is replaced at start-up by the resolved one.

import { fieldOf } from "../outside/outside-error";

export interface Settings {
  authServiceUrl: string;
  publishableKey: string;
  apiBaseUrl: string;
  webAppUrl: string;
}

export const SETTING_NAMES = {
  authServiceUrl: "VITE_AUTH_SERVICE_URL",
  publishableKey: "VITE_AUTH_PUBLISHABLE_KEY",
  apiBaseUrl: "VITE_API_BASE_URL",
  webAppUrl: "VITE_WEB_APP_URL",
} as const satisfies Record<keyof Settings, string>;

export type BuildEnv = Partial<Record<string, unknown>>;

const STAND_IN_KEYS = ["authServiceUrl", "apiBaseUrl", "webAppUrl"] as const;
const LOOPBACK_ORIGIN = /^http:\/\/(127\.0\.0\.1|localhost):[0-9]{1,5}$/;

// The build settings with the end-to-end tests' stand-in services in place of the hosted ones.
// Only a test build's shell hands any over, and only loopback origins are taken.
export function withStandIns(env: BuildEnv, standIns: unknown): BuildEnv {
  if (typeof standIns !== "object" || standIns === null) return env;
  const out: BuildEnv = { ...env };
  for (const key of STAND_IN_KEYS) {
    const value = fieldOf(standIns, key);
    if (typeof value === "string" && LOOPBACK_ORIGIN.test(value)) out[SETTING_NAMES[key]] = value;
  }
  return out;
}

export function readSettings(env: BuildEnv): Settings {
  const read = (key: keyof Settings): string => {
    const name = SETTING_NAMES[key];
    const value = env[name];
    if (typeof value !== "string" || value.trim() === "") {
      throw new Error(`${name} is missing. Copy .env.example to .env.local and fill it in.`);
    }
    return value.trim();
  };
  return {
    authServiceUrl: read("authServiceUrl"),
    publishableKey: read("publishableKey"),
    apiBaseUrl: read("apiBaseUrl"),
    webAppUrl: read("webAppUrl"),
  };
}

// The one record the rest of the interface reads; filled during start-up.
export const settings: Settings = { authServiceUrl: "", publishableKey: "", apiBaseUrl: "", webAppUrl: "" };
