// The matching rules shared by every search of the page. People write Bulgarian names in both Cyrillic and
// Latin letters, so each word is also looked for in its transliteration. Positions are UTF-16 offsets, the
// ones text nodes split at.

/** @typedef {{ start: number, end: number }} Hit */

/** The most words a query is searched for; the rest are ignored. */
export const MAX_TERMS = 12;

const SEPARATORS = /[^\p{L}\p{N}_]+/u;
const WORD_CHAR = /^[\p{L}\p{N}_]$/u;
const LATIN_WORD = /^[a-z0-9]{2,}$/;
const CYRILLIC_WORD = /^(?:\p{Script=Cyrillic}|[0-9]){2,}$/u;
const LETTER = /^\p{L}$/u;

/** Tried in this order at each place, so the longest spelling wins. */
const LATIN_GROUPS = ["sht", "zh", "ts", "ch", "sh", "yu", "ya"];
/** @type {Record<string, string>} */
const FROM_LATIN = {
  sht: "щ", zh: "ж", ts: "ц", ch: "ч", sh: "ш", yu: "ю", ya: "я",
  a: "а", b: "б", c: "ц", d: "д", e: "е", f: "ф", g: "г", h: "х", i: "и", j: "ж", k: "к", l: "л", m: "м",
  n: "н", o: "о", p: "п", q: "я", r: "р", s: "с", t: "т", u: "у", v: "в", w: "в", x: "х", y: "й", z: "з",
};
/** @type {Record<string, string>} */
const FROM_CYRILLIC = {
  а: "a", б: "b", в: "v", г: "g", д: "d", е: "e", ж: "zh", з: "z", и: "i", й: "y", к: "k", л: "l", м: "m",
  н: "n", о: "o", п: "p", р: "r", с: "s", т: "t", у: "u", ф: "f", х: "h", ц: "ts", ч: "ch", ш: "sh",
  щ: "sht", ъ: "a", ь: "y", ю: "yu", я: "ya",
};

/** @param {string} word @returns {string} */
function latinToCyrillic(word) {
  let out = "";
  let at = 0;
  while (at < word.length) {
    const group = LATIN_GROUPS.find((g) => word.startsWith(g, at));
    const piece = group ?? word[at];
    out += FROM_LATIN[piece] ?? piece;
    at += piece.length;
  }
  return out;
}

/** @param {string} word @returns {string} */
function cyrillicToLatin(word) {
  let out = "";
  for (const ch of word) out += FROM_CYRILLIC[ch] ?? ch;
  return out;
}

/**
 * The word in the other script: a Latin word of a-z and digits in Cyrillic, a Cyrillic one in Latin letters.
 * Null for a word of one character, of mixed or other letters, or one that reads the same (digits only).
 * @param {string} word @returns {string | null}
 */
export function transliterate(word) {
  const lower = String(word).toLowerCase();
  let other = null;
  if (LATIN_WORD.test(lower)) other = latinToCyrillic(lower);
  else if (CYRILLIC_WORD.test(lower) && [...lower].every((ch) => LETTER.test(ch) || (ch >= "0" && ch <= "9"))) other = cyrillicToLatin(lower);
  return other !== null && other !== lower ? other : null;
}

/** @param {string} text @returns {string[]} the query's first 12 words, lower-case */
export function queryWords(text) {
  return String(text ?? "")
    .toLowerCase()
    .split(SEPARATORS)
    .filter((w) => w !== "")
    .slice(0, MAX_TERMS);
}

/**
 * The query's words, lower-case, each followed by its transliteration when it has one; the first 12 words.
 * @param {string} text @returns {string[]}
 */
export function searchTerms(text) {
  /** @type {string[]} */
  const terms = [];
  for (const word of queryWords(text)) {
    terms.push(word);
    const other = transliterate(word);
    if (other !== null) terms.push(other);
  }
  return terms;
}

/**
 * Lower-case where that keeps the length, so every position still points at the same character ("İ" stays).
 * @param {string} text @returns {string}
 */
function foldCase(text) {
  let out = "";
  for (const ch of text) {
    const lower = ch.toLowerCase();
    out += lower.length === ch.length ? lower : ch;
  }
  return out;
}

/** @param {string} text @param {number} at @returns {boolean} whether the character ending just before `at` is a word character */
function wordCharBefore(text, at) {
  if (at <= 0) return false;
  const low = text.charCodeAt(at - 1);
  const from = low >= 0xdc00 && low <= 0xdfff && at >= 2 ? at - 2 : at - 1;
  return WORD_CHAR.test(String.fromCodePoint(/** @type {number} */ (text.codePointAt(from))));
}

/** @param {string} text @param {number} at @returns {number} the end of the word that runs on from `at` */
function wordEnd(text, at) {
  let end = at;
  while (end < text.length) {
    const code = /** @type {number} */ (text.codePointAt(end));
    const ch = String.fromCodePoint(code);
    if (!WORD_CHAR.test(ch)) break;
    end += ch.length;
  }
  return end;
}

/**
 * Where the terms occur in the text: each occurrence that starts a word, run on to the end of that word; the
 * ranges sorted and merged, so one word found by several terms is one hit.
 * @param {string} text @param {readonly string[]} terms @returns {Hit[]}
 */
export function findHits(text, terms) {
  const folded = foldCase(String(text ?? ""));
  /** @type {Hit[]} */
  const found = [];
  for (const raw of terms) {
    const term = foldCase(String(raw));
    if (term === "") continue;
    for (let at = folded.indexOf(term); at >= 0; at = folded.indexOf(term, at + 1)) {
      if (wordCharBefore(folded, at)) continue;
      found.push({ start: at, end: wordEnd(folded, at + term.length) });
    }
  }
  found.sort((a, b) => a.start - b.start || b.end - a.end);
  /** @type {Hit[]} */
  const merged = [];
  for (const hit of found) {
    const last = merged.at(-1);
    if (last && hit.start <= last.end) last.end = Math.max(last.end, hit.end);
    else merged.push({ ...hit });
  }
  return merged;
}

/** @param {string} text @param {readonly string[]} terms @returns {number} the text's hit count */
export function hitCount(text, terms) {
  return terms.length === 0 ? 0 : findHits(text, terms).length;
}
