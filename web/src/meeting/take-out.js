// Copy and download of a meeting's summary or transcript. The text and the file name are made at the click,
// so a title renamed a moment ago is the one that goes out.
import { platform } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { el } from "../kit/el.js";
import { checkedButton } from "../kit/copy.js";
import { copyIcon, downloadIcon } from "../kit/icons.js";
import { textOf } from "../strings/index.js";

/** @typedef {import("../strings/index.js").TextKey} TextKey */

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

  /**
   * @param {"copy" | "save"} what @param {TextKey} label @param {TextKey} failedWord
   * @param {() => SVGElement} glyph @param {() => Promise<unknown>} act
   */
  const button = (what, label, failedWord, glyph, act) => {
    const node = el("button", "take-out");
    node.title = textOf(label);
    node.setAttribute("aria-label", textOf(label));
    node.setAttribute("data-chrome", "");
    checkedButton(node, said, {
      glyph,
      failedWord,
      act,
      onDone: () => recordEvent("summary_taken", { tab, how: what, status: status?.() ?? null }),
      onFailed: (failure) => reportError("meeting_detail", failure, { what }),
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
