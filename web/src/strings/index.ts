// String tables load with the main chunk; until they have (or when they fail) a text reads
// as its key, which keeps the page usable.

import type { StringKey } from "./en";

let table: Partial<Record<StringKey, string>> = {};

export async function loadStrings(load: () => Promise<Record<StringKey, string>> = defaultLoad): Promise<void> {
  try {
    table = await load();
  } catch (error) {
    console.error("[workers] strings did not load:", error);
  }
}

export function t(key: StringKey): string {
  return table[key] ?? key;
}

const defaultLoad = () => import("./en").then((module) => module.en);
