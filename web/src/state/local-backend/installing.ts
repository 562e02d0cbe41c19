// Set while an update replaces the program: the backend client must not start the local
// backend again in between (the installer would find its files in use).

let installing = false;

export function isInstallingUpdate(): boolean {
  return installing;
}

export function setInstallingUpdate(value: boolean): void {
  installing = value;
}
