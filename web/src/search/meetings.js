// The search over all meetings, from the head of the meetings list. The titles already loaded answer at once;
// the service's full-text results replace them when they come. Requests are numbered: only the answer to the
// latest query, asked in the scope still shown, is drawn.
import { searchMeetings } from "../api/search.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { clear, el, emptyBox, errorBox } from "../kit/el.js";
import { scheduler } from "../kit/scheduler.js";
import { dayAndTime, rowEnd } from "../kit/time.js";
import { textOrEmpty } from "../shared/text.js";
import { textOf } from "../strings/index.js";
import { searchBox } from "./box.js";
import { markHits } from "./marks.js";
import { findHits, queryWords, searchTerms } from "./terms.js";

/** @typedef {import("../meetings/needs.js").MeetingSearchOptions} MeetingSearchOptions */
/** @typedef {import("../meetings/needs.js").MeetingSearch} MeetingSearch */
/** @typedef {import("../api/search.js").SearchResult} SearchResult */
/** @typedef {import("./box.js").SearchBox} SearchBox */

/** The pause after the last key before the query goes out. */
export const SEARCH_DEBOUNCE_MS = 250;
/** Snippets shown under one result. */
const MAX_SNIPS = 2;
const OPEN_MARK = "\u0002";
const CLOSE_MARK = "\u0003";

/** @type {Record<string, "titleField" | "notes" | "summary" | "text">} */
const FIELD_KEYS = { title: "titleField", notes: "notes", summary: "summary", transcript: "text" };

/** @param {string} text @returns {string} the text without stray marker characters */
const plain = (text) => text.split(OPEN_MARK).join("").split(CLOSE_MARK).join("");

/**
 * A snippet's text as nodes: every stretch between U+0002 and the next U+0003 a "mark.hit", the rest text. A
 * U+0002 that is never closed leaves the rest plain. Nothing in it is read as markup.
 * @param {string} text @returns {Node[]}
 */
export function snippetNodes(text) {
  /** @type {Node[]} */
  const nodes = [];
  /** @param {string} piece */
  const addText = (piece) => {
    const clean = plain(piece);
    if (clean !== "") nodes.push(document.createTextNode(clean));
  };
  let at = 0;
  while (at < text.length) {
    const open = text.indexOf(OPEN_MARK, at);
    const close = open < 0 ? -1 : text.indexOf(CLOSE_MARK, open + 1);
    if (open < 0 || close < 0) {
      addText(text.slice(at));
      break;
    }
    addText(text.slice(at, open));
    const inside = plain(text.slice(open + 1, close));
    if (inside !== "") nodes.push(el("mark", "hit", inside));
    at = close + 1;
  }
  return nodes;
}

/** @param {unknown} value @returns {number | undefined} a length rowEnd can show */
const lengthOf = (value) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

/** @param {MeetingSearchOptions} options @returns {MeetingSearch} */
export function meetingSearch({ head, body, items, scope, onOpen, onClose, onPick }) {
  /** @type {SearchBox | null} */
  let box = null;
  /** @type {{ node: HTMLElement, hidden: HTMLElement["hidden"] }[]} */
  let hid = [];
  let seq = 0;
  let opened = false;
  let searches = 0;

  const promptBox = () => emptyBox(textOf("searchPrompt"), textOf("searchHint"));
  const noneBox = () => emptyBox(textOf("noMatches"), textOf("noMatchesHint"));

  /** @param {string} id @param {string} query @param {number} rank @param {boolean} local */
  const pick = (id, query, rank, local) => {
    opened = true;
    recordEvent("search_result_opened", { rank, local: local ? 1 : 0 });
    onPick(id, query);
  };

  /**
   * @param {any} meeting @param {string[]} terms @param {string} query @param {number} rank @param {boolean} local
   * @returns {HTMLButtonElement}
   */
  const rowOf = (meeting, terms, query, rank, local) => {
    const id = String(meeting.id);
    const row = el("button", "row search-row");
    row.type = "button";
    row.dataset.id = id;
    const given = textOrEmpty(meeting.title).trim();
    const title = el("span", "row-title", given !== "" ? textOrEmpty(meeting.title) : textOf("untitled"));
    if (given !== "") markHits(title, terms);
    row.append(title);
    if (!local) {
      const hits = Array.isArray(meeting.hits) ? meeting.hits : [];
      for (const hit of hits.slice(0, MAX_SNIPS)) {
        const snip = el("p", "snip");
        const field = String(hit?.field);
        if (Object.hasOwn(FIELD_KEYS, field)) snip.append(el("span", "snip-where", textOf(FIELD_KEYS[field])));
        snip.append(...snippetNodes(textOrEmpty(hit?.text)));
        row.append(snip);
      }
    }
    row.append(rowEnd(dayAndTime(textOrEmpty(meeting.startedAt), scheduler.now()), lengthOf(meeting.durationSec)));
    row.addEventListener("click", () => pick(id, query, rank, local));
    return row;
  };

  /** @param {string[]} terms @returns {any[]} the loaded meetings whose titles hold a term */
  const localMatches = (terms) =>
    items().filter((m) => m && typeof m.title === "string" && m.title.trim() !== "" && findHits(m.title, terms).length > 0);

  /** @param {SearchResult[]} results @param {boolean} broadened @param {string[]} terms @param {string} query */
  const drawAnswer = (results, broadened, terms, query) => {
    clear(body);
    if (results.length === 0) {
      body.append(noneBox());
      return;
    }
    if (broadened) body.append(el("p", "search-note", textOf("broadened")));
    results.forEach((result, rank) => body.append(rowOf(result, terms, query, rank, false)));
  };

  /** @param {string} value */
  const onInput = (value) => {
    if (!box) return;
    const field = box;
    const query = value.trim();
    seq += 1;
    const mine = seq;
    const terms = searchTerms(query);
    if (terms.length === 0) {
      field.busy(false);
      clear(body);
      body.append(promptBox());
      return;
    }
    const local = localMatches(terms);
    clear(body);
    local.forEach((meeting, rank) => body.append(rowOf(meeting, terms, query, rank, true)));
    field.busy(true);
    searches += 1;
    const asked = scope();
    const words = queryWords(query).length;
    /** @type {Promise<import("../api/search.js").SearchAnswer>} */
    let asking;
    try {
      asking = searchMeetings(query, asked);
    } catch (failure) {
      asking = Promise.reject(failure);
    }
    const current = () => mine === seq && box === field;
    asking.then(
      (answer) => {
        if (!current()) return;
        field.busy(false);
        if (scope() !== asked) return;
        recordEvent("search_performed", {
          meeting: 0, words, local: local.length, results: answer.results.length, broadened: answer.broadened ? 1 : 0,
        });
        drawAnswer(answer.results, answer.broadened, terms, query);
      },
      (failure) => {
        if (!current()) return;
        field.busy(false);
        if (scope() !== asked) return;
        reportError("search", failure, { scope: asked });
        body.append(errorBox(textOf("searchFailed")));
      },
    );
  };

  const close = () => {
    if (!box) return;
    seq += 1;
    box.cancel();
    box.node.remove();
    box = null;
    for (const { node, hidden } of hid) node.hidden = hidden;
    hid = [];
    clear(body);
    if (searches > 0 && !opened) recordEvent("search_abandoned", { meeting: 0, searches });
    onClose();
  };

  const open = () => {
    if (box) {
      box.focus();
      return;
    }
    opened = false;
    searches = 0;
    onOpen();
    const field = searchBox({ placeholder: textOf("searchMeetings"), debounceMs: SEARCH_DEBOUNCE_MS, onInput, onClose: close });
    box = field;
    hid = [...head.children].map((child) => ({ node: /** @type {HTMLElement} */ (child), hidden: /** @type {HTMLElement} */ (child).hidden }));
    for (const { node } of hid) node.hidden = true;
    head.append(field.node);
    clear(body);
    body.append(promptBox());
    recordEvent("search_opened", { meeting: 0 });
    field.focus();
  };

  return {
    open,
    close,
    isActive: () => box !== null,
    stop() {
      seq += 1;
      box?.cancel();
    },
  };
}
