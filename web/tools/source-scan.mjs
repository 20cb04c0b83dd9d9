// Helpers for the checks: list source files, blank out comments while keeping line numbers, find literals.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";

/**
 * Every file below dir whose name ends with one of the extensions, sorted.
 * @param {string} dir @param {string[]} extensions @returns {string[]}
 */
export function filesUnder(dir, extensions) {
  /** @type {string[]} */
  const out = [];
  let names;
  try {
    names = readdirSync(dir).sort();
  } catch {
    return out;
  }
  for (const name of names) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) out.push(...filesUnder(full, extensions));
    else if (extensions.some((ext) => name.endsWith(ext))) out.push(full);
  }
  return out;
}

/**
 * The source with its comments replaced by blanks (line feeds kept), so that a comment that names a sink
 * is not a finding and line numbers stay right. Strings and template literals are kept as they are.
 * @param {string} text @param {{ css?: boolean }} [options] @returns {string}
 */
export function blankComments(text, { css = false } = {}) {
  let out = "";
  let i = 0;
  /** @type {string | null} */
  let quote = null;
  while (i < text.length) {
    const c = text[i];
    const next = text[i + 1];
    if (quote) {
      out += c;
      if (c === "\\") {
        out += next ?? "";
        i += 2;
        continue;
      }
      if (c === quote) quote = null;
      i += 1;
      continue;
    }
    if (c === '"' || c === "'" || c === "`") {
      quote = c;
      out += c;
      i += 1;
      continue;
    }
    if (c === "/" && next === "*") {
      const end = text.indexOf("*/", i + 2);
      const stop = end < 0 ? text.length : end + 2;
      out += text.slice(i, stop).replace(/[^\n]/g, " ");
      i = stop;
      continue;
    }
    if (!css && c === "/" && next === "/") {
      const end = text.indexOf("\n", i);
      const stop = end < 0 ? text.length : end;
      out += " ".repeat(stop - i);
      i = stop;
      continue;
    }
    out += c;
    i += 1;
  }
  return out;
}

/** @param {string} text @param {number} index @returns {number} the 1-based line of index */
export function lineAt(text, index) {
  let line = 1;
  for (let i = 0; i < index && i < text.length; i++) if (text.charCodeAt(i) === 10) line += 1;
  return line;
}

/**
 * The plain string literals of a source ("…" and '…', and template literals without substitutions).
 * @param {string} code comments already blanked @returns {{ value: string, index: number }[]}
 */
export function stringLiterals(code) {
  /** @type {{ value: string, index: number }[]} */
  const out = [];
  const pattern = /"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)'|`((?:[^`\\$]|\\.|\$(?!\{))*)`/g;
  for (const m of code.matchAll(pattern)) {
    const raw = m[1] ?? m[2] ?? m[3] ?? "";
    out.push({ value: raw.replace(/\\(.)/g, "$1"), index: m.index ?? 0 });
  }
  return out;
}

/** @param {string} file @returns {string} */
export function readText(file) {
  return readFileSync(file, "utf8");
}
