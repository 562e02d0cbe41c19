// Whether the running version may go on, from the update feed's entry.

export interface UpdatePolicy {
  required: boolean;
  message: string | null;
}

export const DEFAULT_POLICY: UpdatePolicy = { required: false, message: null };

// Part by part after splitting at "."; a part that is not a decimal integer, or a missing
// part, counts 0.
export function compareVersions(a: string, b: string): number {
  const left = a.split(".");
  const right = b.split(".");
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const diff = part(left[i]) - part(right[i]);
    if (diff !== 0) return diff < 0 ? -1 : 1;
  }
  return 0;
}

function part(text: string | undefined): number {
  return text !== undefined && /^\d+$/.test(text) ? Number(text) : 0;
}

// `rawJson` is the feed entry the update check read (bridge/updater.ts).
export function updatePolicy(rawJson: Readonly<Record<string, unknown>> | null | undefined, runningVersion: string): UpdatePolicy {
  const entry = rawJson ?? {};
  const min = entry.min_version;
  const required = typeof min === "string" && /^\d+(\.\d+)*$/.test(min) && compareVersions(runningVersion, min) < 0;
  const message = typeof entry.message === "string" && entry.message.trim() !== "" ? entry.message.trim() : null;
  return { required, message };
}

export function samePolicy(a: UpdatePolicy, b: UpdatePolicy): boolean {
  return a.required === b.required && a.message === b.message;
}
