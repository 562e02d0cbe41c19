// Listeners kept by conversation: a view hears of its own conversation only.

export function keyedListeners<T>() {
  const byKey = new Map<string, Set<(value: T) => void>>();
  return {
    on: (key: string, listener: (value: T) => void): (() => void) => {
      let set = byKey.get(key);
      if (!set) byKey.set(key, (set = new Set()));
      set.add(listener);
      return () => {
        set.delete(listener);
        if (set.size === 0) byKey.delete(key);
      };
    },
    // Whether anything listens to `key`: a view shows that conversation.
    has: (key: string): boolean => byKey.has(key),
    tell: (key: string, value: T): void => {
      for (const listener of Array.from(byKey.get(key) ?? [])) listener(value);
    },
  };
}
