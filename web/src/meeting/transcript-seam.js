// The transcript's parts of the meeting screen: the player of the Transcript tab, the aside of the split layout
// and the row of voices. Until playback and speaker naming are in the page these stand-ins show the transcript
// as plain turns, cannot seek, and keep the voices row hidden. The real ones take the same options and answer
// the same objects.
import { el } from "../kit/el.js";
import { textOf } from "../strings/index.js";
import { namesOf } from "../transcript/names.js";
import { plainTurns } from "./render.js";
import { takeOutRow } from "./take-out.js";
import { meetingText, textFileName } from "./texts.js";

/**
 * @typedef {import("./typed.js").TypedField} TypedField
 * @typedef {{ label: string, name: string, source?: string }} SpeakerEntry
 *
 * @typedef {{
 *   startAt?: number | null,
 *   onDrawn?: () => void,
 *   speakers: TypedField,
 *   onNames: (list: SpeakerEntry[]) => void,
 *   canEdit: boolean,
 * }} PlayerOptions
 * The transcript tab's player, built for a meeting with audio; `startAt` seeks there and plays once drawn.
 * @typedef {{
 *   node: HTMLElement,
 *   seek: (seconds: number, play?: boolean) => boolean | void,
 *   setNames: (list: SpeakerEntry[]) => void,
 *   stop: () => void,
 * }} TranscriptPlayer
 * `seek` answers false when it could not move the playback (the stand-in never can).
 *
 * @typedef {{
 *   onDrawn?: () => void,
 *   speakers: TypedField,
 *   onNames: (list: SpeakerEntry[]) => void,
 *   canEdit: boolean,
 *   meeting: () => any,
 * }} AsideOptions
 * The transcript beside the main column; it draws itself from `meeting()` when built.
 * @typedef {{
 *   node: HTMLElement,
 *   body: HTMLElement,
 *   update: (meeting: any) => void,
 *   seek: (seconds: number, play?: boolean) => boolean,
 *   setNames: (list: SpeakerEntry[]) => void,
 *   playing: () => boolean,
 *   stop: () => void,
 * }} TranscriptAside
 * `seek` answers true when the aside has a player that moved.
 *
 * @typedef {{
 *   meetingId: string,
 *   speakers: TypedField,
 *   onNames: (list: SpeakerEntry[]) => void,
 *   canEdit: boolean,
 * }} CastOptions
 * @typedef {{ node: HTMLElement, update: (meeting: any) => void, setNames: (list: SpeakerEntry[]) => void,
 *             stop?: () => void }} CastRow
 * The voices row above the tabs (class "cast"), hidden while it has no voice to show.
 *
 * @typedef {{
 *   transcriptPlayer: (meeting: any, options: PlayerOptions) => TranscriptPlayer,
 *   transcriptAside: (options: AsideOptions) => TranscriptAside,
 *   castRow: (options: CastOptions) => CastRow,
 * }} TranscriptSeams
 */

/** @param {any} meeting @param {SpeakerEntry[] | null | undefined} [list] */
function turnsOf(meeting, list) {
  const speakers = list ?? (Array.isArray(meeting?.speakers) ? meeting.speakers : []);
  return plainTurns(typeof meeting?.transcript === "string" ? meeting.transcript : "", namesOf(speakers));
}

/** @type {TranscriptSeams["transcriptPlayer"]} */
export function plainPlayer(meeting, { onDrawn }) {
  const node = el("div", "turns");
  node.append(turnsOf(meeting));
  onDrawn?.();
  return {
    node,
    seek: () => false,
    setNames(list) {
      node.replaceChildren(turnsOf(meeting, list));
    },
    stop() {},
  };
}

/**
 * The frame of the transcript beside the summary: the head row with the transcript's take-out buttons, and the
 * body below it. `drawActions` shows the buttons while the transcript holds text; the row is built once per
 * change of that, so a "copied" note is not wiped by the next poll.
 * @param {() => any} meeting the meeting as the screen shows it now
 * @returns {{ node: HTMLElement, body: HTMLElement, drawActions: (shown: any) => void }}
 */
export function asideFrame(meeting) {
  const node = el("aside", "detail-aside");
  const head = el("div", "detail-aside-row");
  head.setAttribute("data-chrome", "");
  const name = el("h3", "detail-aside-name", textOf("text"));
  name.setAttribute("data-chrome", "");
  const actions = el("div", "tab-actions");
  head.append(name, actions);
  const body = el("div", "detail-aside-body");
  node.append(head, body);

  /** @type {boolean | null} */
  let hadText = null;
  /** @param {any} shown */
  const drawActions = (shown) => {
    const hasText = typeof shown?.transcript === "string" && shown.transcript.trim() !== "";
    if (hasText === hadText) return;
    hadText = hasText;
    actions.replaceChildren();
    if (!hasText) return;
    actions.append(
      takeOutRow({
        tab: "text",
        text: () => meetingText(meeting(), "text", namesOf(meeting()?.speakers ?? [])),
        name: () => textFileName(meeting(), "text"),
        status: () => meeting()?.status,
      }),
    );
  };
  return { node, body, drawActions };
}

/** @type {TranscriptSeams["transcriptAside"]} */
export function plainAside({ onDrawn, meeting }) {
  const { node, body, drawActions } = asideFrame(meeting);

  /** @param {any} shown @param {SpeakerEntry[] | null} [list] */
  const draw = (shown, list) => {
    body.replaceChildren(turnsOf(shown, list));
    drawActions(shown);
    onDrawn?.();
  };
  draw(meeting());

  return {
    node,
    body,
    update: (shown) => draw(shown),
    seek: () => false,
    setNames: (list) => draw(meeting(), list),
    playing: () => false,
    stop() {},
  };
}

/** @type {TranscriptSeams["castRow"]} */
export function hiddenCast() {
  const node = el("div", "cast");
  node.hidden = true;
  return { node, update() {}, setNames() {} };
}

/** @type {TranscriptSeams} */
export const plainTranscript = Object.freeze({
  transcriptPlayer: plainPlayer,
  transcriptAside: plainAside,
  castRow: hiddenCast,
});

/**
 * The given parts over the stand-ins; a part given as null or left out keeps its stand-in.
 * @param {Partial<TranscriptSeams> | null | undefined} given @returns {TranscriptSeams}
 */
export function transcriptSeams(given) {
  return {
    transcriptPlayer: given?.transcriptPlayer ?? plainTranscript.transcriptPlayer,
    transcriptAside: given?.transcriptAside ?? plainTranscript.transcriptAside,
    castRow: given?.castRow ?? plainTranscript.castRow,
  };
}
