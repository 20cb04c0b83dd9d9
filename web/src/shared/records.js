// Reading what the service answers: which values a screen may take for objects, and the objects a list holds.
// Anything else in a list (null, a text, a nested list) is dropped rather than read as an empty object.

/** @param {unknown} value @returns {value is Record<string, any>} a plain object, not null and not a list */
export function isRecord(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/**
 * The list's entries that are records; empty for anything else. Typed loosely: each caller knows the shape of
 * its list.
 * @param {unknown} value @returns {any[]}
 */
export function records(value) {
  return Array.isArray(value) ? value.filter(isRecord) : [];
}

/**
 * The records of one list member of an answer, such as the `calendars` of GET /v1/calendars.
 * @param {unknown} answer @param {string} member @returns {any[]}
 */
export function recordsIn(answer, member) {
  return records(isRecord(answer) ? answer[member] : null);
}
