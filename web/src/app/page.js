// The page-wide instances: the platform given to start, the router, the session, the service client and the
// stores that every screen shares. main.js installs them once; screens reach them through the names below.
import { newUuid } from "../api/uuid.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { scheduler } from "../kit/scheduler.js";
import { createLivePush } from "../live/push.js";
import { host } from "../shared/host.js";
import { createUploadQueue } from "../uploads/queue.js";

/**
 * @typedef {Record<string, any>} PageUser
 * @typedef {{
 *   restoreSession(): boolean, tokenOrNull(): string | null, currentToken(): string,
 *   currentUser(): PageUser | null, isUnverified(): boolean,
 *   checkUnverified(token: string, userId: unknown): unknown,
 *   saveSession(answer: any): { adopted: number }, endSession(): void, signOut(): void,
 *   setSessionLostHandler(fn: () => void): void, unauthorized(token: string): void,
 *   onSessionChange(fn: (signedIn: boolean) => void): () => void }} PageSession
 * @typedef {import("../api/request.js").ApiRequest} ApiRequest
 * @typedef {{ hideMeeting(id: string): void, isHiddenMeeting(id: string): boolean,
 *             withoutHidden<T>(rows: T[]): T[] }} HiddenStore
 * @typedef {ReturnType<typeof import("../api/recordings.js").createRecordingsApi>} RecordingsApi
 * @typedef {{ session: PageSession, api: { apiRequest: ApiRequest }, hidden?: HiddenStore,
 *             recordings?: RecordingsApi, me?: () => Promise<any> }} PageParts
 */

/** @type {any} */
let keptPlatform = null;
/** @type {any} */
let router = null;
/** @type {PageParts | null} */
let parts = null;
/** @type {string | null} */
let meetingInFront = null;
/** @type {ReturnType<typeof createUploadQueue> | null} */
let queue = null;
/** @type {ReturnType<typeof createLivePush> | null} */
let live = null;

/** @returns {any} the platform given to start */
export function platform() {
  if (!keptPlatform) throw new Error("no platform: start() was not called");
  return keptPlatform;
}

/** @returns {string} the platform's surface ("windows", "macos", …), or "" before start() */
export function surfaceNow() {
  return typeof keptPlatform?.surface === "string" ? keptPlatform.surface : "";
}

/** @param {any} p */
export function keepPlatform(p) {
  keptPlatform = p;
}

/** @returns {any} the router, or null before start built it */
export function currentRouter() {
  return router;
}

/** @param {any} r */
export function publishRouter(r) {
  router = r;
}

/**
 * Installs the page-wide session, service client and stores. `me` asks the service who the token belongs
 * to (GET /v1/me), for the background check of a migrated session.
 * @param {PageParts} installed
 */
export function installPage(installed) {
  parts = installed;
}

/** @returns {PageParts} */
function installed() {
  if (!parts) throw new Error("the page's session and service client are not installed");
  return parts;
}

/** @returns {PageSession} */
export function pageSession() {
  return installed().session;
}

/** @returns {Promise<any>} the service's answer to GET /v1/me */
export function fetchMe() {
  const me = installed().me;
  return me ? me() : Promise.reject(new Error("no way to ask the service who is signed in"));
}

/** @type {ApiRequest} */
export const apiRequest = (path, options) => installed().api.apiRequest(path, options);

/** @returns {string} the token; throws "not signed in" without one */
export const currentToken = () => installed().session.currentToken();

/** @returns {PageUser | null} */
export const currentUser = () => installed().session.currentUser();

/**
 * The signed-in user's id, or null: also before the page is installed, so that modules keyed by user can be
 * asked at any time.
 * @returns {string | null}
 */
export function signedInUserId() {
  try {
    const id = currentUser()?.id;
    return typeof id === "string" && id !== "" ? id : null;
  } catch {
    return null;
  }
}

/** @param {(signedIn: boolean) => void} fn @returns {() => void} */
export const onSessionChange = (fn) => installed().session.onSessionChange(fn);

export const signOut = () => installed().session.signOut();

/** @returns {HiddenStore} */
function hidden() {
  const store = installed().hidden;
  if (!store) throw new Error("the hidden-meetings store is not installed");
  return store;
}

/** @param {string} id */
export const hideMeeting = (id) => hidden().hideMeeting(id);

/** @param {string} id @returns {boolean} */
export const isHiddenMeeting = (id) => hidden().isHiddenMeeting(id);

/** @template T @param {T[]} rows @returns {T[]} */
export const withoutHidden = (rows) => hidden().withoutHidden(rows);

/** @type {RecordingsApi["createRecording"]} */
export const createRecording = (...args) => {
  const recordings = installed().recordings;
  if (!recordings) return Promise.reject(new Error("the recordings client is not installed"));
  return recordings.createRecording(...args);
};

/**
 * The service's recordings, for the screens that list, show, rename or reprocess meetings.
 * @returns {RecordingsApi}
 */
export function recordingsApi() {
  const recordings = installed().recordings;
  if (!recordings) throw new Error("the recordings client is not installed");
  return recordings;
}

/** The page's one document, or null under tests without a DOM. */
function pageDocument() {
  return typeof document === "undefined" ? null : document;
}

/**
 * The page's one upload queue, made at its first use: every screen that queues, deletes or shows an upload
 * shares its records, its lock and its timer.
 * @returns {ReturnType<typeof createUploadQueue>}
 */
export function uploadQueue() {
  if (queue) return queue;
  const recordings = installed().recordings;
  if (!recordings) throw new Error("the recordings client is not installed");
  queue = createUploadQueue({
    storage: () => host.storage(),
    scheduler,
    platform: () => platform(),
    api: {
      createRecording: recordings.createRecording.bind(recordings),
      readRecording: (id) => recordings.readRecording(id),
      patchRecording: (id, body) => recordings.patchRecording(id, body),
      deleteRecording: (id) => recordings.deleteRecording(id),
      newUuid: () => newUuid(),
      hideMeeting: (id) => hideMeeting(id),
    },
    currentUser: () => currentUser(),
    report: reportError,
    record: recordEvent,
    doc: pageDocument(),
  });
  return queue;
}

/**
 * The page's one live push: at most one recording is pushed while it grows.
 * @returns {ReturnType<typeof createLivePush>}
 */
export function livePush() {
  if (live) return live;
  const doc = pageDocument();
  if (!doc) throw new Error("the live push needs the page's document");
  live = createLivePush({ platform: () => platform(), scheduler, record: recordEvent, report: reportError, doc });
  return live;
}

/** @returns {string | null} the meeting of the screen in front, for problem reports */
export function currentMeetingId() {
  return meetingInFront;
}

/** @param {string | null | undefined} id */
export function noteCurrentMeeting(id) {
  meetingInFront = typeof id === "string" && id !== "" ? id : null;
}

/** Forgets everything (tests). */
export function resetPage() {
  keptPlatform = null;
  router = null;
  parts = null;
  meetingInFront = null;
  queue = null;
  live = null;
}
