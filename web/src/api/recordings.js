// The service's recordings. Every path with an id builds it through pathSegment.
import { pathSegment } from "./request.js";

/** @typedef {import("./request.js").ApiRequest} ApiRequest */

/** @param {unknown} failure @returns {boolean} the service answered that the recording is not there */
function isGone(failure) {
  if (!failure || typeof failure !== "object") return false;
  const f = /** @type {{ name?: unknown, status?: unknown }} */ (failure);
  return f.name === "ApiError" && (f.status === 404 || f.status === 410);
}

/**
 * @param {unknown} startedAt a Date, epoch milliseconds or a date text @returns {string}
 */
function isoOf(startedAt) {
  const date = startedAt instanceof Date ? startedAt : new Date(/** @type {string | number} */ (startedAt));
  return date.toISOString();
}

/**
 * @param {{ apiRequest: ApiRequest, surface: string | (() => string), newUuid: () => string }} needs
 */
export function createRecordingsApi({ apiRequest, surface, newUuid }) {
  return {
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
      return apiRequest("/v1/recordings/" + pathSegment(id));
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
