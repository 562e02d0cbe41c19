// The workspace's drive, read from the web app: the list of items, and one item with its
// files.

import * as v from "valibot";
import { listOf, nonEmptyText, optionalText, readOutside } from "../../outside/read";
import { serverRead } from "../../state/web-app/read-route";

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

const FILE = v.pipe(
  v.looseObject({
    url: nonEmptyText,
    name: optionalText,
    size: v.fallback(v.optional(v.pipe(v.number(), v.finite(), v.minValue(0))), undefined),
  }),
  v.transform(({ url, name, size }): DriveFile => ({ name: name ?? "download", url, size })),
);

const ITEM = v.pipe(
  v.looseObject({
    id: nonEmptyText,
    kind: optionalText,
    name: optionalText,
    updatedAt: optionalText,
    files: v.fallback(listOf(FILE), []),
  }),
  v.transform(({ id, kind, name, updatedAt, files }): DriveItem => ({ id, kind: kind ?? "file", name: name ?? id, updatedAt, files })),
);

const DRIVE = v.looseObject({ items: listOf(ITEM) });
const DRIVE_ITEM = v.looseObject({ item: ITEM });

const drivePath = (orgId: string) => `/api/organisations/${encodeURIComponent(orgId)}/drive` as const;

export async function loadDrive(orgId: string): Promise<DriveItem[]> {
  return readOutside("hosted-api", "the drive", DRIVE, await serverRead(drivePath(orgId))).items;
}

export async function loadDriveItem(orgId: string, kind: string, id: string): Promise<DriveItem> {
  const path = `${drivePath(orgId)}/${encodeURIComponent(kind)}/${encodeURIComponent(id)}` as const;
  return readOutside("hosted-api", "the drive item", DRIVE_ITEM, await serverRead(path)).item;
}
