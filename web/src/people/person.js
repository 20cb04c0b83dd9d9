// One person: what the service knows of them, the meetings they were in, and the three ways to set the list
// of people right (rename, merge, split). A rename to a name somebody else has is a merge, and is asked as one.
// After a merge the screen follows the person who stays, so `id` changes during the screen's life.
import { getPerson, mergePeople, renamePerson, unmergePerson } from "../api/people.js";
import { apiStatusOf } from "../api/request.js";
import { backButton } from "../app/back.js";
import { withoutHidden } from "../app/page.js";
import { failureText, reportError } from "../diag/report.js";
import { el } from "../kit/el.js";
import { userAvatar } from "../kit/people.js";
import { scheduler } from "../kit/scheduler.js";
import { confirmSheet } from "../kit/sheet.js";
import { dayText, rowEnd } from "../kit/time.js";
import { cutText, isBlank, textOrEmpty } from "../shared/text.js";
import { fill, textOf } from "../strings/index.js";
import { NAME_MAX } from "../transcript/naming.js";
import { mergePicker } from "./merge-pick.js";
import { dropPerson, findByName, personName, reloadRoster, rosterFailed, rosterNow } from "./roster.js";
import { meetingCount, mergeTexts } from "./texts.js";

/** @typedef {import("../api/people.js").Person} Person */
/** @typedef {import("../api/people.js").PersonMeeting} PersonMeeting */
/** @typedef {import("../api/people.js").PersonSummary} PersonSummary */
/** @typedef {{ name: "person", node: HTMLElement, stop: () => void }} PersonScreen */

/** @param {unknown} value @returns {PersonMeeting[]} the meetings that can be drawn and opened */
function meetingsOf(value) {
  if (!Array.isArray(value)) return [];
  return value.filter((m) => m !== null && typeof m === "object" && typeof m.id === "string" && m.id !== "");
}

/**
 * One meeting the person was in: what was noted about them there, else what they said, and the day and length.
 * @param {PersonMeeting} meeting @param {() => void} open @returns {HTMLButtonElement}
 */
function meetingButton(meeting, open) {
  const row = el("button", "row");
  row.type = "button";
  const main = el("div", "row-main");
  main.append(el("span", "row-title", isBlank(meeting.title) ? textOf("untitled") : textOrEmpty(meeting.title)));
  const mentions = Array.isArray(meeting.mentions) ? meeting.mentions.filter((m) => !isBlank(m)) : [];
  if (!isBlank(meeting.note)) {
    main.append(el("span", "person-log", textOrEmpty(meeting.note)));
  } else if (mentions.length > 0) {
    const said = el("span", "person-said");
    for (const mention of mentions) said.append(el("span", null, mention));
    main.append(said);
  }
  const seconds = typeof meeting.durationSec === "number" && Number.isFinite(meeting.durationSec) ? meeting.durationSec : undefined;
  row.append(main, rowEnd(dayText(textOrEmpty(meeting.startedAt), scheduler.now()), seconds));
  row.addEventListener("click", open);
  return row;
}

/**
 * @param {{ toPeople: () => void, toDetail: (id: string, options: { from: { screen: string, id: string } }) => void }} router
 * @param {string} personId
 * @returns {PersonScreen}
 */
export function personScreen(router, personId) {
  let id = personId;
  let stopped = false;
  let loads = 0;
  /** @type {Person | null} */
  let person = null;
  /** The name the service has, as far as the page knows; a refused rename goes back to it. */
  let savedName = personName(id) ?? "";
  let shownName = savedName;
  let generation = 0;
  let landed = 0;
  let saving = 0;
  /** @type {HTMLInputElement | null} */
  let typing = null;
  let splitting = false;
  /** @type {{ close: () => void } | null} */
  let picker = null;

  const node = el("section", "screen detail person");
  node.dataset.screen = "person";
  const bar = el("div", "bar");
  bar.append(backButton({ screen: "people" }));
  const head = el("div", "detail-head");
  const personHead = el("div", "person-head");
  head.append(personHead);
  const about = el("div");
  const admin = el("div", "person-admin");
  const state = el("p", "state");
  state.hidden = true;
  const list = el("div", "list");
  node.append(bar, head, about, admin, state, list);

  /** @param {string} text @param {boolean} [bad] */
  const say = (text, bad = false) => {
    state.textContent = text;
    state.className = bad ? "state bad" : "state";
    state.hidden = text === "";
  };

  // An open name field stays as the user left it: the head is drawn again once the rename ends.
  const drawHead = () => {
    if (typing) return;
    personHead.replaceChildren(userAvatar(shownName, null, 56), el("h1", "title-lg", shownName));
  };

  const drawAbout = () => {
    about.replaceChildren();
    if (!person) return;
    if (!isBlank(person.dossier)) about.append(el("p", "person-about", textOrEmpty(person.dossier)));
    const facts = [person.role, person.organization].filter((t) => !isBlank(t)).map((t) => textOrEmpty(t).trim());
    if (facts.length > 0) about.append(el("p", "person-facts", facts.join(" · ")));
    const topics = Array.isArray(person.topics) ? person.topics.map((t) => t?.topic).filter((t) => !isBlank(t)) : [];
    if (topics.length > 0) {
      const items = el("ul", "person-topics");
      for (const topic of topics) items.append(el("li", null, textOrEmpty(topic)));
      about.append(el("p", "person-label", textOf("personTopics")), items);
    }
    if (!isBlank(person.notes)) about.append(el("p", "person-label", textOf("personNote")), el("p", "person-note", textOrEmpty(person.notes)));
  };

  const drawActions = () => {
    const acts = el("div", "person-acts");
    const rename = el("button", "btn ghost", textOf("renamePerson"));
    rename.type = "button";
    rename.hidden = typing !== null;
    rename.addEventListener("click", openRename);
    const merge = el("button", "btn ghost", textOf("mergePerson"));
    merge.type = "button";
    merge.addEventListener("click", openPicker);
    acts.append(rename, merge);
    if (person?.unmerge) {
      const split = el("button", "link-btn undo-btn", textOf("unmergePerson"));
      split.type = "button";
      split.disabled = splitting;
      split.addEventListener("click", () => void splitApart());
      acts.append(split);
    }
    admin.replaceChildren(acts);
  };

  const drawMeetings = () => {
    if (!person) return;
    const meetings = withoutHidden(meetingsOf(person.meetings));
    if (meetings.length === 0) {
      list.replaceChildren(el("p", "muted", textOf("personNoMeetings")));
      return;
    }
    const shownFor = id;
    list.replaceChildren(...meetings.map((m) => meetingButton(m, () => router.toDetail(m.id, { from: { screen: "person", id: shownFor } }))));
  };

  /** The meeting count the merge texts use: the roster may have counted more than this page shows, or fewer. */
  const count = () => {
    const listed = rosterNow().find((p) => p.id === id)?.meetings;
    return meetingCount(listed, person ? withoutHidden(meetingsOf(person.meetings)).length : 0);
  };

  const load = async () => {
    const mine = ++loads;
    const asked = id;
    /** @type {any} */
    let answer;
    try {
      answer = await getPerson(asked);
    } catch (failure) {
      if (stopped || mine !== loads) return;
      if (apiStatusOf(failure) === 404) {
        dropPerson(asked);
        router.toPeople();
        return;
      }
      reportError("people", failure, { where: "dossier" });
      say(failureText(failure), true);
      return;
    }
    if (stopped || mine !== loads || asked !== id) return;
    person = answer !== null && typeof answer === "object" ? answer : { name: "", meetings: [] };
    const name = textOrEmpty(person?.name);
    if (name !== "" || savedName === "") savedName = name;
    // A rename still on its way is what the user sees until it is answered.
    if (saving === 0) shownName = savedName;
    drawHead();
    drawAbout();
    drawActions();
    drawMeetings();
  };

  /** Follows the person who stays after a merge. @param {unknown} next */
  const turnTo = (next) => {
    if (typeof next === "string" && next !== "") id = next;
    void load();
  };

  /**
   * Offers to merge this person, under the name they have, into the one who has the typed name already.
   * @param {string} name @param {PersonSummary} other
   */
  const askTakenName = (name, other) => {
    const texts = mergeTexts({ goes: { name: savedName, meetings: count() }, stays: { name: other.name }, taken: true });
    // The save reports its own outcome on the screen, so the sheet closes at once rather than waiting for it.
    confirmSheet({
      ...texts,
      tone: "plain",
      confirmLabel: textOf("mergeDo"),
      onConfirm: () => {
        void save(name, other.id);
      },
    });
  };

  /** @param {string} name @param {string} [merge] the person who has that name already */
  function save(name, merge) {
    const mine = ++generation;
    const asked = id;
    saving += 1;
    shownName = name;
    drawHead();
    say("");
    return renamePerson(asked, name, merge).then(
      (answer) => {
        saving -= 1;
        void reloadRoster();
        if (mine > landed) {
          landed = mine;
          if (asked === id) savedName = name;
        }
        if (stopped || asked !== id) return;
        if (answer?.merged === true) {
          dropPerson(asked);
          say(textOf("personMerged"));
          turnTo(answer.id);
          return;
        }
        if (mine === generation) {
          say("");
          drawHead();
        }
      },
      async (failure) => {
        saving -= 1;
        if (apiStatusOf(failure) === 409) {
          // A later rename decides what the name is; this refusal says nothing about it.
          if (mine !== generation) return;
          if (stopped || asked !== id) {
            reportError("people", failure, { where: "rename" });
            return;
          }
          shownName = savedName;
          drawHead();
          await reloadRoster();
          if (stopped || mine !== generation || asked !== id) return;
          // Someone got the name after the roster was loaded: that is a merge to offer, unless it was just tried.
          const other = findByName(name, rosterNow().filter((p) => p.id !== id));
          if (other && other.id !== merge) {
            askTakenName(name, other);
            return;
          }
          reportError("people", failure, { where: "rename" });
          say(textOf(rosterFailed() ? "offline" : "renameFailed"), true);
          return;
        }
        reportError("people", failure, { where: "rename" });
        if (stopped || asked !== id || mine !== generation) return;
        shownName = savedName;
        drawHead();
        say(failureText(failure), true);
      },
    );
  }

  /** @param {boolean} commit */
  const finishRename = (commit) => {
    const input = typing;
    if (!input) return;
    typing = null;
    const before = shownName.trim();
    const name = cutText(input.value.trim(), NAME_MAX).trimEnd();
    drawHead();
    drawActions();
    if (!commit || name === "" || name === before) return;
    const other = findByName(name, rosterNow().filter((p) => p.id !== id));
    if (other) askTakenName(name, other);
    else void save(name);
  };

  function openRename() {
    if (typing || stopped) return;
    const input = el("input", "who-edit");
    input.type = "text";
    input.value = cutText(shownName, NAME_MAX);
    input.maxLength = NAME_MAX;
    input.autocomplete = "off";
    input.spellcheck = false;
    input.setAttribute("aria-label", textOf("renamePerson"));
    input.setAttribute("autocapitalize", "words");
    input.setAttribute("enterkeyhint", "done");
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        finishRename(true);
      } else if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        finishRename(false);
      }
    });
    input.addEventListener("blur", () => finishRename(true));
    typing = input;
    const title = personHead.querySelector(".title-lg");
    if (title) title.replaceWith(input);
    else personHead.append(input);
    drawActions();
    input.focus();
    input.select();
  }

  /** @param {PersonSummary} goes */
  const askMerge = (goes) => {
    const keeper = id;
    const texts = mergeTexts({ goes: { name: goes.name, meetings: meetingCount(goes.meetings) }, stays: { name: shownName } });
    confirmSheet({
      ...texts,
      tone: "plain",
      confirmLabel: textOf("mergeDo"),
      // A refusal throws, so that the sheet stays with the service's words in it.
      onConfirm: async () => {
        /** @type {any} */
        let answer;
        try {
          answer = await mergePeople(goes.id, keeper);
        } catch (failure) {
          reportError("people", failure, { where: "merge" });
          throw failure;
        }
        dropPerson(goes.id);
        void reloadRoster();
        if (stopped || keeper !== id) return;
        say(textOf("personMerged"));
        turnTo(answer?.id);
      },
    });
  };

  function openPicker() {
    if (stopped) return;
    picker = mergePicker({ keeper: { id, name: shownName }, onPick: askMerge });
  }

  async function splitApart() {
    if (splitting || stopped) return;
    splitting = true;
    drawActions();
    const asked = id;
    try {
      const answer = await unmergePerson(asked);
      void reloadRoster();
      if (stopped || asked !== id) return;
      const restored = answer?.restored?.name;
      say(isBlank(restored) ? textOf("personUnmergedPlain") : fill(textOf("personUnmerged"), "{name}", textOrEmpty(restored)));
      void load();
    } catch (failure) {
      reportError("people", failure, { where: "unmerge" });
      if (!stopped && asked === id) say(failureText(failure), true);
    } finally {
      splitting = false;
      if (!stopped) drawActions();
    }
  }

  drawHead();
  void load();

  return {
    name: "person",
    node,
    stop() {
      stopped = true;
      picker?.close();
      picker = null;
    },
  };
}
