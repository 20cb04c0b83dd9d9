// Values the page keeps in its storage as JSON, for parts that can do without them: storage that cannot be read
// or holds something unreadable answers null, and a write or removal storage refuses is let go. Each caller says
// what the value means when it is missing.
import { host } from "./host.js";

/** @param {string} key @returns {unknown} the parsed value; null when absent or unreadable */
export function readStoredJson(key) {
  try {
    const text = host.storage()?.getItem(key);
    return typeof text === "string" ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

/** @param {string} key @param {unknown} value */
export function writeStoredJson(key, value) {
  try {
    host.storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // Refused: the caller's value still holds in memory for this page life.
  }
}

/** @param {string} key */
export function removeStored(key) {
  try {
    host.storage()?.removeItem(key);
  } catch {
    // Refused: whatever is left is read as the caller's missing value allows.
  }
}
