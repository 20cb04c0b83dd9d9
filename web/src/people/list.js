// The People screen: everyone the user named in a meeting, from the page's roster, with a search by name.
// What the roster already holds shows at once; every opening asks the service again. A failed load with
// nothing to show says so and offers to try again; with a list in hand the list simply stays.
import { surfaceNow } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { clear, el, emptyBox, errorBox } from "../kit/el.js";
import { pullToRefresh } from "../kit/gestures.js";
import { asksForSearch } from "../kit/search-keys.js";
import { accountButton } from "../meetings/row.js";
import { searchBox, searchButton } from "../search/box.js";
import { textOf } from "../strings/index.js";
import { personRow } from "./row.js";
import { reloadRoster, rosterFailed, rosterNow, searchPeople } from "./roster.js";

/** @typedef {import("../api/people.js").PersonSummary} PersonSummary */
/** @typedef {import("../search/box.js").SearchBox} SearchBox */
/** @typedef {import("../app/stand-ins.js").Origin} Origin */
/**
 * @typedef {{ toPerson: (id: string) => void, toProfile: (options: { from?: Origin }) => void }} PeopleRouter
 * @typedef {{ name: "people", node: HTMLElement, openSearch: () => void, stop: () => void }} PeopleScreen
 */

/** @param {PeopleRouter} router @returns {PeopleScreen} */
export function peopleScreen(router) {
  const doc = document;
  /** @type {readonly PersonSummary[]} */
  let people = rosterNow();
  let loaded = false;
  /** The text of the box that stands in for the list after a failed load, or none. @type {string | null} */
  let failure = null;
  let loadSeq = 0;
  let stopped = false;
  /** @type {SearchBox | null} */
  let box = null;
  /**
   * The head's own children, each with whether it was hidden before the search field took their place.
   * @type {{ node: HTMLElement, hidden: HTMLElement["hidden"] }[]}
   */
  let hid = [];

  const node = el("section", "screen people");
  node.dataset.screen = "people";
  const head = el("header", "head people-head");
  const actions = el("div", "head-actions");
  head.append(el("h1", "title-lg", textOf("people")), actions);
  const pull = el("div", "pull");
  const listNode = el("div", "list");
  pull.append(listNode);
  node.append(head, pull);

  /** @param {string} text */
  const failedBox = (text) => {
    const shown = errorBox(text);
    const retry = el("button", "btn", textOf("retry"));
    retry.type = "button";
    retry.addEventListener("click", () => {
      retry.disabled = true;
      void load();
    });
    shown.append(retry);
    return shown;
  };

  const draw = () => {
    if (stopped) return;
    clear(listNode);
    if (failure !== null) {
      listNode.append(failedBox(failure));
      return;
    }
    const query = box ? box.input.value.trim() : "";
    const shown = query !== "" ? searchPeople(people, query) : people;
    if (shown.length === 0) {
      if (!loaded) listNode.append(el("p", "muted", textOf("loadingPeople")));
      else if (query !== "") listNode.append(emptyBox(textOf("noPeopleMatch"), textOf("noPeopleMatchHint")));
      else listNode.append(emptyBox(textOf("peopleEmpty"), textOf("peopleEmptyHint")));
      return;
    }
    for (const person of shown) listNode.append(personRow(person, (picked) => router.toPerson(picked.id)));
  };

  /** @returns {Promise<void>} settles once this load's answer is drawn or dropped */
  const load = () => {
    if (stopped) return Promise.resolve();
    loadSeq += 1;
    const seq = loadSeq;
    const current = () => !stopped && seq === loadSeq;
    /** @type {Promise<readonly PersonSummary[]>} */
    let asking;
    try {
      asking = reloadRoster();
    } catch (fault) {
      asking = Promise.reject(fault);
    }
    return asking
      .then((answer) => {
        if (!current()) return;
        loaded = true;
        people = answer;
        failure = answer.length === 0 && rosterFailed() ? textOf("offline") : null;
        draw();
      })
      .catch((fault) => {
        // The roster itself never fails; this is a fault on the way to the screen.
        const text = reportError("people", fault, { where: "screen" });
        if (!current()) return;
        loaded = true;
        failure = text;
        draw();
      });
  };

  const closeSearch = () => {
    if (!box) return;
    box.cancel();
    box.node.remove();
    box = null;
    for (const { node: child, hidden } of hid) child.hidden = hidden;
    hid = [];
    draw();
  };

  const openSearch = () => {
    if (stopped) return;
    if (box) {
      box.focus();
      return;
    }
    const field = searchBox({ placeholder: textOf("searchPeople"), onInput: () => draw(), onClose: closeSearch });
    box = field;
    hid = [...head.children].map((child) => ({ node: /** @type {HTMLElement} */ (child), hidden: /** @type {HTMLElement} */ (child).hidden }));
    for (const { node: child } of hid) child.hidden = true;
    head.append(field.node);
    draw();
    field.focus();
  };

  actions.append(searchButton(openSearch), accountButton(router, { screen: "people" }));

  /** @param {KeyboardEvent} event */
  const onKey = (event) => {
    if (stopped || !node.isConnected || !asksForSearch(event, surfaceNow())) return;
    event.preventDefault();
    openSearch();
  };
  doc.addEventListener("keydown", onKey);
  const unpull = pullToRefresh(pull, load, doc);

  draw();
  void load();

  const stop = () => {
    if (stopped) return;
    stopped = true;
    loadSeq += 1;
    box?.cancel();
    doc.removeEventListener("keydown", onKey);
    unpull();
  };

  return { name: "people", node, openSearch, stop };
}
