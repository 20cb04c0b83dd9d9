// The page-code check: no HTML sinks, no code from text, no style attribute set from script, no link address
// that did not pass safeLink, no literal placeholder replacement, no page text written in code, and no width
// media queries.
//   node tools/check-page-code.mjs [folder...]     (default: src styles)
import path from "node:path";
import { fileURLToPath } from "node:url";
import { blankComments, filesUnder, lineAt, readText } from "./source-scan.mjs";

/** @typedef {{ file: string, line: number, rule: string, text: string }} Finding */

const LETTER = /\p{L}/u;
const LITERAL = String.raw`(?:"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|\x60(?:[^\x60\\]|\\.)*\x60)`;

/** A literal with nothing filled in: a fixed address the code itself wrote, not one that came from outside. */
const FIXED_LITERAL = String.raw`(?:"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|\x60(?:[^\x60\\$]|\\.|\$(?!\{))*\x60)\s*[,);\n]`;

/** Where an address becomes a link or a navigation: an element's href, window.open and location. */
const LINK_SINK = String.raw`(?:\.\s*href\s*=(?!=)|setAttribute(?:NS)?\s*\(\s*(?:[^,()]+,\s*)?["'\x60](?:xlink:)?href["'\x60]\s*,` +
  String.raw`|\b(?:window|globalThis|self)\s*\.\s*open\s*\(|\blocation\s*(?:\.\s*href\s*)?=(?!=)` +
  String.raw`|\blocation\s*\.\s*(?:assign|replace)\s*\()`;

/** Rules for scripts: a pattern, and optionally a test on the matched literal. */
/** @type {{ rule: string, pattern: RegExp, literalGroup?: number }[]} */
const SCRIPT_RULES = [
  { rule: "innerHTML", pattern: /\.\s*innerHTML\b|\[\s*["'`]innerHTML["'`]\s*\]/g },
  { rule: "outerHTML", pattern: /\.\s*outerHTML\b|\[\s*["'`]outerHTML["'`]\s*\]/g },
  { rule: "insertAdjacentHTML", pattern: /\binsertAdjacentHTML\b/g },
  { rule: "document.write", pattern: /\bdocument\s*\.\s*write(?:ln)?\s*\(/g },
  { rule: "createContextualFragment", pattern: /\bcreateContextualFragment\b/g },
  { rule: "setHTMLUnsafe", pattern: /\bsetHTMLUnsafe\b|\bparseHTMLUnsafe\b/g },
  { rule: "srcdoc", pattern: /\bsrcdoc\b/gi },
  { rule: "eval", pattern: /(?<![\w$.])eval\s*\(/g },
  { rule: "new Function", pattern: /\bnew\s+Function\s*\(/g },
  { rule: "style attribute", pattern: /setAttribute(?:NS)?\s*\(\s*(?:[^,()]+,\s*)?["'`]style["'`]|\.\s*style\s*=(?!=)|\bcssText\b/g },
  { rule: "link without safeLink", pattern: new RegExp(LINK_SINK + String.raw`(?!\s*safeLink\s*\()(?!\s*${FIXED_LITERAL})`, "g") },
  { rule: "string-pattern replace", pattern: new RegExp(String.raw`\.\s*replace(?:All)?\s*\(\s*` + LITERAL, "g") },
  {
    rule: "text literal in el()",
    pattern: new RegExp(String.raw`\bel\s*\(\s*${LITERAL}\s*,\s*(?:${LITERAL}|null|undefined|[\w$.]+)\s*,\s*(${LITERAL})`, "g"),
    literalGroup: 1,
  },
  {
    rule: "text literal as content",
    pattern: new RegExp(String.raw`\.\s*(?:textContent|innerText|placeholder|title|alt|ariaLabel)\s*=\s*(${LITERAL})`, "g"),
    literalGroup: 1,
  },
  {
    rule: "text literal as label",
    pattern: new RegExp(
      String.raw`setAttribute\s*\(\s*["'\x60](?:aria-label|aria-description|placeholder|title|alt)["'\x60]\s*,\s*(${LITERAL})`,
      "g",
    ),
    literalGroup: 1,
  },
  {
    rule: "text literal as node",
    pattern: new RegExp(String.raw`(?:createTextNode|\.append|\.prepend|\.before|\.after|\.replaceChildren)\s*\(\s*(${LITERAL})`, "g"),
    literalGroup: 1,
  },
];

/** @type {{ rule: string, pattern: RegExp }[]} */
const STYLE_RULES = [
  {
    rule: "width media query",
    pattern: /@media[^{]*\b(?:min-|max-)?(?:device-)?(?:width|height|aspect-ratio|orientation)\b[^{]*\{/g,
  },
];

/**
 * @param {string} file @param {string} code comments blanked @param {string} original
 * @returns {Finding[]}
 */
function scanScript(file, code, original) {
  /** @type {Finding[]} */
  const found = [];
  for (const { rule, pattern, literalGroup } of SCRIPT_RULES) {
    for (const m of code.matchAll(pattern)) {
      if (literalGroup !== undefined) {
        const literal = m[literalGroup] ?? "";
        // Literals without letters are allowed: "›", "✕", " · ".
        const body = literal.slice(1, -1).replace(/\$\{[^}]*\}/g, "");
        if (!LETTER.test(body)) continue;
      }
      const index = m.index ?? 0;
      const line = lineAt(code, index);
      found.push({ file, line, rule, text: original.split("\n")[line - 1].trim() });
    }
  }
  return found;
}

/** @param {string} file @param {string} code @param {string} original @returns {Finding[]} */
function scanStyle(file, code, original) {
  /** @type {Finding[]} */
  const found = [];
  for (const { rule, pattern } of STYLE_RULES) {
    for (const m of code.matchAll(pattern)) {
      const line = lineAt(code, m.index ?? 0);
      found.push({ file, line, rule, text: original.split("\n")[line - 1].trim() });
    }
  }
  return found;
}

/**
 * Checks every script and style sheet under the folders.
 * @param {string[]} folders @returns {Finding[]}
 */
export function checkPageCode(folders) {
  /** @type {Finding[]} */
  const found = [];
  for (const folder of folders) {
    for (const file of filesUnder(folder, [".js", ".mjs", ".css"])) {
      const original = readText(file);
      if (file.endsWith(".css")) found.push(...scanStyle(file, blankComments(original, { css: true }), original));
      else found.push(...scanScript(file, blankComments(original), original));
    }
  }
  return found.sort((a, b) => a.file.localeCompare(b.file) || a.line - b.line);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const here = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
  const args = process.argv.slice(2);
  const folders = args.length ? args : [path.join(here, "src"), path.join(here, "styles")];
  const found = checkPageCode(folders);
  for (const f of found) {
    process.stdout.write(path.relative(process.cwd(), f.file) + ":" + f.line + ": " + f.rule + ": " + f.text + "\n");
  }
  if (found.length) {
    process.stdout.write("page-code check: " + found.length + " finding(s)\n");
    process.exit(1);
  }
  process.stdout.write("page-code check: clean\n");
}
