// Small text helpers shared by the diagnostics, the kit and the screens.

/**
 * The first max UTF-16 units of text, one fewer when the cut would split a surrogate pair.
 * @param {string} text @param {number} max @returns {string}
 */
export function cutText(text, max) {
  if (text.length <= max) return text;
  let end = max;
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

/**
 * The first code point of text ("" for an empty text), never half of a surrogate pair.
 * @param {string} text @returns {string}
 */
export function firstCodePoint(text) {
  const point = text.codePointAt(0);
  return point === undefined ? "" : String.fromCodePoint(point);
}

/**
 * The value when it is a text, else "": the service's optional members read as text.
 * @param {unknown} value @returns {string}
 */
export function textOrEmpty(value) {
  return typeof value === "string" ? value : "";
}

/** @param {unknown} value @returns {boolean} not a text, or only white space */
export function isBlank(value) {
  return textOrEmpty(value).trim() === "";
}
