// The field that names a voice, in place of the chip or button that opened it: the name as typed, and below
// (or above) it the meeting's invitees and the account's people that fit, plus the typed name as a new person.
// Whatever way it ends, the chip comes back; the name is saved on the way out unless the user cancelled.
import { el } from "../kit/el.js";
import { userAvatar } from "../kit/people.js";
import { loadRoster, rosterNow } from "../people/roster.js";
import { fill, textOf } from "../strings/index.js";
import { NAME_MAX, nameSpeaker } from "./naming.js";
import { listPlace, suggestions } from "./suggest.js";

/** @typedef {import("../meeting/typed.js").TypedField} TypedField */
/** @typedef {import("./naming.js").ApplyNames} ApplyNames */

/** The list is never narrower than this, so that names read whole beside a short field. */
const LIST_MIN_WIDTH = 240;

/**
 * @typedef {{
 *   host: HTMLElement,
 *   meetingId: string,
 *   label: string,
 *   names: Record<string, string>,
 *   field: TypedField,
 *   where: "header" | "transcript",
 *   invitees: readonly string[],
 *   apply: ApplyNames,
 *   onClosed?: () => void,
 * }} PickOptions
 * `names` are the names shown when the pick opens (label → name); `apply` shows a changed list everywhere at
 * once; `onClosed` runs once the host is back in its place.
 * @typedef {{ node: HTMLElement, close: (save: boolean) => void }} WhoPick
 */

/** @param {number} meetings @returns {string} */
function meetingsText(meetings) {
  return meetings === 1 ? textOf("oneMeeting") : fill(textOf("meetingsCount"), "{n}", String(meetings));
}

/**
 * Opens the pick in place of `host`, focused, with the current name selected.
 * @param {PickOptions} options @returns {WhoPick}
 */
export function whoPick({ host, meetingId, label, names, field, where, invitees, apply, onClosed }) {
  const pick = el("div", "who-pick");
  pick.setAttribute("data-chrome", "");
  const input = el("input", "who-edit");
  input.type = "text";
  input.value = typeof names?.[label] === "string" ? names[label] : "";
  input.placeholder = textOf("nameSpeaker");
  input.setAttribute("aria-label", textOf("nameSpeaker"));
  input.maxLength = NAME_MAX;
  input.autocomplete = "off";
  input.spellcheck = false;
  input.setAttribute("autocapitalize", "words");
  input.setAttribute("enterkeyhint", "done");
  const list = el("div", "who-list");
  list.hidden = true;
  pick.append(input, list);

  let done = false;
  const win = globalThis.window;
  const viewport = win?.visualViewport ?? null;

  const place = () => {
    if (list.hidden) return;
    const box = input.getBoundingClientRect();
    const wide = win?.innerWidth ?? 0;
    const high = win?.innerHeight ?? 0;
    const width = Math.min(Math.max(box.width, LIST_MIN_WIDTH), Math.max(0, wide - 16));
    const seen = viewport ? { top: viewport.offsetTop, height: viewport.height } : { top: 0, height: high };
    const spot = listPlace({ top: box.top, bottom: box.bottom, left: box.left, width }, seen, { width: wide, height: high });
    list.style.setProperty("width", width + "px");
    list.style.setProperty("max-height", spot.maxHeight + "px");
    list.style.setProperty("left", spot.left + "px");
    // Above the field, a list shorter than its room would float off it: it hangs from the field instead.
    const tall = list.offsetHeight;
    const top = spot.top < box.top && tall > 0 && tall < spot.maxHeight ? spot.top + spot.maxHeight - tall : spot.top;
    list.style.setProperty("top", top + "px");
  };

  /** @param {string} name */
  const choose = (name) => {
    input.value = name;
    finish(true, true);
  };

  /** @param {string} name @param {HTMLElement} row */
  const acts = (name, row) => {
    // Mouse-down keeps the focus in the field (a blur would save what is typed, not the row).
    row.addEventListener("mousedown", (event) => {
      event.preventDefault();
      choose(name);
    });
    row.addEventListener("click", () => choose(name));
  };

  const draw = () => {
    if (done) return;
    if (!pick.isConnected) {
      finish(false, false);
      return;
    }
    const { fresh, people } = suggestions(invitees, rosterNow(), input.value);
    /** @type {HTMLElement[]} */
    const rows = [];
    if (fresh !== null) {
      const row = el("button", "who-row new", textOf("newPerson") + " «" + fresh + "»");
      row.type = "button";
      acts(fresh, row);
      rows.push(row);
    }
    for (const person of people) {
      const row = el("button", "who-row");
      row.type = "button";
      const avatar = userAvatar(person.name, null, 22);
      avatar.setAttribute("aria-hidden", "true");
      row.append(avatar, el("span", "who-row-name", person.name));
      if (person.meetings > 0) row.append(" ", el("span", "who-row-count", meetingsText(person.meetings)));
      acts(person.name, row);
      rows.push(row);
    }
    list.replaceChildren(...rows);
    list.hidden = rows.length === 0;
    place();
  };

  const follow = () => {
    if (done) return;
    if (!pick.isConnected) finish(false, false);
    else place();
  };

  const unfollow = () => {
    win?.removeEventListener("scroll", follow, true);
    win?.removeEventListener("resize", follow);
    viewport?.removeEventListener("resize", follow);
    viewport?.removeEventListener("scroll", follow);
  };

  /**
   * Ends the pick once. A pick no longer on the page saves nothing: the user never saw it go.
   * @param {boolean} save @param {boolean} refocus
   */
  function finish(save, refocus) {
    if (done) return;
    done = true;
    unfollow();
    const shown = pick.isConnected;
    const text = input.value;
    const hadFocus = pick.contains(document.activeElement);
    if (shown) pick.replaceWith(host);
    onClosed?.();
    if (shown && refocus && hadFocus) host.focus({ preventScroll: true });
    if (!shown || !save) return;
    nameSpeaker({ meetingId, label, text, field, apply, where });
  }

  input.addEventListener("input", draw);
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      finish(true, true);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      finish(false, true);
    }
  });
  pick.addEventListener("focusout", (event) => {
    const next = /** @type {FocusEvent} */ (event).relatedTarget;
    if (next instanceof Node && pick.contains(next)) return;
    finish(true, false);
  });
  // Pressing the list's own edge or scroll bar must not take the focus away either.
  list.addEventListener("mousedown", (event) => event.preventDefault());

  host.replaceWith(pick);
  win?.addEventListener("scroll", follow, true);
  win?.addEventListener("resize", follow);
  viewport?.addEventListener("resize", follow);
  viewport?.addEventListener("scroll", follow);
  input.focus();
  input.select();
  draw();
  void loadRoster(false).then(draw);

  return { node: pick, close: (save) => finish(save, false) };
}

