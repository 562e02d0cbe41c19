// What the interface believes it runs on. It has to agree with the shell's own answer to
// `get_platform`, so "linux" is what a desktop that is neither names itself.

export type PlatformName = "web" | "macos" | "windows" | "linux";

export function platformFromUserAgent(userAgent: string | undefined): PlatformName {
  if (userAgent === undefined) return "web";
  if (/mac/i.test(userAgent)) return "macos";
  if (userAgent.includes("Win")) return "windows";
  return "linux";
}

export const platformName: PlatformName = platformFromUserAgent(
  typeof navigator === "undefined" ? undefined : navigator.userAgent,
);

export function computerNameFor(platform: PlatformName): string {
  return platform === "macos" ? "this Mac" : "this computer";
}

export function fileManagerNameFor(platform: PlatformName): string {
  if (platform === "windows") return "File Explorer";
  if (platform === "linux") return "Files";
  return "Finder";
}

export const computerName = computerNameFor(platformName);
export const fileManagerName = fileManagerNameFor(platformName);
