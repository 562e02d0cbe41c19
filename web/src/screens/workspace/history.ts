// Where the main workspace is and where the user has been: the views it can show, and the
// back-forward history of them.

export type Place = "home" | "assistant" | "drive";

export type WorkspacePlace =
  | { kind: "home" }
  | { kind: "assistant" }
  | { kind: "drive" }
  | { kind: "worker"; workerId: string }
  | { kind: "conversation"; conversationId: string }
  | { kind: "drive-item"; itemKind: string; itemId: string };

export const HOME: WorkspacePlace = { kind: "home" };

const samePlace = (a: WorkspacePlace, b: WorkspacePlace): boolean => JSON.stringify(a) === JSON.stringify(b);

// Like a browser's: opening a place drops whatever lay forward of the current one, and
// opening the place already shown adds nothing.
export class PlaceHistory {
  private entries: WorkspacePlace[] = [HOME];
  private index = 0;

  get current(): WorkspacePlace {
    return this.entries[this.index]!;
  }

  get canGoBack(): boolean {
    return this.index > 0;
  }

  get canGoForward(): boolean {
    return this.index < this.entries.length - 1;
  }

  open(place: WorkspacePlace): void {
    if (samePlace(place, this.current)) return;
    this.entries.splice(this.index + 1, Infinity, place);
    this.index = this.entries.length - 1;
  }

  back(): void {
    if (this.canGoBack) this.index--;
  }

  forward(): void {
    if (this.canGoForward) this.index++;
  }

  // Another workspace starts at its home.
  reset(): void {
    this.entries = [HOME];
    this.index = 0;
  }
}
