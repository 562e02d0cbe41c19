// The windows' shared storage made small: a write that would hold more than `room`
// characters, every key's value together, fails as the full storage does.

import { vi } from "vitest";

export function smallStorage(room: number) {
  const setItem = (key: string, value: string) => Storage.prototype.setItem.call(localStorage, key, value);
  return vi.spyOn(localStorage, "setItem").mockImplementation((key, value) => {
    let used = value.length;
    for (let i = 0; i < localStorage.length; i++) {
      const other = localStorage.key(i)!;
      if (other !== key) used += localStorage.getItem(other)!.length;
    }
    if (used > room) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    setItem(key, value);
  });
}
