// Copy and download of a meeting's summary or transcript. The text and the file name are made at the click,
// so a title renamed a moment ago is the one that goes out.
import { platform } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { el } from "../kit/el.js";
import { checkIcon, copyIcon, downloadIcon } from "../kit/icons.js";
import { scheduler } from "../kit/scheduler.js";
import { textOf } from "../strings/index.js";

/** @typedef {import("../strings/index.js").TextKey} TextKey */

const CHECK_MS = 1400;
const FAILED_MS = 2600;

/**
 * @typedef {{ tab: "summary" | "text", text: () => string, name: () => string,
 *             status?: (() => string | null | undefined) | null }} TakeOutOptions
 */

/**
 * The row of take-out buttons: copy, and download when this platform can save a file.
 * @param {TakeOutOptions} options `status` names the meeting's state for the event, never its text
 * @returns {HTMLDivElement}
 */
export function takeOutRow({ tab, text, name, status }) {
  const row = el("div", "take-out-row");
  row.setAttribute("data-chrome", "");
  const said = el("span", "take-out-said");
  said.setAttribute("role", "status");
  said.setAttribute("data-chrome", "");
  /** @type {unknown} */
  let saidTimer = null;
  const endSaid = () => {
    if (saidTimer !== null) scheduler.clearTimeout(saidTimer);
    saidTimer = null;
    said.textContent = "";
  };

  /**
   * @param {"copy" | "save"} what @param {TextKey} label @param {TextKey} failedWord
   * @param {() => SVGElement} glyph @param {() => Promise<unknown>} act
   */
  const button = (what, label, failedWord, glyph, act) => {
    const node = el("button", "take-out");
    node.type = "button";
    node.title = textOf(label);
    node.setAttribute("aria-label", textOf(label));
    node.setAttribute("data-chrome", "");
    node.append(glyph());
    let running = false;
    /** @type {unknown} */
    let checkTimer = null;
    const endCheck = () => {
      if (checkTimer !== null) scheduler.clearTimeout(checkTimer);
      checkTimer = null;
      node.replaceChildren(glyph());
    };
    node.addEventListener("click", async () => {
      if (running) return;
      running = true;
      endCheck();
      endSaid();
      let answer;
      try {
        answer = await act();
      } catch (failure) {
        running = false;
        reportError("meeting_detail", failure, { what });
        said.textContent = textOf(failedWord);
        saidTimer = scheduler.setTimeout(endSaid, FAILED_MS);
        return;
      }
      running = false;
      if (answer === "cancelled") return;
      recordEvent("summary_taken", { tab, how: what, status: status?.() ?? null });
      node.replaceChildren(checkIcon());
      checkTimer = scheduler.setTimeout(endCheck, CHECK_MS);
    });
    return node;
  };

  const out = platform().textOut;
  row.append(
    button("copy", "copyText", "notCopied", copyIcon, async () => {
      await out.copy(text());
      return "copied";
    }),
  );
  if (typeof out?.save === "function") {
    row.append(button("save", "downloadText", "notSaved", downloadIcon, () => out.save(name(), text())));
  }
  row.append(said);
  return row;
}
