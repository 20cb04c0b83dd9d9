// The summary, a transcript without timed segments, and the notes, as nodes. Service text only ever goes in as
// text nodes: a summary that holds markup of another kind shows it as written.
import { el } from "../kit/el.js";
import { textOf } from "../strings/index.js";
import { speakerName } from "../transcript/names.js";
import { parseSummary, stampSeconds } from "./markup.js";

/** @typedef {import("./markup.js").Span} Span */
/** @typedef {(seconds: number) => void} Seek */

const TURN_BREAK = /\n[ \t]*\n/u;
const LEAD_IN = /^(speaker_\d+|[^:\r\n]{1,40}):\s*/u;

/**
 * A time stamp: a plain span when nothing can play, else a button that seeks there.
 * @param {string} stamp the text shown @param {Seek | null | undefined} seek
 * @param {number} [seconds] @returns {HTMLElement}
 */
export function stampChip(stamp, seek, seconds = stampSeconds(stamp)) {
  if (!seek) {
    const chip = el("span", "at-chip", stamp);
    chip.dataset.at = String(seconds);
    return chip;
  }
  const chip = el("button", "at-chip on", stamp);
  chip.type = "button";
  chip.dataset.at = String(seconds);
  chip.setAttribute("aria-label", textOf("listenFrom") + " " + stamp);
  chip.addEventListener("click", (event) => {
    // The chip may sit inside something that reacts to clicks itself (a transcript turn seeks to its start).
    event.stopPropagation();
    seek(seconds);
  });
  return chip;
}

/**
 * @param {HTMLElement} parent @param {Span[]} spans @param {Seek | null | undefined} seek
 */
function appendSpans(parent, spans, seek) {
  for (const span of spans) {
    if (span.kind === "bold") parent.append(el("strong", null, span.text));
    else if (span.kind === "at") parent.append(stampChip(span.stamp, seek));
    else parent.append(document.createTextNode(span.text));
  }
}

/**
 * @param {string} text @param {Seek | null | undefined} seek
 * @returns {DocumentFragment}
 */
export function renderSummary(text, seek) {
  const fragment = document.createDocumentFragment();
  for (const block of parseSummary(text)) {
    if (block.kind === "list") {
      const list = el("ul", "md-list");
      for (const item of block.items) {
        const entry = el("li");
        appendSpans(entry, item, seek);
        list.append(entry);
      }
      fragment.append(list);
    } else {
      const node = block.kind === "h" ? el("h3", "md-h") : el("p", "md-p");
      appendSpans(node, block.spans, seek);
      fragment.append(node);
    }
  }
  return fragment;
}

/**
 * The transcript as turns: parts between blank lines, each led by its speaker when it names one.
 * @param {string} transcript @param {Map<string, string>} names label → name
 * @returns {DocumentFragment}
 */
export function plainTurns(transcript, names) {
  const fragment = document.createDocumentFragment();
  for (const raw of String(transcript ?? "").split(TURN_BREAK)) {
    const part = raw.trim();
    if (part === "") continue;
    const turn = el("p", "turn");
    const lead = LEAD_IN.exec(part);
    if (lead) {
      turn.append(el("span", "who", speakerName(lead[1].trim(), names)));
      const rest = part.slice(lead[0].length);
      if (rest !== "") turn.append(document.createTextNode(rest));
    } else {
      turn.append(document.createTextNode(part));
    }
    fragment.append(turn);
  }
  return fragment;
}

/**
 * The notes exactly as typed, without markup.
 * @param {string} notes @returns {HTMLParagraphElement}
 */
export function notesParagraph(notes) {
  return el("p", "md-p", notes);
}
