import { describe, expect, it } from "vitest";
import { crashTags, deploymentOf, djb2 } from "./tags";

describe("crash-report tags", () => {
  it.each([
    ["", "1505"],
    ["a", "2b5c4"],
    ["hello", "a9cede7"],
  ])("djb2(%j) = %s", (text, hash) => {
    expect(djb2(text)).toBe(hash);
  });

  it("hashes UTF-16 code units and wraps at 32 bits, unsigned", () => {
    let expected = 5381n;
    const text = "\uD83D\uDE00".repeat(20) + "sb_publishable_key";
    for (let i = 0; i < text.length; i++) expected = ((expected * 33n) % 2n ** 32n) ^ BigInt(text.charCodeAt(i));
    expect(djb2(text)).toBe(expected.toString(16));
  });

  it.each([
    ["https://api.tavix.invalid", "tavix-api-prod", "production"],
    ["https://staging-project.auth-service.invalid/", "tavix-db-staging", "staging"],
    ["http://localhost:8000", "local", "development"],
    ["http://127.0.0.1:54321", "local", "development"],
    ["https://elsewhere.example", "unknown", "unknown"],
    ["not a url", "unknown", "unknown"],
  ])("%s is %s (%s)", (url, deployment, environment) => {
    expect(deploymentOf(url)).toEqual({ deployment, environment });
  });

  it("carries the service, release and key tags, never the key", () => {
    const key = "sb_publishable_secretish";
    const tags = crashTags({ appVersion: "5.9.156", buildSha: "a".repeat(40) }, { apiBaseUrl: "https://api.tavix.invalid", authServiceUrl: "http://localhost:54321" }, key);
    expect(tags).toEqual({
      service: "workers-desktop-webview",
      "tavix.release": "v5.9.156",
      "build.sha": "a".repeat(40),
      "app.version": "5.9.156",
      "backend.deployment": "tavix-api-prod",
      "backend.environment": "production",
      "database.deployment": "local",
      "database.environment": "development",
      "supabase.key_kind": "publishable",
      "supabase.key_revision": `djb2:${djb2(key)}`,
    });
    expect(JSON.stringify(tags)).not.toContain(key);
  });
});
