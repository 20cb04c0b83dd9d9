// Whether the app may show system notices: a row in the reminders that asks, or opens the system's settings
// for them, and the one-time explainer before the system's own question. A question the system swallowed
// (the status did not move) is remembered as spent, so the row stops offering a question that shows nothing.
import { platform, surfaceNow } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { el } from "../kit/el.js";
import { settingRow } from "../kit/settings-rows.js";
import { confirmSheet } from "../kit/sheet.js";
import { host } from "../shared/host.js";
import { textOf } from "../strings/index.js";

/** @typedef {import("../kit/settings-rows.js").Say} Say */
/** @typedef {{ canPrompt?: unknown, canAlert?: unknown, canBreakFocus?: unknown, status?: unknown }} NoticeStatus */
/**
 * @typedef {{ noticeStatus: () => Promise<NoticeStatus>, requestNotices?: () => Promise<unknown>,
 *             openNoticeSettings?: () => Promise<unknown> }} NoticeRecorder
 */

const SPENT_KEY = "ulvo.notify.spent";

/** @returns {NoticeRecorder | null} */
function noticeRecorder() {
  try {
    const recorder = platform().recorder;
    return recorder && typeof recorder.noticeStatus === "function" ? recorder : null;
  } catch {
    return null;
  }
}

/** @param {NoticeStatus | null | undefined} status @returns {string} */
function statusText(status) {
  const text = status?.status;
  return typeof text === "string" ? text : "";
}

/** @returns {string | null} */
function spentStatus() {
  try {
    return host.storage()?.getItem(SPENT_KEY) ?? null;
  } catch {
    return null;
  }
}

/** @param {string} text */
function storeSpent(text) {
  try {
    host.storage()?.setItem(SPENT_KEY, text);
  } catch {
    // Unstored, the question is offered again next time: harmless.
  }
}

/**
 * Asks the system, then reads the status again. An unchanged status means the system showed no question: it is
 * stored as spent. Answers the new status.
 * @param {NoticeRecorder} recorder @param {string} before @returns {Promise<NoticeStatus>}
 */
async function askSystem(recorder, before) {
  await recorder.requestNotices?.();
  const after = await recorder.noticeStatus();
  if (statusText(after) === before) {
    storeSpent(before);
    reportError("notify_prompt_ignored", new Error("the status did not change"), { status: before });
  }
  return after;
}

/** @param {Say} say @returns {{ node: HTMLElement, reload: () => Promise<void> }} */
export function noticesRow(say) {
  const node = el("div", "set-notices");
  const recorder = noticeRecorder();
  if (!recorder) return { node, reload: async () => {} };
  const rec = recorder;
  let loads = 0;

  /** @param {NoticeStatus} status */
  const draw = (status) => {
    const value = textOf(status?.canAlert === true ? "noticesOn" : "noticesOff");
    const text = statusText(status);
    const spent = spentStatus() === text;
    const canPrompt = status?.canPrompt === true;
    const canAsk = typeof rec.requestNotices === "function";
    const openSettings = rec.openNoticeSettings;
    if (typeof openSettings === "function" && (spent || !canPrompt || !canAsk)) {
      node.replaceChildren(
        settingRow(
          textOf("notices"),
          value,
          async () => {
            let opened = false;
            try {
              opened = (await openSettings()) !== false;
            } catch {
              opened = false;
            }
            if (!opened) say(textOf("noticesNoSettings"), true);
          },
          "notices",
        ),
      );
    } else if (canAsk && spent) {
      node.replaceChildren(settingRow(textOf("notices"), value, null, "notices"), el("p", "muted set-note", textOf("noticesStuck")));
    } else if (canAsk && canPrompt) {
      const row = settingRow(
        textOf("notices"),
        value,
        async () => {
          row.disabled = true;
          const mine = ++loads;
          /** @type {NoticeStatus} */
          let after;
          try {
            after = await askSystem(rec, text);
          } catch (failure) {
            row.disabled = false;
            reportError("notify_permission", failure);
            say(textOf("noticesAskFailed"), true);
            return;
          }
          if (mine === loads) draw(after);
        },
        "notices",
      );
      node.replaceChildren(row);
    } else {
      node.replaceChildren();
    }
  };

  const load = async () => {
    const mine = ++loads;
    /** @type {NoticeStatus} */
    let status;
    try {
      status = await rec.noticeStatus();
    } catch (failure) {
      if (mine === loads) reportError("notify_status", failure);
      return;
    }
    if (mine === loads) draw(status);
  };

  void load();
  return { node, reload: load };
}

let explained = false;

/**
 * Before the meetings list's first notice, once per page life: what the notices are for, and then the system's
 * question. Shown only while the system can still ask and its last question was not swallowed.
 * @returns {Promise<void>}
 */
export async function noticeExplainer() {
  if (explained) return;
  explained = true;
  const recorder = noticeRecorder();
  if (!recorder || typeof recorder.requestNotices !== "function") return;
  /** @type {NoticeStatus} */
  let status;
  try {
    status = await recorder.noticeStatus();
  } catch (failure) {
    reportError("notify_status", failure);
    return;
  }
  const before = statusText(status);
  if (status?.canPrompt !== true || before === spentStatus()) return;
  const desktop = surfaceNow() === "windows" || surfaceNow() === "macos";
  confirmSheet({
    question: textOf("noticesTitle"),
    detail: textOf(desktop ? "noticesBodyDesktop" : "noticesBody"),
    tone: "plain",
    confirmLabel: textOf("noticesAllow"),
    cancelLabel: textOf("noticesLater"),
    onConfirm: async () => {
      try {
        await askSystem(recorder, before);
      } catch (failure) {
        reportError("notify_permission", failure);
      }
    },
  });
}

/** Lets the explainer show again (tests: a page life each). */
export function forgetNoticeExplainer() {
  explained = false;
}
