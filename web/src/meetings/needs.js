// What the meetings list and the meeting screen take from the rest of the page. Each entry has a default that
// stands for a part not in the page (or a test that leaves it out): the queue answers that nothing waits here,
// slots place nothing, and there is no search. main.js passes the real ones.
import { recordingsApi } from "../app/page.js";
import { currentLive, onLive } from "../record/live.js";

/**
 * @typedef {"noaudio" | "refused" | "uploading" | "waiting"} UploadState
 * @typedef {{ sent: number, total: number }} UploadProgress
 * @typedef {{ node: HTMLElement, stop?: () => void, refresh?: () => void }} Slot
 * @typedef {{ node: HTMLElement, update?: (meeting: any) => void, stop?: () => void }} MeetingSlot
 * @typedef {import("../record/live.js").LiveRecording} LiveRecording
 */
/**
 * The search over all meetings in the list's header: it hides the header's children behind its field and
 * draws its results into `body`; the list stops drawing and refreshing while it is open.
 * @typedef {{ head: HTMLElement, body: HTMLElement, items: () => any[], scope: () => "mine" | "org",
 *             onOpen: () => void, onClose: () => void, onPick: (id: string, query: string) => void }} MeetingSearchOptions
 * @typedef {{ open: () => void, close: () => void, isActive: () => boolean, stop: () => void }} MeetingSearch
 */

/**
 * @typedef {{
 *   uploadState: (id: string) => UploadState | null | undefined,
 *   uploadProgress: (id: string) => UploadProgress | null | undefined,
 *   onPendingCount: (fn: (count: number) => void) => () => void,
 *   onUploadProgress: (fn: (id: string) => void) => () => void,
 *   uploadPass: () => unknown,
 *   deleteMeeting: (meeting: any) => Promise<void>,
 *   onLive: (fn: (live: LiveRecording | null) => void) => () => void,
 *   currentLive: () => LiveRecording | null,
 *   teamGreeting: ((read: () => void) => Slot | null) | null,
 *   upcomingBox: (() => Slot | null) | null,
 *   inviteCards: (() => Slot | null) | null,
 *   shareSlot: ((screen: any) => MeetingSlot | null) | null,
 *   meetingSearch: ((options: any) => any) | null,
 *   inMeetingSearch: ((options: any) => any) | null,
 *   transcript: any,
 *   importer: any,
 * }} ScreenNeeds
 */

/** @type {() => void} */
const noUnsubscribe = () => {};

/** @returns {ScreenNeeds} */
export function defaultNeeds() {
  return {
    uploadState: () => null,
    uploadProgress: () => null,
    onPendingCount: () => noUnsubscribe,
    onUploadProgress: () => noUnsubscribe,
    uploadPass: () => undefined,
    deleteMeeting: (meeting) => recordingsApi().deleteRecording(meeting.id),
    onLive,
    currentLive,
    teamGreeting: null,
    upcomingBox: null,
    inviteCards: null,
    shareSlot: null,
    meetingSearch: null,
    inMeetingSearch: null,
    transcript: null,
    importer: null,
  };
}

/**
 * The defaults with the given entries over them; an entry given as undefined keeps its default.
 * @param {Partial<ScreenNeeds>} [given] @returns {ScreenNeeds}
 */
export function withNeeds(given = {}) {
  const needs = defaultNeeds();
  for (const [key, value] of Object.entries(given)) {
    if (value !== undefined) /** @type {any} */ (needs)[key] = value;
  }
  return needs;
}
