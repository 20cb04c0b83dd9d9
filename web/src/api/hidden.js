// Meetings deleted during this page's life. The service may still list them for a while, so every list it
// answers is filtered here; the set is never stored.

/**
 * @returns {{ hideMeeting(id: string): void, isHiddenMeeting(id: unknown): boolean,
 *             withoutHidden<T>(list: readonly T[]): T[] }}
 */
export function createHidden() {
  /** @type {Set<string>} */
  const hidden = new Set();
  return {
    hideMeeting(id) {
      hidden.add(String(id));
    },
    isHiddenMeeting(id) {
      return typeof id === "string" && hidden.has(id);
    },
    withoutHidden(list) {
      if (hidden.size === 0) return [...list];
      return list.filter((entry) => {
        const id = entry && typeof entry === "object" ? /** @type {{ id?: unknown }} */ (entry).id : undefined;
        return !(typeof id === "string" && hidden.has(id));
      });
    },
  };
}
