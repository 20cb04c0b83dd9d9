// The share sheet of a meeting: who sees it (only the user, the organisation, anyone with the public link),
// the link's address to copy, how often it was opened, what it shows, and its QR code in a modal dialog.
// One sheet in the page; the meeting screen tells it each newer meeting and closes it when it stops.
import { companyKnown, companyRecord, ensureCompany, onCompanyChange } from "../account/company.js";
import { patchVisibility } from "../api/links.js";
import { apiStatusOf } from "../api/request.js";
import { platform } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { copyValue } from "../kit/copy.js";
import { el } from "../kit/el.js";
import { checkIcon, icon } from "../kit/icons.js";
import { scheduler } from "../kit/scheduler.js";
import { sheetFrame, sheetLabelId } from "../kit/sheet-frame.js";
import { dayAndTime } from "../kit/time.js";
import { isBlank, textOrEmpty } from "../shared/text.js";
import { fill, textOf, textWithCount } from "../strings/index.js";
import {
  chooserRows,
  currentChoice,
  isCompanyMeeting,
  linkOf,
  personalFallback,
  qrFits,
  saysKeyOf,
  showsLevels,
  showsPastBlock,
  wantsShareButton,
} from "./choices.js";
import { makeLink, setLinkLevel, setVisibility, stopLink } from "./links.js";
import { qrSvg } from "./qr-svg.js";

/**
 * @typedef {import("./choices.js").ShareLink} ShareLink
 * @typedef {import("./choices.js").Visibility} Visibility
 * @typedef {import("./choices.js").ShareChoice} ShareChoice
 * @typedef {import("../account/company.js").CompanyRecord} CompanyRecord
 * @typedef {import("../meeting/typed.js").TypedField} TypedField
 */
/**
 * What the sheet tells its meeting screen and reads of it. `current` answers the screen's meeting as it stands,
 * so that a button made for an older state opens the sheet on the newest one.
 * @typedef {{
 *   onLink: (link: ShareLink | null) => void,
 *   onVisibility: (value: Visibility) => void,
 *   linkState: TypedField,
 *   visState: TypedField,
 *   onOpen: () => void,
 *   current?: () => any,
 * }} ShareHandlers
 */

/** While the QR code shows, the meeting screen is kept polling at this pace so that the openings stay current. */
export const QR_KEEP_AWAKE_MS = 30_000;

/** @type {{ id: string, tell: (meeting: any) => void, close: () => void } | null} */
let openSheet = null;

/** @param {string} where @param {() => void} fn */
function safely(where, fn) {
  try {
    fn();
  } catch (failure) {
    reportError("crash", failure, { where });
  }
}

/** @returns {boolean} whether the page can show a modal dialog */
function canShowModal() {
  const Dialog = /** @type {any} */ (globalThis).HTMLDialogElement;
  return typeof Dialog === "function" && typeof Dialog.prototype?.showModal === "function";
}

/** @param {any} meeting @returns {string} the meeting's title, else its day and time */
function nameOf(meeting) {
  return isBlank(meeting?.title) ? dayAndTime(textOrEmpty(meeting?.startedAt), scheduler.now()) : textOrEmpty(meeting.title);
}

/**
 * Whether a newer meeting changes what the sheet shows.
 * @param {any} before @param {any} after @returns {boolean}
 */
function sheetChanged(before, after) {
  const a = linkOf(before);
  const b = linkOf(after);
  if ((a === null) !== (b === null)) return true;
  if (a && b && (a.url !== b.url || a.opens !== b.opens || a.level !== b.level)) return true;
  return before?.visibility !== after?.visibility || before?.title !== after?.title;
}

/**
 * Takes a ticket from the field, and shows and lands the answer when the call succeeds; a failure marks the
 * ticket failed, so that the field keeps the value the service last confirmed.
 * @template T
 * @param {TypedField} field @param {() => Promise<T>} call @param {(value: T) => void} land
 * @returns {Promise<T>}
 */
async function ticketed(field, call, land) {
  const ticket = field.sent();
  /** @type {T} */
  let value;
  try {
    value = await call();
  } catch (failure) {
    field.failed(ticket);
    throw failure;
  }
  field.shows(value);
  field.landed(ticket, value);
  land(value);
  return value;
}

/**
 * A row of the chooser or of the level block; the current one carries the mark and the check.
 * @param {string} value @param {string} label @param {boolean} on @param {() => void} pick
 * @returns {HTMLButtonElement}
 */
function choiceButton(value, label, on, pick) {
  const row = el("button", on ? "share-who-row on" : "share-who-row");
  row.type = "button";
  row.dataset.value = value;
  row.append(el("span", "share-who-label", label));
  if (on) {
    row.setAttribute("aria-current", "true");
    row.append(checkIcon(18));
  }
  row.addEventListener("click", pick);
  return row;
}

/**
 * The meeting screen's share button, or null when the sheet would offer nothing but "Only me".
 * @param {any} meeting @param {ShareHandlers} handlers @returns {HTMLButtonElement | null}
 */
export function shareButton(meeting, handlers) {
  if (!wantsShareButton(meeting, companyRecord())) return null;
  const button = el("button", "icon-btn detail-share");
  button.type = "button";
  const label = textOf("shareOpen");
  button.title = label;
  button.setAttribute("aria-label", label);
  button.append(icon("share-2", 20));
  button.addEventListener("click", () => {
    const now = handlers.current?.() ?? meeting;
    // An opened sheet with a link keeps the screen polling, so that its openings count moves.
    if (linkOf(now)) safely("share_open", handlers.onOpen);
    shareSheet(now, handlers);
  });
  return button;
}

/** Closes the open share sheet; with an id, only when it is that meeting's. @param {string} [meetingId] */
export function closeShareSheet(meetingId) {
  const sheet = openSheet;
  if (!sheet || (meetingId !== undefined && sheet.id !== meetingId)) return;
  sheet.close();
}

/** Gives the open share sheet a newer state of its meeting. @param {any} meeting */
export function tellShareSheet(meeting) {
  openSheet?.tell(meeting);
}

/**
 * Opens the share sheet over the page. Answers false when nothing opened (another sheet is busy).
 * @param {any} meeting @param {ShareHandlers} handlers @returns {boolean}
 */
export function shareSheet(meeting, handlers) {
  closeShareSheet();
  const id = String(meeting?.id ?? "");
  const askId = sheetLabelId("share-ask-");
  /** @type {any} */
  let shown = meeting;
  let running = false;
  /** @type {"sheet" | "past" | null} */
  let failedIn = null;
  let qrWanted = false;
  /** @type {{ dialog: HTMLDialogElement, name: HTMLElement, url: string, timer: unknown } | null} */
  let qr = null;
  let closed = false;
  /** @type {string | null} */
  let keptFocus = null;
  /** @type {(() => void) | null} */
  let unsubscribe = null;
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;

  const frame = sheetFrame({ role: "dialog", labelledBy: askId, onClose: () => finish() });
  if (!frame) return false;

  const card = el("div", "sheet-card");
  const ask = el("p", "sheet-ask", textOf("shareTitle"));
  ask.id = askId;
  const content = el("div", "share-sheet");
  card.append(ask, content);
  const cancel = el("button", "sheet-btn sheet-cancel", textOf("cancel"));
  cancel.type = "button";
  cancel.addEventListener("click", frame.dismiss);
  frame.sheet.append(card, cancel);

  /** @param {ShareLink | null} link */
  const setLink = (link) => {
    shown = { ...shown, link };
    safely("share_on_link", () => handlers.onLink(link));
  };
  /** @param {Visibility} value */
  const setVisibilityShown = (value) => {
    shown = { ...shown, visibility: value };
    safely("share_on_visibility", () => handlers.onVisibility(value));
  };

  const stopQr = () => {
    const view = qr;
    qr = null;
    if (!view) return;
    if (view.timer !== null) scheduler.clearTimeout(view.timer);
    try {
      if (view.dialog.open) view.dialog.close();
    } catch {
      // A dialog that will not close is removed all the same.
    }
    view.dialog.remove();
  };

  /** @param {string} url @param {SVGSVGElement} art */
  const showQr = (url, art) => {
    const dialog = el("dialog", "qr-back");
    dialog.setAttribute("aria-label", textOf("shareQrAlt"));
    const name = el("p", "qr-name", nameOf(shown));
    const close = el("button", "qr-close", textOf("menuClose"));
    close.type = "button";
    close.addEventListener("click", () => {
      if (closed) return;
      qrWanted = false;
      draw();
    });
    // The dialog's own Escape would close it behind the sheet's back; the sheet's key handler hides it.
    dialog.addEventListener("cancel", (event) => event.preventDefault());
    dialog.append(name, art, close);
    document.body.append(dialog);
    try {
      dialog.showModal();
    } catch (failure) {
      dialog.remove();
      qrWanted = false;
      reportError("share_sheet_failed", failure, { where: "qr" });
      return;
    }
    const view = { dialog, name, url, timer: /** @type {unknown} */ (null) };
    qr = view;
    close.focus({ preventScroll: true });
    recordEvent("meeting_link_qr_shown", { bytes: new TextEncoder().encode(url).length });
    const keepAwake = () => {
      if (qr !== view) return;
      view.timer = scheduler.setTimeout(keepAwake, QR_KEEP_AWAKE_MS);
      safely("share_on_open", handlers.onOpen);
    };
    keepAwake();
  };

  /** After each drawing: the QR dialog follows the flag and the link's address. */
  const syncQr = () => {
    const link = linkOf(shown);
    if (qr) {
      if (qrWanted && link && link.url === qr.url) {
        qr.name.textContent = nameOf(shown);
        return;
      }
      qrWanted = false;
      stopQr();
      const back = /** @type {HTMLElement | null} */ (content.querySelector(".share-qr")) ?? cancel;
      back.focus({ preventScroll: true });
      return;
    }
    if (!qrWanted) return;
    const art = link && qrFits(link.url) && canShowModal() ? qrSvg(link.url) : null;
    if (!link || !art) {
      qrWanted = false;
      return;
    }
    showQr(link.url, art);
  };

  /**
   * Runs one action at a time: the sheet shows it disabled meanwhile, and again from where the action got to.
   * @param {string} kind @param {() => Promise<unknown>} work @param {"sheet" | "past"} [where] whose line says a failure
   */
  const act = async (kind, work, where = "sheet") => {
    if (running || closed) return;
    running = true;
    failedIn = null;
    draw();
    try {
      await work();
    } catch (failure) {
      failedIn = where;
      reportError("share_failed", failure, { action: kind });
    }
    running = false;
    if (!closed) draw();
  };

  const make = () =>
    act("make", () =>
      ticketed(handlers.linkState, () => makeLink(id), (link) => {
        setLink(link);
        safely("share_on_open", handlers.onOpen);
      }),
    );

  /** @param {"summary" | "transcript"} level */
  const changeLevel = (level) =>
    act("level", async () => {
      const link = linkOf(shown);
      if (!link) return;
      try {
        await ticketed(handlers.linkState, () => setLinkLevel(id, level, "sheet", link.token), setLink);
      } catch (failure) {
        // The service no longer has this link: showing it would offer an address that leads nowhere.
        if (apiStatusOf(failure) === 404) {
          handlers.linkState.shows(null);
          setLink(null);
        }
        throw failure;
      }
    });

  /** @param {Visibility} value */
  const choose = (value) =>
    act("who", async () => {
      const company = companyRecord();
      const companyMeeting = isCompanyMeeting(shown, company);
      /** @type {Visibility} */
      const target = companyMeeting ? value : (personalFallback(company) ?? "own");
      const link = linkOf(shown);
      if (link) await ticketed(handlers.linkState, () => stopLink(id, link.opens, "sheet"), setLink);
      if (companyMeeting && shown.visibility !== target) {
        await ticketed(handlers.visState, () => setVisibility(id, target).then(() => target), setVisibilityShown);
      }
    });

  const stop = () =>
    act("stop", async () => {
      const link = linkOf(shown);
      if (link) await ticketed(handlers.linkState, () => stopLink(id, link.opens, "sheet"), setLink);
    });

  /** @returns {Promise<Visibility>} */
  const sendPrivate = async () => {
    await patchVisibility(id, "private");
    return "private";
  };
  // Not on the visibility queue: the past block never shows beside the chooser, so nothing in this sheet races it.
  const takePrivate = () => act("past", () => ticketed(handlers.visState, sendPrivate, setVisibilityShown), "past");

  /** @param {boolean} failed @returns {HTMLParagraphElement} */
  const stateLine = (failed) => {
    const line = el("p", "share-state", failed ? textOf("shareFailed") : "");
    line.setAttribute("aria-live", "polite");
    line.hidden = !failed;
    return line;
  };

  const pastBlock = () => {
    const block = el("div", "share");
    const take = el("button", "btn ghost share-pick", textOf("sharePastTake"));
    take.type = "button";
    take.addEventListener("click", () => void takePrivate());
    block.append(el("p", "share-says", textOf("sharePastSays")), take, stateLine(failedIn === "past"));
    return block;
  };

  /** @param {CompanyRecord | null} company */
  const chooser = (company) => {
    const block = el("div", "share");
    const rows = el("div", "share-who");
    const current = currentChoice(shown, company);
    for (const row of chooserRows(shown, company)) {
      const value = row.value;
      rows.append(
        choiceButton(value, textOf(row.key), value === current, () => {
          if (running || closed || value === currentChoice(shown, companyRecord())) return;
          if (value === "link") void make();
          else void choose(value);
        }),
      );
    }
    const says = fill(textOf(saysKeyOf(shown, company, current)), "{org}", company?.name ?? "");
    block.append(rows, el("p", "share-says", says));
    if (showsLevels(shown, company)) {
      const level = linkOf(shown)?.level;
      const levels = el("div", "share-level");
      /** @type {["summary" | "transcript", import("../strings/index.js").TextKey][]} */
      const choices = [
        ["summary", "shareLevelSummary"],
        ["transcript", "shareLevelFull"],
      ];
      for (const [value, key] of choices) {
        levels.append(
          choiceButton(value, textOf(key), value === level, () => {
            if (running || closed || value === linkOf(shown)?.level) return;
            void changeLevel(value);
          }),
        );
      }
      levels.append(el("p", "share-says share-level-note", textOf("shareLevelNote")));
      block.append(levels);
    }
    return block;
  };

  /** @param {ShareLink} link */
  const copyRow = (link) => {
    const row = el("div", "copy-at copy-box");
    row.append(
      ...copyValue(link.url, {
        copy: (text) => platform().textOut.copy(text),
        onCopied: () => recordEvent("meeting_link_copied"),
        onFailed: (failure) => reportError("meeting_link_copy_failed", failure),
      }),
    );
    return row;
  };

  const draw = () => {
    if (closed) return;
    try {
      const company = companyRecord();
      const link = linkOf(shown);
      /** @type {HTMLElement[]} */
      const parts = [];
      if (link) parts.push(copyRow(link));
      if (link && qrFits(link.url) && canShowModal()) {
        const show = el("button", "btn ghost share-qr");
        show.type = "button";
        show.append(icon("qr-code", 18), el("span", null, textOf("shareQr")));
        show.addEventListener("click", () => {
          if (running || closed) return;
          qrWanted = true;
          draw();
        });
        parts.push(show);
      }
      if (showsPastBlock(shown)) parts.push(pastBlock());
      else if (companyKnown()) parts.push(chooser(company));
      parts.push(stateLine(failedIn === "sheet"));
      if (link) {
        parts.push(el("p", "share-says share-opens", link.opens > 0 ? textWithCount("linkOpens", link.opens) : textOf("linkNeverOpened")));
        const end = el("button", "btn danger-ghost link-do", textOf("linkStop"));
        end.type = "button";
        end.addEventListener("click", () => void stop());
        parts.push(end);
      }
      // Focus inside the content would fall to the body when its node is replaced: it moves to the same control,
      // or, while that one is disabled by an action, once the action is over.
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && content.contains(focused)) keptFocus = controlKey(focused);
      else if (focused && focused !== document.body) keptFocus = null;
      content.replaceChildren(...parts);
      if (running) for (const button of content.querySelectorAll("button")) button.disabled = true;
      if (keptFocus) {
        const again = /** @type {HTMLButtonElement | null} */ (content.querySelector(keptFocus));
        if (!again || !again.disabled) {
          keptFocus = null;
          (again ?? cancel).focus({ preventScroll: true });
        }
      }
      syncQr();
    } catch (failure) {
      reportError("share_sheet_failed", failure);
    }
  };

  /** @param {KeyboardEvent} event */
  const onKey = (event) => {
    if (event.key !== "Escape" || !qr || closed) return;
    // The QR code goes first; the sheet's own Escape must not see this key.
    event.preventDefault();
    event.stopImmediatePropagation();
    qrWanted = false;
    draw();
  };

  const finish = () => {
    if (closed) return;
    closed = true;
    stopQr();
    unsubscribe?.();
    unsubscribe = null;
    document.removeEventListener("keydown", onKey, true);
    if (openSheet === mine) openSheet = null;
    if (opener?.isConnected) opener.focus({ preventScroll: true });
  };

  const mine = {
    id,
    /** @param {any} next */
    tell: (next) => {
      if (closed || running || frame.isClosed() || String(next?.id ?? "") !== id) return;
      const before = shown;
      shown = next;
      if (sheetChanged(before, next)) draw();
    },
    close: () => frame.close(true),
  };
  openSheet = mine;
  document.addEventListener("keydown", onKey, true);
  unsubscribe = onCompanyChange(() => {
    if (!closed && !running) draw();
  });

  recordEvent("share_sheet_opened", { link: linkOf(shown) ? 1 : 0 });
  draw();
  frame.show(cancel);
  void ensureCompany();
  return true;
}

/** @param {HTMLElement} node @returns {string | null} a selector that finds the same control after a redraw */
function controlKey(node) {
  const button = node.closest("button");
  if (!button) return null;
  if (button.dataset.value) {
    const block = button.closest(".share-level") ? ".share-level " : ".share-who ";
    return block + 'button[data-value="' + button.dataset.value + '"]';
  }
  for (const name of ["share-qr", "share-pick", "link-do", "take-out"]) if (button.classList.contains(name)) return "." + name;
  return null;
}
