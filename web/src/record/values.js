// Readers for the figures the capture side and stored records carry. Any key may be missing, and a stored
// record may come from an older build, so each reader answers undefined ("absent") for a value that is
// missing, not finite or of the wrong type, and none of them throws.

/** @param {unknown} value @returns {number | undefined} a finite number, else absent */
export function finiteNumber(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

/** @param {unknown} value @returns {string | undefined} a string with at least one character, else absent */
export function nonEmptyText(value) {
  return typeof value === "string" && value !== "" ? value : undefined;
}

/** @param {unknown} value @returns {boolean | undefined} a boolean, else absent */
export function flag(value) {
  return typeof value === "boolean" ? value : undefined;
}

/**
 * The number rounded to `places` decimals (a half goes up, as with Math.round); −0 comes back as 0 so
 * that a figure rounded to nothing reads "0" and compares equal to 0.
 * @param {unknown} value @param {number} places @returns {number | undefined}
 */
export function roundTo(value, places) {
  const n = finiteNumber(value);
  if (n === undefined) return undefined;
  const d = Number.isFinite(places) ? Math.max(0, Math.trunc(places)) : 0;
  const scale = 10 ** d;
  const rounded = finiteNumber(Math.round(n * scale) / scale);
  if (rounded === undefined) return n;
  return rounded === 0 ? 0 : rounded;
}

/** @param {unknown} value @returns {number | undefined} the number to one decimal: −20.04 gives −20 */
export function toTenth(value) {
  const n = finiteNumber(value);
  if (n === undefined) return undefined;
  const rounded = Math.round(n * 10) / 10;
  return rounded === 0 ? 0 : rounded;
}

/** @param {unknown} value @returns {number | undefined} the number in whole units */
export function whole(value) {
  return roundTo(value, 0);
}

/** @param {unknown} value @returns {number | undefined} a share from 0 to 100, to one decimal */
export function percentage(value) {
  const n = finiteNumber(value);
  return n !== undefined && n >= 0 && n <= 100 ? toTenth(n) : undefined;
}

/** @param {unknown} value @returns {Record<string, unknown>} the value when it is a plain object, else {} */
export function objectOf(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value)
    ? /** @type {Record<string, unknown>} */ (value)
    : {};
}

/**
 * The object without its absent members, in the same key order: what is sent or reported leaves out what
 * was not measured rather than carrying undefined or null.
 * @template {Record<string, unknown>} T
 * @param {T} members @returns {Partial<T>}
 */
export function withoutAbsent(members) {
  /** @type {Partial<T>} */
  const out = {};
  for (const [key, value] of Object.entries(members)) {
    if (value !== undefined && value !== null) out[/** @type {keyof T} */ (key)] = /** @type {any} */ (value);
  }
  return out;
}
