// The problem report: what the user typed, where they are and what they did last, and a picture if they attach
// one. The picture is redrawn as a JPEG on white of at most 2000 px a side, so a large or transparent screenshot
// travels small and looks the same on the other side.
import { postFeedback } from "../api/feedback.js";
import { apiRequest, currentMeetingId, platform } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { crumbText, currentScreen, recordEvent } from "../diag/trail.js";
import { confirmSheet } from "../kit/sheet.js";
import { textOf } from "../strings/index.js";

/** @typedef {import("../api/feedback.js").FeedbackReport} FeedbackReport */

const NOTE_MAX = 4000;
const SHOT_SIDE_MAX = 2000;
const SHOT_QUALITY = 0.85;

/**
 * The size that fits within max on its longer side, never larger than it was; each side at least 1 px.
 * @param {number} width @param {number} height @param {number} max @returns {{ width: number, height: number }}
 */
export function fitWithin(width, height, max) {
  const scale = Math.min(1, max / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/**
 * The report as the service takes it: the screen in front (the router notes an overlay's screen too) and the
 * meeting it shows, if any.
 * @param {string} note @returns {FeedbackReport}
 */
export function feedbackReport(note) {
  const p = platform();
  return {
    note,
    screen: currentScreen() ?? "",
    recordingId: currentMeetingId(),
    build: String(p.build ?? ""),
    surface: String(p.surface ?? ""),
    crumbs: crumbText(),
  };
}

/** @param {HTMLCanvasElement} canvas @returns {Promise<Blob | null>} */
function jpegOf(canvas) {
  return new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", SHOT_QUALITY));
}

/**
 * The chosen file as the JPEG that is sent, with an address for its preview. Any step that fails means the file
 * is no picture this web view can read.
 * @param {File} file @returns {Promise<{ previewUrl: string, blob: Blob }>}
 */
export async function readShot(file) {
  try {
    const bitmap = await createImageBitmap(file);
    const { width, height } = fitWithin(bitmap.width, bitmap.height, SHOT_SIDE_MAX);
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("no 2d context");
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, width, height);
    context.drawImage(bitmap, 0, 0, width, height);
    bitmap.close();
    const blob = await jpegOf(canvas);
    if (!blob) throw new Error("the picture could not be encoded");
    return { previewUrl: URL.createObjectURL(blob), blob };
  } catch {
    throw new Error(textOf("reportShotBad"));
  }
}

/** @param {string} where the place the sheet was opened from, for the trail */
export function feedbackSheet(where) {
  confirmSheet({
    question: textOf("reportProblem"),
    detail: textOf("reportSends"),
    input: { placeholder: textOf("reportPlaceholder"), label: textOf("reportProblem"), maxLength: NOTE_MAX },
    attach: { label: textOf("reportAttach"), remove: textOf("reportRemoveShot"), accept: "image/*", read: readShot },
    tone: "plain",
    confirmLabel: textOf("reportSend"),
    onConfirm: async (note, shot) => {
      try {
        await postFeedback(apiRequest, feedbackReport(note), shot ?? null);
      } catch (failure) {
        reportError("feedback", failure);
        throw failure;
      }
      recordEvent("feedback_sent", { where, shot: shot ? 1 : 0 });
    },
  });
}
