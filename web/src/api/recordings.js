// The service's recordings. Every path with an id builds it through pathSegment.
import { apiStatusOf, pathSegment } from "./request.js";

/** @typedef {import("./request.js").ApiRequest} ApiRequest */

/** @param {unknown} failure @returns {boolean} the service answered that the recording is not there */
export function isGone(failure) {
  const status = apiStatusOf(failure);
  return status === 404 || status === 410;
}

/**
 * @param {unknown} startedAt a Date, epoch milliseconds or a date text @returns {string}
 */
function isoOf(startedAt) {
  const date = startedAt instanceof Date ? startedAt : new Date(/** @type {string | number} */ (startedAt));
  return date.toISOString();
}

/** @param {unknown} id @returns {string} the recording's own path */
const recordingPath = (id) => "/v1/recordings/" + pathSegment(id);

/**
 * @param {{ apiRequest: ApiRequest, surface: string | (() => string), newUuid: () => string,
 *           withoutHidden?: <T>(rows: readonly T[]) => T[] }} needs
 */
export function createRecordingsApi({ apiRequest, surface, newUuid, withoutHidden = (rows) => [...rows] }) {
  return {
    /**
     * The meetings of a scope, newest first as the service sends them, without those deleted meanwhile.
     * @param {"mine" | "org"} scope @returns {Promise<any[]>}
     */
    async listRecordings(scope) {
      const answer = await apiRequest(scope === "org" ? "/v1/recordings?scope=org" : "/v1/recordings");
      const rows = Array.isArray(answer?.recordings) ? answer.recordings : [];
      return withoutHidden(rows);
    },

    /** The whole record of one meeting. @param {string} id @returns {Promise<any>} */
    async getRecording(id) {
      return apiRequest(recordingPath(id));
    },

    /**
     * The timed transcript: {segments, speakers, durationSec}.
     * @param {string} id @returns {Promise<any>}
     */
    async segmentsOf(id) {
      return apiRequest(recordingPath(id) + "/segments");
    },

    /**
     * Names one voice of the meeting; an empty name takes the name away. Answers {speakers}: all of the
     * meeting's named voices after the change.
     * @param {string} id @param {string} label @param {string} name @returns {Promise<any>}
     */
    async saveSpeaker(id, label, name) {
      return apiRequest(recordingPath(id) + "/speakers", { method: "PUT", body: JSON.stringify({ label, name }) });
    },

    /** @param {string} id @param {string} title @returns {Promise<any>} */
    async renameRecording(id, title) {
      return apiRequest(recordingPath(id), { method: "PATCH", body: JSON.stringify({ title }) });
    },

    /** Asks the service to process the meeting again (a new summary, or a failed meeting once more). @param {string} id */
    async processRecording(id) {
      return apiRequest(recordingPath(id) + "/process", { method: "POST", body: "{}" });
    },

    /** Tells the service that nothing more of this recording will come. @param {string} id */
    async reportLost(id) {
      return apiRequest(recordingPath(id) + "/lost", { method: "POST" });
    },

    /**
     * Creates the service's record of a recording; the page chooses its id so that a retried create names the
     * same recording. Resolves with the created recording (callers read its `id`).
     * @param {Date | number | string} startedAt
     * @param {string} notes
     * @param {Record<string, unknown> | null} [extra] further members, such as an import's `origin`
     * @param {string | null} [id]
     * @param {string | null} [startedAtSource]
     * @param {string | null} [autoTitle]
     * @param {boolean} [keepPrivate]
     * @returns {Promise<any>}
     */
    createRecording(startedAt, notes, extra, id, startedAtSource, autoTitle, keepPrivate) {
      /** @type {Record<string, unknown>} */
      const body = { id: id || newUuid(), startedAt: isoOf(startedAt), notes, ...(extra ?? {}) };
      if (autoTitle !== undefined && autoTitle !== null) body.autoTitle = autoTitle;
      if (startedAtSource !== undefined && startedAtSource !== null) body.startedAtSource = startedAtSource;
      if (keepPrivate === true) body.keepPrivate = true;
      body.surface = typeof surface === "function" ? surface() : surface;
      return apiRequest("/v1/recordings", { method: "POST", body: JSON.stringify(body) });
    },

    /**
     * The service's record of one recording. An id that cannot stand in a path rejects.
     * @param {string} id @returns {Promise<any>}
     */
    async readRecording(id) {
      return apiRequest(recordingPath(id));
    },

    /**
     * Merges the body's members into the recording; resolves with the record.
     * @param {string} id @param {Record<string, unknown>} body @returns {Promise<any>}
     */
    async patchRecording(id, body) {
      return apiRequest("/v1/recordings/" + pathSegment(id), { method: "PATCH", body: JSON.stringify(body) });
    },

    /**
     * Tells the service that the recording's capture is running.
     * @param {string} id @returns {Promise<any>}
     */
    async markRecording(id) {
      return apiRequest("/v1/recordings/" + pathSegment(id) + "/recording", { method: "POST" });
    },

    /**
     * Deletes the recording. One the service does not know (404) or has deleted already (410) counts as
     * deleted, so a second delete, or one after the meeting went elsewhere, is not a failure.
     * @param {string} id @returns {Promise<void>}
     */
    async deleteRecording(id) {
      const path = "/v1/recordings/" + pathSegment(id);
      try {
        await apiRequest(path, { method: "DELETE" });
      } catch (failure) {
        if (!isGone(failure)) throw failure;
      }
    },
  };
}
