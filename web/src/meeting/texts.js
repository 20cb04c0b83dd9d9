// The text a meeting gives out (copied or saved) and the name of the file it is saved in. Pure.
import { scheduler } from "../kit/scheduler.js";
import { dayAndTime } from "../kit/time.js";
import { textOrEmpty } from "../shared/text.js";
import { textOf } from "../strings/index.js";
import { speakerName } from "../transcript/names.js";

/** @typedef {"summary" | "text"} TakeOutTab */

const FILE_NAME_POINTS = 80;
const NOT_IN_FILE_NAMES = /[/\\:*?"<>|\u0000-\u001f]/gu;
const RESERVED = /^(?:con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])$/iu;
const LABEL_AT_START = /^(\s*)(speaker_\d+)(?=:)/u;

/**
 * The title, else the day and time the meeting began.
 * @param {any} meeting @returns {string}
 */
function headingOf(meeting) {
  const title = textOrEmpty(meeting?.title).trim();
  return title !== "" ? title : dayAndTime(textOrEmpty(meeting?.startedAt), scheduler.now());
}

/**
 * @param {any} meeting @param {TakeOutTab} tab @param {Map<string, string>} names label → name
 * @returns {string}
 */
export function meetingText(meeting, tab, names) {
  if (tab === "summary") return headingOf(meeting) + "\n\n" + textOrEmpty(meeting?.summary).trim();
  const lines = textOrEmpty(meeting?.transcript)
    .split("\n")
    .map((line) => line.replace(LABEL_AT_START, (_all, space, label) => space + speakerName(label, names)));
  return headingOf(meeting) + "\n\n" + lines.join("\n").trim();
}

/**
 * A name Windows accepts for the saved text: no characters it refuses, no trailing dots, no device names.
 * @param {any} meeting @param {TakeOutTab} tab @returns {string}
 */
export function textFileName(meeting, tab) {
  let name = headingOf(meeting)
    .replace(NOT_IN_FILE_NAMES, " ")
    .replace(/\s+/gu, " ")
    .replace(/^[.\s]+/u, "")
    .trim();
  // Counted in code points, so a cut never leaves half of a character behind.
  name = Array.from(name).slice(0, FILE_NAME_POINTS).join("");
  name = name.replace(/[.\s]+$/u, "").trim();
  const dot = name.indexOf(".");
  const stem = dot < 0 ? name : name.slice(0, dot);
  if (RESERVED.test(stem)) name = stem + "_" + name.slice(stem.length);
  if (name === "") name = textOf("appName");
  return tab === "summary" ? name + ".md" : name + " — " + textOf("transcriptFile") + ".md";
}
