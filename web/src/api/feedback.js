// The problem report. With a picture it goes as a form, whose boundary the web view writes itself.

/** @typedef {import("./request.js").ApiRequest} ApiRequest */
/**
 * @typedef {{ note: string, screen: string | null, recordingId: string | null, build: string, surface: string,
 *             crumbs: string }} FeedbackReport
 */

/** The name the picture travels under; the service takes no other. */
export const SHOT_NAME = "shot.jpg";

/**
 * The body of the report: JSON alone, or a form of the report as JSON text and the picture.
 * @param {FeedbackReport} report @param {Blob | null | undefined} shot @returns {string | FormData}
 */
export function feedbackBody(report, shot) {
  const json = JSON.stringify(report);
  if (!shot) return json;
  const form = new FormData();
  form.set("report", json);
  form.set("shot", shot, SHOT_NAME);
  return form;
}

/**
 * @param {ApiRequest} apiRequest @param {FeedbackReport} report @param {Blob | null} [shot] @returns {Promise<any>}
 */
export function postFeedback(apiRequest, report, shot) {
  return apiRequest("/v1/feedback", { method: "POST", body: feedbackBody(report, shot) });
}
