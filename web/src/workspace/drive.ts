// The workspace's drive as the hosted API gives it: the list of items, and one item with
// its files.

import { apiJson, orgPath } from "./api";

export interface DriveFile {
  name: string;
  url: string;
  size?: number;
}

export interface DriveItem {
  id: string;
  kind: string;
  name: string;
  updatedAt?: string;
  files: DriveFile[];
}

const text = (value: unknown) => (typeof value === "string" && value.length > 0 ? value : undefined);
const record = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

function readItem(item: Record<string, unknown>): DriveItem {
  const files = Array.isArray(item.files) ? item.files : [];
  return {
    id: item.id as string,
    kind: text(item.kind) ?? "file",
    name: text(item.name) ?? (item.id as string),
    updatedAt: text(item.updatedAt),
    files: files
      .filter((file): file is Record<string, unknown> => record(file) && !!text(file.url))
      .map((file) => ({
        name: text(file.name) ?? "download",
        url: file.url as string,
        size: typeof file.size === "number" && Number.isFinite(file.size) && file.size >= 0 ? file.size : undefined,
      })),
  };
}

export async function loadDrive(orgId: string, accessToken: string): Promise<DriveItem[]> {
  const answer = await apiJson(orgPath(orgId, "/drive"), accessToken);
  const items = record(answer) ? answer.items : undefined;
  if (!Array.isArray(items)) throw new Error("The drive could not be read");
  return items.filter((item): item is Record<string, unknown> => record(item) && !!text(item.id)).map(readItem);
}

export async function loadDriveItem(orgId: string, kind: string, id: string, accessToken: string): Promise<DriveItem> {
  const path = orgPath(orgId, `/drive/${encodeURIComponent(kind)}/${encodeURIComponent(id)}`);
  const answer = await apiJson(path, accessToken);
  const item = record(answer) ? answer.item : undefined;
  if (!record(item) || !text(item.id)) throw new Error("The drive item could not be read");
  return readItem(item);
}
