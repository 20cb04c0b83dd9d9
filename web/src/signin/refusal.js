// Reading the text a refused sign-in (or calendar connection) comes back with. The native side and the
// service's redirect speak in codes, optionally followed by "|" and a detail; the user sees a sentence.
import { netKind } from "../diag/report.js";
import { fill, textOf } from "../strings/index.js";

/** @typedef {import("../strings/index.js").TextKey} TextKey */
/** @typedef {{ message: string, detail: string | null }} Refusal */

/** Codes with a sentence of their own. */
/** @type {Readonly<Record<string, TextKey>>} */
const CODE_KEYS = {
  "sheet-failed": "signInSheetFailed",
  "web-auth": "signInSheetFailed",
  "apple-unavailable": "signInAppleUnavailable",
  "apple-no-token": "signInAppleUnavailable",
  "apple-not-handled": "signInRetry",
  "apple-invalid-response": "signInRetry",
  "apple-failed": "signInRetry",
  "too-old": "signInTooOld",
  "bad-url": "signInFailed",
};

/** How the account-exists sentence names a provider; any other provider word is shown as it came. */
/** @type {Readonly<Record<string, string>>} */
const DOOR_NAMES = { apple: "Apple", google: "Google", microsoft: "Microsoft" };

const ACCOUNT_EXISTS = /^account_exists:([a-z][a-z0-9-]*)$/;

// The "ms=" label must stand as a word of its own, so "xms=5" or "ms=5s" name no duration.
const SHEET_MILLIS = /(?:^|[ |])ms=(\d+)(?= |$)/;

/**
 * The code before the first "|" and the rest after it; without "|" the rest is null.
 * @param {string} text @returns {{ code: string, rest: string | null }}
 */
function splitRefusal(text) {
  const bar = text.indexOf("|");
  if (bar < 0) return { code: text, rest: null };
  return { code: text.slice(0, bar), rest: text.slice(bar + 1) };
}

/** @param {string} word @returns {string} */
export function doorName(word) {
  return Object.hasOwn(DOOR_NAMES, word) ? DOOR_NAMES[word] : word;
}

/**
 * The sentence to show for a refusal and an optional second line (null when there is none or it is empty).
 * @param {string} text @returns {Refusal}
 */
export function readRefusal(text) {
  const { code, rest } = splitRefusal(String(text));
  const detail = rest === null || rest === "" ? null : rest;
  const exists = ACCOUNT_EXISTS.exec(code);
  if (exists) return { message: fill(textOf("signInAccountExists"), "{door}", doorName(exists[1])), detail };
  if (Object.hasOwn(CODE_KEYS, code)) return { message: textOf(CODE_KEYS[code]), detail };
  if (rest !== null) return { message: textOf("signInFailed"), detail: String(text) };
  return { message: String(text), detail: null };
}

/**
 * Whether the user closed the sign-in themselves. A transport failure is never a cancel, whatever follows it.
 * @param {string} text @returns {boolean}
 */
export function isCancelRefusal(text) {
  if (typeof text !== "string" || netKind(text) !== null) return false;
  return splitRefusal(text).code === "canceled";
}

/**
 * How long the sign-in window was open, when the refusal says so ("ms=812"); it only labels events.
 * @param {string} text @returns {number | null}
 */
export function sheetMillis(text) {
  if (typeof text !== "string") return null;
  const found = SHEET_MILLIS.exec(text);
  return found ? Number(found[1]) : null;
}
