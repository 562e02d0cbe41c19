// Crash reporting for the web layer. The SDK is loaded only when an address is configured,
// so a build without one carries none of it into the entry and sends nothing.

export interface CrashReporting {
  setTags(tags: Record<string, string>): void;
  capture(error: unknown): void;
}

const disabled: CrashReporting = { setTags: () => {}, capture: () => {} };

export async function startCrashReporting(options: {
  dsn: string;
  release: string;
  tags: Record<string, string>;
}): Promise<CrashReporting> {
  if (!options.dsn) return disabled;
  const sdk = await import("./sdk");
  sdk.init({
    dsn: options.dsn,
    release: options.release,
    environment: "production",
    dataCollection: { userInfo: false, cookies: false, httpHeaders: false, httpBodies: [], urlQueryParams: false },
    maxBreadcrumbs: 0,
    // Neither sessions nor breadcrumbs: no record of what the user did goes out.
    integrations: (defaults) =>
      defaults.filter((integration) => !["Breadcrumbs", "BrowserSession"].includes(integration.name)),
    beforeBreadcrumb: () => null,
    beforeSend: (event) => {
      delete event.request;
      delete event.extra;
      delete event.user;
      delete event.breadcrumbs;
      return event;
    },
    initialScope: { tags: options.tags },
  });
  return {
    setTags: (tags) => sdk.setTags(tags),
    capture: (error) => {
      sdk.captureException(error);
    },
  };
}
