// The meeting's title and its rename. Renames of one screen reach the service in the order they were made;
// a failure rolls the title back only when no later rename was made, since that one decides the title.
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { el } from "../kit/el.js";
import { pencilGlyph } from "../kit/glyphs.js";
import { cutText } from "../shared/text.js";
import { textOf } from "../strings/index.js";

/** @typedef {import("./typed.js").TypedField} TypedField */

const TITLE_MAX = 80;

/**
 * @typedef {{
 *   field: TypedField,
 *   canEdit: () => boolean,
 *   placeholder: () => string,
 *   rename: (title: string) => Promise<unknown>,
 *   onTitle?: (title: string | undefined) => void,
 * }} TitleOptions
 * @typedef {{ node: HTMLDivElement, draw: () => void, editing: () => boolean }} TitleEditor
 */

/** @param {unknown} title @returns {string} */
function shownText(title) {
  return typeof title === "string" ? title.trim() : "";
}

/**
 * The title block "detail-title": the title (a button that becomes a field on the user's own meeting) and
 * its error line. `draw` shows the field's value; it leaves an open field alone.
 * @param {TitleOptions} options @returns {TitleEditor}
 */
export function titleEditor({ field, canEdit, placeholder, rename, onTitle }) {
  const node = el("div", "detail-title");
  const heading = el("h2", "title");
  const bad = el("p", "bad title-bad");
  bad.hidden = true;
  node.append(heading, bad);
  /** @type {Promise<void>} */
  let chain = Promise.resolve();
  /** @type {HTMLInputElement | null} */
  let input = null;

  const draw = () => {
    if (input) return;
    const title = shownText(field.showing());
    const own = canEdit();
    const button = el("button", "title-edit");
    button.type = "button";
    button.append(el("span", "title-text", title !== "" ? title : placeholder()));
    if (own) {
      button.append(pencilGlyph());
      // The shown words lead the name even when they are only the day and time, so what a voice-control user
      // reads on the button is what calls it.
      button.setAttribute("aria-label", (title !== "" ? title : placeholder()) + " — " + textOf("renameMeeting"));
      button.addEventListener("click", open);
    } else {
      button.disabled = true;
      button.setAttribute("aria-label", title !== "" ? title : placeholder());
    }
    heading.replaceChildren(button);
  };

  /** @param {string} title */
  const send = (title) => {
    const ticket = field.sent();
    const job = chain.then(() => rename(title));
    chain = job.then(
      () => {},
      () => {},
    );
    job.then(
      () => {
        field.landed(ticket, title);
        recordEvent("meeting_renamed", { chars: Array.from(title).length });
      },
      (failure) => {
        reportError("rename", failure);
        if (!field.failed(ticket)) return;
        field.shows(field.saved());
        bad.textContent = textOf("renameFailed");
        bad.hidden = false;
        draw();
        onTitle?.(field.showing());
      },
    );
  };

  /** @param {boolean} save */
  const finish = (save) => {
    const typed = input;
    if (!typed) return;
    input = null;
    const before = shownText(field.showing());
    const title = cutText(typed.value.trim(), TITLE_MAX);
    if (save && title !== "" && title !== before) {
      field.shows(title);
      field.closed();
      bad.hidden = true;
      draw();
      onTitle?.(title);
      send(title);
      return;
    }
    // Nothing saved: a title the service sent meanwhile shows now.
    const changed = field.closed();
    draw();
    if (changed) onTitle?.(field.showing());
  };

  function open() {
    if (input || !canEdit()) return;
    field.opened();
    const typed = el("input", "title-field");
    typed.type = "text";
    typed.value = shownText(field.showing());
    typed.placeholder = placeholder();
    typed.maxLength = TITLE_MAX;
    typed.autocomplete = "off";
    typed.setAttribute("aria-label", textOf("renameMeeting"));
    typed.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        finish(true);
      } else if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        finish(false);
      }
    });
    typed.addEventListener("blur", () => finish(true));
    input = typed;
    heading.replaceChildren(typed);
    typed.focus();
    typed.select();
  }

  return { node, draw, editing: () => input !== null };
}
