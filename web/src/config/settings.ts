// The hosted services' addresses and the auth service's publishable key, compiled in at
// build time. The key is replaced at start-up by the resolved one.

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
