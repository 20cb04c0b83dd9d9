// The service's recordings. Every path with an id builds it through pathSegment.

/** @typedef {import("./request.js").ApiRequest} ApiRequest */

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
  };
}
