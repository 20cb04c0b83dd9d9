// The text-table check: six tables with the same keys, placeholders, paragraphs, month names and product
// names as English; every key the code uses exists; every unused key is listed with a reason.
//   node tools/check-texts.mjs      prints warnings, failures and the per-language counts
import path from "node:path";
import { fileURLToPath } from "node:url";
import { blankComments, filesUnder, lineAt, readText, stringLiterals } from "./source-scan.mjs";

export const CODES = ["bg", "en", "de", "es", "fr", "it"];

const PLACEHOLDERS = ["{n}", "{m}", "{name}", "{version}", "{app}", "{door}", "{org}", "{device}", "{when}", "{link}", "{a}", "{b}"];

/** The month names, language names and product names every screen relies on. */
export const FIXED = {
  bg: { langName: "Български", appName: "Улво", months: ["яну", "фев", "мар", "апр", "май", "юни", "юли", "авг", "сеп", "окт", "ное", "дек"] },
  en: { langName: "English", appName: "Ulvo", months: ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"] },
  de: { langName: "Deutsch", appName: "Ulvo", months: ["Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"] },
  es: { langName: "Español", appName: "Ulvo", months: ["ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sept", "oct", "nov", "dic"] },
  fr: { langName: "Français", appName: "Ulvo", months: ["janv", "févr", "mars", "avr", "mai", "juin", "juil", "août", "sept", "oct", "nov", "déc"] },
  it: { langName: "Italiano", appName: "Ulvo", months: ["gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"] },
};

/** Names of other products and systems, kept as they are in every language. */
const PRODUCTS = ["Zoom", "Meet", "Teams", "Claude", "ChatGPT", "OpenAI", "Apple", "Google", "Microsoft", "iOS", "macOS", "Mac", "Watch", "OAuth"];

const UNUSED_GROUPS = ["other-surface", "no-part-uses", "not-built-yet"];
const PERMANENT = new Set(["other-surface", "no-part-uses"]);

/** @param {string} text @returns {string[]} the {word} placeholders, sorted */
function placeholdersOf(text) {
  return [...text.matchAll(/\{[A-Za-z]+\}/g)].map((m) => m[0]).sort();
}

/** @param {string} text @returns {number} */
function paragraphsOf(text) {
  return text.split(/\n[ \t]*\n/).length;
}

/** @param {string} text @param {string} word @returns {boolean} */
function holdsWord(text, word) {
  return new RegExp("(?<![\\p{L}\\p{N}])" + word + "(?![\\p{L}\\p{N}])", "u").test(text);
}

/** @param {string} text @returns {string} the text without names, placeholders and symbols */
function wordsOf(text) {
  let out = text.replace(/\{[A-Za-z]+\}/g, " ");
  for (const name of [...PRODUCTS, "Ulvo", "ULVO_API"]) out = out.split(name).join(" ");
  return out.replace(/[^\p{L}]+/gu, " ").trim();
}

/**
 * @typedef {{ months: string[], strings: Record<string, unknown> }} Table
 * @typedef {{ errors: string[], warnings: string[], counts: Record<string, number> }} TextReport
 */

/**
 * @param {{ tables: Record<string, Table>, unused: Record<string, string[]>, sources: { file: string, text: string }[] }} input
 * @returns {TextReport}
 */
export function checkTextTables({ tables, unused, sources }) {
  /** @type {string[]} */
  const errors = [];
  /** @type {string[]} */
  const warnings = [];
  /** @type {Record<string, number>} */
  const counts = {};
  const en = tables.en;
  if (!en) return { errors: ["en: the English table is missing"], warnings, counts };
  const enKeys = Object.keys(en.strings);
  const enSet = new Set(enKeys);

  for (const code of CODES) {
    const table = tables[code];
    if (!table || typeof table !== "object" || !table.strings) {
      errors.push(code + ": the table is missing");
      continue;
    }
    const keys = Object.keys(table.strings);
    counts[code] = keys.length;
    for (const key of enKeys) if (!Object.hasOwn(table.strings, key)) errors.push(code + "." + key + ": missing");
    for (const key of keys) if (!enSet.has(key)) errors.push(code + "." + key + ": not an English key");

    const fixed = /** @type {Record<string, { langName: string, appName: string, months: string[] }>} */ (FIXED)[code];
    if (JSON.stringify(table.months) !== JSON.stringify(fixed.months)) {
      errors.push(code + ".months: expected " + fixed.months.join(", ") + ", found " + (Array.isArray(table.months) ? table.months.join(", ") + " (" + table.months.length + ")" : String(table.months)));
    }
    for (const name of /** @type {const} */ (["langName", "appName"])) {
      if (table.strings[name] !== fixed[name]) errors.push(code + "." + name + ": expected " + JSON.stringify(fixed[name]));
    }

    for (const key of keys) {
      const text = table.strings[key];
      if (typeof text !== "string" || text.trim() === "") {
        errors.push(code + "." + key + ": not a non-empty text");
        continue;
      }
      for (const p of placeholdersOf(text)) if (!PLACEHOLDERS.includes(p)) errors.push(code + "." + key + ": unknown placeholder " + p);
      const english = en.strings[key];
      if (typeof english !== "string") continue;
      if (code === "en") continue;
      const want = placeholdersOf(english).join(" ");
      const got = placeholdersOf(text).join(" ");
      if (want !== got) errors.push(code + "." + key + ": placeholders " + (got || "none") + ", English has " + (want || "none"));
      if (paragraphsOf(text) !== paragraphsOf(english)) {
        errors.push(code + "." + key + ": " + paragraphsOf(text) + " paragraph(s), English has " + paragraphsOf(english));
      }
      if (english.includes("Ulvo") && !text.includes(fixed.appName)) errors.push(code + "." + key + ": lacks the product name " + fixed.appName);
      if (code === "bg" && text.includes("Ulvo")) errors.push(code + "." + key + ": holds the Latin product name");
      for (const product of PRODUCTS) {
        if (holdsWord(english, product) && !holdsWord(text, product)) errors.push(code + "." + key + ": lost the name " + product);
      }
      const words = wordsOf(text);
      if (words !== "" && text === english && key !== "langName") warnings.push(code + "." + key + ": same as English");
    }
  }

  // Keys in use: the literal first argument of the lookups must be a key, and any literal equal to a key
  // counts as a use.
  /** @type {Set<string>} */
  const used = new Set();
  for (const { file, text } of sources) {
    const code = blankComments(text);
    for (const m of code.matchAll(/\b(textOf|textWithCounts?)\s*\(\s*(["'`])([^"'`]*)\2/g)) {
      if (!enSet.has(m[3])) errors.push(file + ":" + lineAt(code, m.index ?? 0) + ": " + m[1] + '("' + m[3] + '") names no key');
    }
    for (const { value } of stringLiterals(code)) if (enSet.has(value)) used.add(value);
  }

  /** @type {Map<string, string>} */
  const listed = new Map();
  for (const [group, keys] of Object.entries(unused)) {
    if (!UNUSED_GROUPS.includes(group)) {
      errors.push("unused-keys: unknown group " + JSON.stringify(group));
      continue;
    }
    for (const key of keys) {
      if (!enSet.has(key)) errors.push("unused-keys." + group + ": " + key + " is not a key");
      if (listed.has(key)) errors.push("unused-keys: " + key + " is listed twice");
      listed.set(key, group);
    }
  }
  for (const key of enKeys) {
    const group = listed.get(key);
    if (used.has(key)) {
      if (group === "not-built-yet") errors.push("unused-keys.not-built-yet: " + key + " is used now; take it off the list");
      else if (group && PERMANENT.has(group)) warnings.push("unused-keys." + group + ": " + key + " is used");
    } else if (!group) {
      errors.push("en." + key + ": used by no code and not listed in unused-keys.json");
    }
  }
  return { errors, warnings, counts };
}

/**
 * Reads the tables, the unused-key list and the sources from a web folder and checks them.
 * @param {{ stringsDir: string, srcDir: string }} dirs @returns {TextReport}
 */
export function checkTexts({ stringsDir, srcDir }) {
  /** @type {Record<string, Table>} */
  const tables = {};
  /** @type {string[]} */
  const readErrors = [];
  for (const code of CODES) {
    try {
      tables[code] = JSON.parse(readText(path.join(stringsDir, code + ".json")));
    } catch (error) {
      readErrors.push(code + ": cannot read the table: " + String(error));
    }
  }
  let unused = {};
  try {
    unused = JSON.parse(readText(path.join(stringsDir, "unused-keys.json")));
  } catch (error) {
    readErrors.push("unused-keys.json: cannot read: " + String(error));
  }
  const sources = filesUnder(srcDir, [".js"]).map((file) => ({ file: path.relative(process.cwd(), file), text: readText(file) }));
  const report = checkTextTables({ tables, unused, sources });
  report.errors.unshift(...readErrors);
  return report;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const here = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
  const report = checkTexts({ stringsDir: path.join(here, "src", "strings"), srcDir: path.join(here, "src") });
  for (const w of report.warnings) process.stdout.write("warning: " + w + "\n");
  for (const e of report.errors) process.stdout.write("FAIL: " + e + "\n");
  process.stdout.write(CODES.map((c) => c + " " + (report.counts[c] ?? 0)).join(", ") + "\n");
  if (report.errors.length) {
    process.stdout.write("text check: " + report.errors.length + " failure(s)\n");
    process.exit(1);
  }
}
