// The summary's small markup, read forgivingly: headings, bullet lists, bold runs and bracketed time stamps.
// Anything else stays text exactly as the service wrote it. Pure: the renderer turns these values into nodes.

/**
 * @typedef {{ kind: "text", text: string } | { kind: "bold", text: string } | { kind: "at", stamp: string }} Span
 * @typedef {{ kind: "h", spans: Span[] } | { kind: "p", spans: Span[] } | { kind: "list", items: Span[][] }} Block
 */

const ITEM = /^[-*•]\s+(.*)$/su;
const HEADING = /^#{1,6}\s+(.*)$/su;
const STARTS_BLOCK = /^(?:#{1,6}\s|\*\*|>|\||\d{1,9}[.)]\s)/u;
const RULE = /^(?:-{3,}|\*{3,}|_{3,})\s*$/u;
const AFTER_BOLD_HEADING = /^\s*(?:—\s*)?$/u;
const PIECES = /(\*\*[^*]+\*\*|\[\d{1,2}:\d{2}(?::\d{2})?\])/u;
const STAMP = /^\[(\d{1,2}:\d{2}(?::\d{2})?)\]$/u;

/** @param {string} trimmed @returns {boolean} */
function beginsBlock(trimmed) {
  return STARTS_BLOCK.test(trimmed) || RULE.test(trimmed);
}

/**
 * The text between a leading "**" and the next "**", when only white space (and at most one "—") follows it.
 * @param {string} trimmed @returns {string | null}
 */
function boldHeading(trimmed) {
  if (!trimmed.startsWith("**")) return null;
  const close = trimmed.indexOf("**", 3);
  if (close < 0) return null;
  return AFTER_BOLD_HEADING.test(trimmed.slice(close + 2)) ? trimmed.slice(2, close) : null;
}

/**
 * A line cut into text, bold runs and time stamps; empty pieces drop.
 * @param {string} line @returns {Span[]}
 */
export function parseSpans(line) {
  /** @type {Span[]} */
  const spans = [];
  for (const piece of line.split(PIECES)) {
    if (piece === "") continue;
    const stamp = STAMP.exec(piece);
    if (stamp) spans.push({ kind: "at", stamp: stamp[1] });
    // "**" alone is text: a bold run needs both of its marks, so four characters at least.
    else if (piece.length >= 4 && piece.startsWith("**") && piece.endsWith("**")) spans.push({ kind: "bold", text: piece.slice(2, -2) });
    else spans.push({ kind: "text", text: piece });
  }
  return spans;
}

/**
 * The summary as blocks, line by line.
 * @param {string} text @returns {Block[]}
 */
export function parseSummary(text) {
  /** @type {Block[]} */
  const blocks = [];
  /** @type {Span[][] | null} */
  let list = null;
  /** @type {Span[] | null} */
  let item = null;
  for (const raw of String(text ?? "").split("\n")) {
    const line = raw.trim();
    if (line === "") {
      list = null;
      item = null;
      continue;
    }
    const bullet = ITEM.exec(line);
    if (bullet) {
      if (!list) {
        list = [];
        blocks.push({ kind: "list", items: list });
      }
      item = parseSpans(bullet[1]);
      list.push(item);
      continue;
    }
    if (item && (/^[ \t]/u.test(raw) || !beginsBlock(line))) {
      item.push({ kind: "text", text: " " }, ...parseSpans(line));
      continue;
    }
    list = null;
    item = null;
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: "h", spans: parseSpans(heading[1]) });
      continue;
    }
    const bold = boldHeading(line);
    if (bold !== null) blocks.push({ kind: "h", spans: [{ kind: "text", text: bold }] });
    else blocks.push({ kind: "p", spans: parseSpans(line) });
  }
  return blocks;
}

/**
 * The seconds of a stamp ("12:34" or "1:02:03", brackets allowed): the numbers folded as value × 60 + next.
 * @param {string} stamp @returns {number}
 */
export function stampSeconds(stamp) {
  const inner = String(stamp).replace(/^\[|\]$/gu, "");
  return inner.split(":").reduce((total, part) => total * 60 + Number(part), 0);
}
