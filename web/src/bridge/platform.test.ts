import { describe, expect, it } from "vitest";
import { computerNameFor, fileManagerNameFor, platformFromUserAgent } from "./platform";

describe("platform from the user agent", () => {
  it.each([
    [undefined, "web", "this computer", "Finder"],
    // WebKitGTK on X11: must agree with the shell's get_platform answer.
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15", "linux", "this computer", "Files"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "macos", "this Mac", "Finder"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120", "windows", "this computer", "File Explorer"],
    ["something MAC-like", "macos", "this Mac", "Finder"],
    ["", "linux", "this computer", "Files"],
  ])("%s", (userAgent, platform, computer, fileManager) => {
    const name = platformFromUserAgent(userAgent);
    expect(name).toBe(platform);
    expect(computerNameFor(name)).toBe(computer);
    expect(fileManagerNameFor(name)).toBe(fileManager);
  });
});
