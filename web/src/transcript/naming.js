// Saving the name the user gives a voice. The name shows everywhere at once; saves of one voice reach the
// service one after another, and only the newest may change what shows once an answer comes, so a slow early
// failure cannot undo a later name. A refused save puts the saved name back and offers to try again. The
// chain belongs to the page, not to a screen: a save still reaches the service after its screen is gone.
import { apiStatusOf } from "../api/request.js";
import { currentUser, recordingsApi } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { confirmSheet } from "../kit/sheet.js";
import { serialByKey } from "../meeting/typed.js";
import { reloadRoster } from "../people/roster.js";
import { cutText } from "../shared/text.js";
import { textOf } from "../strings/index.js";
import { namesOf } from "./names.js";

/** @typedef {import("../meeting/typed.js").TypedField} TypedField */
/** @typedef {{ label: string, name: string, source?: string }} SpeakerEntry */
/** @typedef {(names: Record<string, string>, list: SpeakerEntry[]) => void} ApplyNames */
/**
 * @typedef {{
 *   key: string, meetingId: string, label: string, name: string, previous: string,
 *   field: TypedField, apply: ApplyNames, where: string,
 * }} Save
 * @typedef {"saved" | "newer" | "quiet" | { reason: string }} Outcome
 * "newer": a later save of the voice decides; "quiet": nobody to ask (signed out, or the session ended).
 */

/** The service keeps names of at most this many characters. */
export const NAME_MAX = 60;

const saves = serialByKey();
/** @type {Map<string, number>} the newest save of each meeting and voice */
const generations = new Map();

/** @param {unknown} value @returns {SpeakerEntry[]} the well-formed entries, copied */
export function speakerEntries(value) {
  if (!Array.isArray(value)) return [];
  /** @type {SpeakerEntry[]} */
  const entries = [];
  for (const item of value) {
    if (!item || typeof item !== "object" || typeof item.label !== "string" || typeof item.name !== "string") continue;
    /** @type {SpeakerEntry} */
    const entry = { label: item.label, name: item.name };
    if (typeof item.source === "string") entry.source = item.source;
    entries.push(entry);
  }
  return entries;
}

/** @param {unknown} list @returns {Record<string, string>} label → name of the named voices */
export function namesRecord(list) {
  return Object.fromEntries(namesOf(list));
}

/**
 * The list with the voice's entry replaced in its place (or added at the end); null takes it out.
 * @param {SpeakerEntry[]} list @param {string} label @param {SpeakerEntry | null | undefined} entry
 * @returns {SpeakerEntry[]}
 */
function withEntry(list, label, entry) {
  const at = list.findIndex((e) => e.label === label);
  const next = list.filter((e) => e.label !== label);
  if (entry) next.splice(at < 0 ? next.length : at, 0, entry);
  return next;
}

/** @param {Save} save @returns {SpeakerEntry | null} the entry the save means to leave */
function wantedEntry(save) {
  return save.name === "" ? null : { label: save.label, name: save.name, source: "user" };
}

/**
 * The service's list after the save, each entry keeping the source it had when its name did not change: the
 * answer need not carry sources, and a voice the service named itself stays so.
 * @param {any} answer @param {SpeakerEntry[]} saved @param {Save} save @returns {SpeakerEntry[]}
 */
function mergedList(answer, saved, save) {
  if (!Array.isArray(answer?.speakers)) return withEntry(saved, save.label, wantedEntry(save));
  return speakerEntries(answer.speakers).map((entry) => {
    const before = saved.find((e) => e.label === entry.label);
    const source = before && before.name === entry.name ? before.source : "user";
    return source === undefined ? { label: entry.label, name: entry.name } : { label: entry.label, name: entry.name, source };
  });
}

/** Shows the voice with this entry (or unnamed) in the field and everywhere on the page. @param {Save} save @param {SpeakerEntry | null | undefined} entry */
function show(save, entry) {
  const next = withEntry(speakerEntries(save.field.showing()), save.label, entry);
  save.field.shows(next);
  try {
    save.apply(namesRecord(next), next);
  } catch (failure) {
    reportError("crash", failure, { where: "speaker_names" });
  }
}

/**
 * What the sheet gives as the reason: the service's own words, "Failed" when it gave none, and "No connection"
 * when it never answered.
 * @param {unknown} failure @returns {string}
 */
function reasonOf(failure) {
  const status = apiStatusOf(failure);
  if (status === null) return textOf("offline");
  const message = failure instanceof Error ? failure.message.trim() : "";
  // "HTTP 500" is what the request layer says for a body without words: nothing the service said.
  return message !== "" && message !== "HTTP " + status ? message : textOf("failed");
}

/** @param {Save} save @param {number} retries @returns {Promise<Outcome>} */
function send(save, retries) {
  const { key, field } = save;
  const generation = (generations.get(key) ?? 0) + 1;
  generations.set(key, generation);
  const newest = () => generations.get(key) === generation;
  const ticket = field.sent();
  return saves.run(key, () => recordingsApi().saveSpeaker(save.meetingId, save.label, save.name)).then(
    (answer) => {
      const merged = mergedList(answer, speakerEntries(field.saved()), save);
      field.landed(ticket, merged);
      if (newest()) show(save, merged.find((e) => e.label === save.label));
      recordEvent("speaker_named", { where: save.where, cleared: save.name === "" ? 1 : 0, retries });
      void reloadRoster();
      return /** @type {Outcome} */ ("saved");
    },
    (failure) => {
      field.failed(ticket);
      const status = apiStatusOf(failure);
      reportError("speaker_name", failure, status === null ? { answered: false, where: save.where } : { answered: true, status, where: save.where });
      if (!newest()) return "newer";
      show(save, speakerEntries(field.saved()).find((e) => e.label === save.label));
      if (status === 401 || !currentUser()) return "quiet";
      return { reason: reasonOf(failure) };
    },
  );
}

/** The sheet after a refused save: the reason, and a retry that keeps the sheet open while it fails. @param {Save} save @param {string} reason */
function askAgain(save, reason) {
  let retries = 0;
  const clearing = save.name === "";
  confirmSheet({
    question: textOf(clearing ? "nameNotCleared" : "nameNotSaved"),
    detail: "«" + (clearing ? save.previous : save.name) + "»",
    error: reason,
    tone: "plain",
    confirmLabel: textOf("retry"),
    onConfirm: async () => {
      retries += 1;
      show(save, wantedEntry(save));
      const outcome = await send(save, retries);
      if (typeof outcome === "object") throw new Error(outcome.reason);
    },
    onCancel: () => recordEvent("speaker_name_gave_up", { where: save.where, retries }),
  });
}

/**
 * @typedef {{
 *   meetingId: string,
 *   label: string,
 *   text: string,
 *   field: TypedField,
 *   apply: ApplyNames,
 *   where?: string,
 * }} NameRequest
 */

/**
 * Names a voice as typed (blanks around it dropped, at most 60 characters; nothing left takes the name away).
 * Answers null when that is the name it has already; else a promise of whether the first save went through,
 * settled once that save ended (a refused one has put its sheet up by then).
 * @param {NameRequest} request @returns {Promise<boolean> | null}
 */
export function nameSpeaker({ meetingId, label, text, field, apply, where = "header" }) {
  const name = cutText(String(text ?? "").trim(), NAME_MAX).trimEnd();
  const current = namesOf(field.showing()).get(label) ?? "";
  if (name === current) return null;
  /** @type {Save} */
  const save = { key: meetingId + "\u0000" + label, meetingId, label, name, previous: current, field, apply, where };
  show(save, wantedEntry(save));
  return send(save, 0).then((outcome) => {
    if (typeof outcome === "object") askAgain(save, outcome.reason);
    return outcome === "saved";
  });
}
