// The six text tables and the lookup. The language is chosen once, by initLanguage (called from boot.js),
// and every lookup answers from that table alone: a key missing there gives "" rather than another language.
import bg from "./bg.json" with { type: "json" };
import en from "./en.json" with { type: "json" };
import de from "./de.json" with { type: "json" };
import es from "./es.json" with { type: "json" };
import fr from "./fr.json" with { type: "json" };
import it from "./it.json" with { type: "json" };

/** @typedef {keyof typeof en.strings} TextKey */
/** @typedef {{ months: string[], strings: Record<string, string> }} TextTable */
/** @typedef {"bg" | "en" | "de" | "es" | "fr" | "it"} LanguageCode */
/** @typedef {'{n}' | '{m}' | '{name}' | '{version}' | '{app}' | '{door}' | '{org}' | '{device}' | '{when}' | '{link}' | '{a}' | '{b}'} Placeholder */
/** @typedef {{ getItem(key: string): string | null, setItem(key: string, value: string): void }} TextStorage */

/** @type {Record<LanguageCode, TextTable>} */
const TABLES = { bg, en, de, es, fr, it };

/** @type {readonly LanguageCode[]} */
const CODES = ["bg", "en", "de", "es", "fr", "it"];

/** @type {LanguageCode} */
export const FALLBACK = "en";

/** The language chosen at load; fixed for the page's life. */
/** @type {LanguageCode} */
export let currentLanguage = FALLBACK;

/** @type {TextTable} */
let table = TABLES[FALLBACK];

/** @type {TextStorage | null} */
let chosenStorage = null;

/** @param {unknown} code @returns {code is LanguageCode} */
function isCode(code) {
  return typeof code === "string" && /** @type {readonly string[]} */ (CODES).includes(code);
}

/** @param {TextStorage | null | undefined} storage @returns {string | null} */
function storedChoice(storage) {
  try {
    return storage ? storage.getItem("lang") : null;
  } catch {
    return null;
  }
}

/**
 * Chooses the page's language: the stored "lang" when it is one of the six, else the first preferred language
 * that is one once lower-cased and cut at "-", else English. Stamps the choice on the root element.
 * @param {{ storage?: TextStorage | null, languages?: readonly string[] | null, language?: string | null,
 *           root?: { setAttribute(name: string, value: string): void } | null }} options
 * @returns {LanguageCode}
 */
export function initLanguage({ storage = null, languages = null, language = null, root = null } = {}) {
  chosenStorage = storage;
  const stored = storedChoice(storage);
  /** @type {LanguageCode} */
  let chosen = FALLBACK;
  if (isCode(stored)) {
    chosen = stored;
  } else {
    const preferred = languages && languages.length > 0 ? languages : [language ?? ""];
    for (const entry of preferred) {
      const code = String(entry).toLowerCase().split("-")[0];
      if (isCode(code)) {
        chosen = code;
        break;
      }
    }
  }
  currentLanguage = chosen;
  table = TABLES[chosen];
  if (root) root.setAttribute("lang", chosen);
  return chosen;
}

/** @param {TextKey} key @returns {string} */
export function textOf(key) {
  const text = table.strings[key];
  return typeof text === "string" ? text : "";
}

/**
 * Puts value in place of the first occurrence of placeholder, literally: "$&" in a title stays "$&".
 * @param {string} text @param {Placeholder} placeholder @param {string} value @returns {string}
 */
export function fill(text, placeholder, value) {
  const at = text.indexOf(placeholder);
  if (at < 0) return text;
  return text.slice(0, at) + value + text.slice(at + placeholder.length);
}

/**
 * Puts each value in place of its placeholder in the template. Only the template's own placeholders are filled:
 * a name that itself reads "{b}" stays as typed, whatever order a language puts the placeholders in.
 * @param {string} text @param {Partial<Record<Placeholder, string>>} values @returns {string}
 */
export function fillEach(text, values) {
  const left = new Map(Object.entries(values));
  let out = "";
  let at = 0;
  for (;;) {
    let next = -1;
    let key = "";
    for (const name of left.keys()) {
      const found = text.indexOf(name, at);
      if (found >= 0 && (next < 0 || found < next)) {
        next = found;
        key = name;
      }
    }
    if (next < 0) break;
    out += text.slice(at, next) + left.get(key);
    at = next + key.length;
    left.delete(key);
  }
  return out + text.slice(at);
}

/** @param {TextKey} key @param {number} n @returns {string} */
export function textWithCount(key, n) {
  return fill(textOf(key), "{n}", String(n));
}

/** @param {TextKey} key @param {number} n @param {number} m @returns {string} */
export function textWithCounts(key, n, m) {
  return fill(fill(textOf(key), "{n}", String(n)), "{m}", String(m));
}

/** @param {number} index 0 for January @returns {string} */
export function shortMonth(index) {
  if (!Number.isInteger(index) || index < 0 || index >= table.months.length) return "";
  return table.months[index];
}

/** @returns {LanguageCode[]} the six codes in the order of the language picker */
export function languageCodes() {
  return [...CODES];
}

/** @param {string} code @returns {string} the language named in itself */
export function languageName(code) {
  /** @type {TextKey} */
  const key = "langName";
  return isCode(code) ? TABLES[code].strings[key] : "";
}

/**
 * @typedef {{ href: string, replace(url: string): void, reload(): void }} PageLocation
 */

/**
 * Stores a new language and reloads the page in it. A refused write throws to the caller; nothing reloads.
 * @param {string} code
 * @param {{ location?: PageLocation, root?: { setAttribute(name: string, value: string): void } | null }} [page]
 */
export function changeLanguage(code, page = {}) {
  if (code === currentLanguage) return;
  const storage = chosenStorage ?? globalThis.localStorage;
  storage.setItem("lang", code);
  const root = page.root ?? globalThis.document?.documentElement ?? null;
  if (root) root.setAttribute("lang", code);
  const place = page.location ?? globalThis.location;
  const url = new URL(place.href);
  if (url.searchParams.has("lang")) {
    url.searchParams.delete("lang");
    place.replace(url.toString());
  } else {
    place.reload();
  }
}

/** @param {string} choice "system", "light" or "dark" @returns {string} */
export function appearanceName(choice) {
  if (choice === "system") return textOf("appearanceSystem");
  if (choice === "light") return textOf("appearanceLight");
  return textOf("appearanceDark");
}

/** @type {Record<string, TextKey>} */
const MEETING_STATUS_KEYS = {
  created: "queued",
  recording: "queued",
  uploaded: "queued",
  transcribing: "transcribing",
  summarising: "summarising",
  done: "done",
  failed: "failed",
};

/** @param {string} status @returns {string} */
export function meetingStatusWord(status) {
  const key = Object.hasOwn(MEETING_STATUS_KEYS, status) ? MEETING_STATUS_KEYS[status] : null;
  return key ? textOf(key) : status;
}

/** @type {Record<string, TextKey>} */
const RECORDING_STATE_KEYS = {
  stopping: "stopping",
  stalled: "cardStalledShort",
  paused: "cardPausedShort",
  recording: "cardRecordingShort",
};

/** @param {string} state @returns {string} */
export function recordingStateWord(state) {
  const key = Object.hasOwn(RECORDING_STATE_KEYS, state) ? RECORDING_STATE_KEYS[state] : null;
  return key ? textOf(key) : "";
}
