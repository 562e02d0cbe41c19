import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readSettings, withStandIns } from "../config/settings";
import { resolveScheme } from "../theme";
import { renderWithBoundary } from "./error-boundary";

// Each test gets fresh modules: launch-ready holds page state.
beforeEach(() => {
  vi.resetModules();
  document.body.innerHTML = '<div id="root"></div>';
});
afterEach(() => vi.restoreAllMocks());

const root = () => document.getElementById("root")!;

describe("loading the main chunk", () => {
  it("shows a reload fallback and releases the launch screen when the chunk does not load", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { attachLaunchScreen } = await import("../launch-ready");
    const { loadInterface } = await import("../load-interface");
    const screen = { ready: vi.fn() };
    attachLaunchScreen(screen);
    const report = vi.fn();
    await loadInterface(() => Promise.reject(new TypeError("Importing a module script failed.")), report);
    expect(root().querySelector("[role=alert] button")?.textContent).toBe("Reload");
    expect(screen.ready).toHaveBeenCalledOnce();
    expect(report).toHaveBeenCalledWith(expect.any(TypeError));
  });

  it("starts the interface it loaded", async () => {
    const { loadInterface } = await import("../load-interface");
    const startInterface = vi.fn(async () => {});
    await loadInterface(async () => ({ startInterface }));
    expect(startInterface).toHaveBeenCalledOnce();
    expect(root().children).toHaveLength(0);
  });
});

describe("error boundary", () => {
  it("shows the error with a Reload button and signals ready", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { attachLaunchScreen } = await import("../launch-ready");
    const screen = { ready: vi.fn() };
    attachLaunchScreen(screen);
    const { renderWithBoundary: render } = await import("./error-boundary");
    await render(root(), () => {
      throw new Error("list is undefined");
    }, { title: "Something broke", reload: "Reload" });
    expect(root().querySelector("h1")?.textContent).toBe("Something broke");
    expect(root().querySelector(".failure-detail code")?.textContent).toBe("list is undefined");
    expect(root().querySelector("button")?.textContent).toBe("Reload");
    expect(screen.ready).toHaveBeenCalledOnce();
  });

  it("leaves a good render alone", async () => {
    await renderWithBoundary(root(), (r) => void (r.textContent = "ok"), { title: "x", reload: "y" });
    expect(root().textContent).toBe("ok");
  });
});

describe("start-up settings", () => {
  const env = {
    VITE_AUTH_SERVICE_URL: "https://a.example",
    VITE_AUTH_PUBLISHABLE_KEY: "sb_publishable_x",
    VITE_API_BASE_URL: "https://api.example",
    VITE_WEB_APP_URL: "https://app.example",
  };

  it("reads the four settings", () => {
    expect(readSettings(env)).toEqual({
      authServiceUrl: "https://a.example",
      publishableKey: "sb_publishable_x",
      apiBaseUrl: "https://api.example",
      webAppUrl: "https://app.example",
    });
  });

  it.each(Object.keys(env))("stops when %s is empty", (name) => {
    expect(() => readSettings({ ...env, [name]: "" })).toThrow(
      `${name} is missing. Copy .env.example to .env.local and fill it in.`,
    );
  });

  it("takes only loopback stand-ins for the three service addresses", () => {
    const standIns = {
      authServiceUrl: "http://127.0.0.1:4100",
      apiBaseUrl: "https://api.elsewhere.example",
      webAppUrl: "http://localhost:4102/path",
      publishableKey: "sb_publishable_y",
    };
    expect(readSettings(withStandIns(env, standIns))).toEqual({
      authServiceUrl: "http://127.0.0.1:4100",
      publishableKey: "sb_publishable_x",
      apiBaseUrl: "https://api.example",
      webAppUrl: "https://app.example",
    });
    expect(withStandIns(env, undefined)).toBe(env);
  });

  it.each([
    ["light", false, "light"],
    ["dark", false, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
    [null, true, "light"],
    ["purple", true, "light"],
  ] as const)("the stored scheme %s (system dark: %s) is %s", (stored, systemDark, scheme) => {
    expect(resolveScheme(stored, () => systemDark)).toBe(scheme);
  });
});
