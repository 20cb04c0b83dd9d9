// One meeting's row in a list, the upload progress line, and the account button of a list's header. The
// people screen lists meetings with the same rows.
import { currentUser } from "../app/page.js";
import { el } from "../kit/el.js";
import { swipeRow } from "../kit/gestures.js";
import { avatarButton } from "../kit/people.js";
import { clockText, dayAndTime, dayText, rowEnd, timeOfDay } from "../kit/time.js";
import { fill, recordingStateWord, textOf } from "../strings/index.js";
import { peopleLine, statusWords } from "./status.js";

/** @typedef {import("./status.js").MeetingRecord} MeetingRecord */
/** @typedef {import("./needs.js").UploadState} UploadState */
/** @typedef {import("./needs.js").UploadProgress} UploadProgress */
/** @typedef {import("../record/live.js").LiveRecording} LiveRecording */
/** @typedef {import("../app/stand-ins.js").Origin} Origin */
/**
 * What a row is drawn from besides the meeting: the clock, the recording in progress, the upload state and
 * progress on this computer, what a press opens, and the delete (null: the row offers none).
 * @typedef {{ now: number, live: LiveRecording | null, localState: UploadState | null,
 *             progress: UploadProgress | null, open: () => void, remove: (() => void) | null }} RowOptions
 */
/**
 * `live` follows the recording in progress without drawing the row again; null for other rows.
 * @typedef {{ node: HTMLElement, stop: () => void, live: ((live: LiveRecording) => void) | null }} MeetingRow
 */

const MB = 1_048_576;

/** @param {MeetingRecord} meeting @returns {string | null} the title, when it has more than white space */
export function titleOf(meeting) {
  const title = meeting.title;
  return typeof title === "string" && title.trim() !== "" ? title : null;
}

/** @param {MeetingRecord} meeting @param {number} now @returns {string} the title, else its start as day and time */
export function titleOrWhen(meeting, now) {
  return titleOf(meeting) ?? dayAndTime(String(meeting.startedAt ?? ""), now);
}

/** @param {UploadProgress | null | undefined} progress @returns {number} sent over total, held to 0..1 */
function fractionOf(progress) {
  const sent = Number(progress?.sent);
  const total = Number(progress?.total);
  if (!Number.isFinite(sent) || !Number.isFinite(total) || total <= 0) return 0;
  return Math.min(1, Math.max(0, sent / total));
}

/**
 * Sets a progress line to the given progress: the bar's share and "1 of 3 MB".
 * @param {HTMLElement} line a node made by reachLine @param {UploadProgress | null | undefined} progress
 */
export function updateReachLine(line, progress) {
  const fraction = fractionOf(progress);
  const total = Number(progress?.total);
  const whole = Number.isFinite(total) && total > 0 ? Math.ceil(total / MB) : 0;
  const part = Math.floor(fraction * whole);
  const bar = /** @type {HTMLElement | null} */ (line.querySelector(".reach"));
  bar?.style.setProperty("--reach", String(fraction));
  const said = line.querySelector(".reach-pct");
  if (said) said.textContent = fill(fill(textOf("uploadSize"), "{n}", String(part)), "{m}", String(whole));
}

/**
 * The progress line of a recording still uploading from this computer; data-reach-for names the meeting, so
 * every line on the page can be found and drawn again as progress comes in.
 * @param {string} id @param {UploadProgress | null | undefined} progress @returns {HTMLDivElement}
 */
export function reachLine(id, progress) {
  const line = el("div", "reach-line");
  line.dataset.reachFor = id;
  const bar = el("div", "reach");
  bar.append(el("div", "reach-fill"));
  line.append(bar, el("span", "reach-pct"));
  updateReachLine(line, progress);
  return line;
}

/**
 * Draws every progress line under root again from the upload queue's reading.
 * @param {ParentNode} root @param {(id: string) => UploadProgress | null | undefined} progressOf
 */
export function redrawReachLines(root, progressOf) {
  for (const line of root.querySelectorAll(".reach-line")) {
    const id = /** @type {HTMLElement} */ (line).dataset.reachFor;
    if (id) updateReachLine(/** @type {HTMLElement} */ (line), progressOf(id));
  }
}

/**
 * The chip of the meeting being recorded: a beating dot while it records, the state word, and the time written
 * so far (not while stopping).
 * @returns {{ node: HTMLSpanElement, update: (live: LiveRecording) => void }}
 */
function liveChip() {
  const node = el("span", "live-now");
  const word = el("span", "live-word");
  const clock = el("span", "dock-clock");
  node.append(el("span", "rec-dot"), word, clock);
  /** @param {LiveRecording} live */
  const update = (live) => {
    node.classList.toggle("beating", live.state === "recording");
    node.classList.toggle("stopping", live.state === "stopping");
    word.textContent = recordingStateWord(live.state);
    clock.textContent = clockText(live.writtenSec);
    clock.hidden = live.state === "stopping";
  };
  return { node, update };
}

/**
 * @param {MeetingRecord} meeting @param {RowOptions} options @returns {MeetingRow}
 */
export function meetingRow(meeting, options) {
  const stamp = String(meeting.startedAt ?? "");
  const wrap = el("div", "row-wrap");
  wrap.dataset.id = meeting.id;
  const row = el("button", "row");
  row.type = "button";
  row.addEventListener("click", () => options.open());

  const main = el("div", "row-main");
  main.append(el("span", "row-title", titleOf(meeting) ?? textOf("untitled")));
  const meta = el("span", "row-meta");
  meta.append(el("span", "spoken", dayText(stamp, options.now)));
  const people = peopleLine(meeting);
  if (people !== null) meta.append(el("span", "people", people));
  main.append(meta);
  const seconds = typeof meeting.durationSec === "number" && Number.isFinite(meeting.durationSec) ? meeting.durationSec : undefined;
  row.append(main, rowEnd(timeOfDay(stamp), seconds));
  wrap.append(row);

  const isLive = options.live !== null && options.live.meetingId === meeting.id;
  if (isLive) {
    if (meeting.visibility === "org") meta.append(el("span", "tag", textOf("sharedMark")));
    const chip = liveChip();
    chip.update(/** @type {LiveRecording} */ (options.live));
    meta.append(chip.node);
    return { node: wrap, stop: () => {}, live: chip.update };
  }

  if (meeting.origin === "import") meta.append(el("span", "tag", textOf("imported")));
  if (meeting.visibility === "org") meta.append(el("span", "tag", textOf("sharedMark")));
  const published = meeting.link !== undefined ? meeting.link !== null : meeting.published === true;
  if (published) meta.append(el("span", "tag", textOf("publishedMark")));
  const words = statusWords(options.localState, meeting, options.progress);
  if (words.wait !== null) meta.append(el("span", "working", words.wait));
  if (words.said !== null) meta.append(el("span", words.said.gone ? "row-status bad" : "row-status fail", words.said.word));
  if (options.progress && (options.localState === "waiting" || options.localState === "uploading")) {
    main.insertBefore(reachLine(meeting.id, options.progress), meta);
  }

  const remove = options.remove;
  if (remove === null || meeting.mine === false) return { node: wrap, stop: () => {}, live: null };
  const del = el("button", "row-del", textOf("delete"));
  del.type = "button";
  del.setAttribute("aria-label", textOf("delete") + " — " + titleOrWhen(meeting, options.now));
  del.addEventListener("click", () => remove());
  wrap.append(del);
  const unswipe = swipeRow(wrap, row);
  return { node: wrap, stop: unswipe, live: null };
}

/**
 * The avatar button of a list's header: the signed-in user's initials; it opens the settings.
 * @param {{ toProfile: (options: { from?: Origin }) => void }} router @param {Origin} [from] @returns {HTMLButtonElement}
 */
export function accountButton(router, from) {
  const user = currentUser();
  const name = typeof user?.name === "string" ? user.name : null;
  const email = typeof user?.email === "string" ? user.email : null;
  const button = avatarButton(name, email);
  // The initials are a picture of the user, not the button's name: the name is what the button does. It is
  // spoken from a hidden span rather than an aria-label, which would differ from the visible initials.
  const face = el("span", null, button.textContent);
  face.setAttribute("aria-hidden", "true");
  button.replaceChildren(face, el("span", "spoken", textOf("profile")));
  button.classList.add("head-account");
  button.title = textOf("profile");
  button.addEventListener("click", () => router.toProfile(from ? { from } : {}));
  return button;
}
