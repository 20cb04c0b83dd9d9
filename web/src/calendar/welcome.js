// The screen after every sign-in that offers to connect a calendar before the meetings list. A user who has one
// already, or whose service is slow to say, goes straight on: the offer must never stand in the way.
import { readIdentities } from "../account/identities.js";
import { getCalendars } from "../api/calendar.js";
import { apiRequest, signedInUserId } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { el } from "../kit/el.js";
import { productMark } from "../kit/glyphs.js";
import { scheduler } from "../kit/scheduler.js";
import { addButton, goButton } from "../kit/settings-rows.js";
import { textOf } from "../strings/index.js";
import { adminApprovalBox } from "./admin-box.js";
import {
  CONNECTABLE,
  calendarsPart,
  calendarSectionShowing,
  connectOptions,
  deliverCalendarOutcome,
  optionLabel,
  runCalendarConnect,
} from "./connect.js";
import { forgetUpcoming } from "./upcoming.js";
import { recordsIn } from "../shared/records.js";

/**
 * @typedef {import("./connect.js").CalendarOutcomeOf} CalendarOutcomeOf
 * @typedef {import("./connect.js").CalendarsPart} CalendarsPart
 * @typedef {import("./connect.js").ConnectOption} ConnectOption
 */

/** How long the welcome waits for the calendars and identities before it lets the user through. */
export const WELCOME_WAIT_MS = 6000;

/**
 * @param {() => void} continuation called once, when the screen is done (the router goes on to the list)
 * @returns {{ name: "calendar-welcome", node: HTMLElement, stop: () => void }}
 */
export function calendarWelcome(continuation) {
  const node = el("section", "screen welcome");
  node.dataset.screen = "calendar-welcome";
  const mark = productMark();
  mark.setAttribute("role", "img");
  mark.setAttribute("aria-label", textOf("appName"));
  const title = el("h1", "title-lg", textOf("calendarWelcomeTitle"));
  const why = el("p", "welcome-why consent-copy", textOf("calendarsHint"));
  const group = el("div", "set-group");
  const state = el("p", "state");
  state.setAttribute("role", "status");
  const later = el("button", "link-btn", textOf("calendarLater"));
  later.type = "button";
  for (const part of [title, why, group, state, later]) part.hidden = true;
  node.append(mark, title, why, group, state, later);

  let left = false;
  /** @type {unknown} */
  let timer = null;
  /** @type {HTMLButtonElement[]} */
  let buttons = [];

  /** @param {string} why what let the user through, for the event */
  const leave = (why) => {
    if (left) return;
    left = true;
    queueMicrotask(() => {
      if (!node.isConnected || signedInUserId() === null) return;
      recordEvent(why === "later" ? "calendar_welcome_skipped" : "calendar_welcome_passed", { why });
      continuation();
    });
  };
  later.addEventListener("click", () => leave("later"));

  const endWait = () => {
    if (timer !== null) scheduler.clearTimeout(timer);
    timer = null;
  };

  /** @param {string} text @param {boolean} bad */
  const showState = (text, bad) => {
    state.className = bad ? "state bad" : "state";
    state.textContent = text;
    state.hidden = false;
  };
  const hideState = () => {
    state.hidden = true;
  };
  /** @param {boolean} on */
  const enable = (on) => {
    for (const button of buttons) button.disabled = !on;
  };

  /** @param {CalendarOutcomeOf} outcome */
  const onOutcome = (outcome) => {
    if ("connected" in outcome) {
      forgetUpcoming();
      leave("connected");
      return;
    }
    // The user went on meanwhile: the settings' calendars show it, now or the next time they open.
    if (left || !node.isConnected || calendarSectionShowing()) {
      deliverCalendarOutcome(outcome);
      return;
    }
    if ("error" in outcome) {
      showState(outcome.error, true);
      return;
    }
    const refusal = outcome.refusal;
    if (refusal.kind === "admin" && refusal.adminUrl) {
      group.replaceChildren(adminApprovalBox(refusal.provider, refusal.adminUrl));
      buttons = [];
      hideState();
      return;
    }
    showState(refusal.kind === "declined" ? textOf("calendarDeclined") : refusal.message, true);
  };

  /** @param {CalendarsPart} part @param {unknown[]} identities */
  const offer = (part, identities) => {
    const options = connectOptions(CONNECTABLE, /** @type {any[]} */ (identities), []);
    const guessed = new Set(options.filter((o) => o.kind === "guess").map((o) => o.provider));
    const ordered = [
      ...options.filter((o) => guessed.has(o.provider)),
      ...options.filter((o) => !guessed.has(o.provider)),
    ];
    /** @param {ConnectOption} option */
    const press = (option) => {
      enable(false);
      hideState();
      void runCalendarConnect({
        calendars: part,
        provider: option.provider,
        hint: option.hint,
        how: option.kind === "guess" ? "guess" : "picker",
        door: "welcome",
        onOutcome,
        onSettled: () => enable(true),
      });
    };
    buttons = ordered.map((option) =>
      option.kind === "guess"
        ? goButton(optionLabel(option), () => press(option))
        : addButton(optionLabel(option), () => press(option)),
    );
    group.replaceChildren(...buttons);
    for (const part of [title, why, group, later]) part.hidden = false;
    recordEvent("calendar_welcome_shown", { options: ordered.length, guesses: guessed.size });
  };

  const start = () => {
    const part = calendarsPart();
    if (part === null) {
      leave("no_calendars");
      return;
    }
    let settled = false;
    /** @type {Promise<[unknown, unknown[]]>} */
    let both;
    try {
      both = Promise.all([getCalendars(apiRequest), readIdentities()]);
    } catch (failure) {
      both = Promise.reject(failure);
    }
    timer = scheduler.setTimeout(() => {
      timer = null;
      if (settled) return;
      settled = true;
      leave("slow");
    }, WELCOME_WAIT_MS);
    both.then(
      ([answer, identities]) => {
        if (settled) return;
        settled = true;
        endWait();
        if (left || !node.isConnected || calendarSectionShowing()) return;
        if (recordsIn(answer, "calendars").length > 0) {
          leave("connected_before");
          return;
        }
        offer(part, identities);
      },
      (failure) => {
        if (settled) return;
        settled = true;
        endWait();
        reportError("calendar_welcome", failure);
        leave("failed");
      },
    );
  };
  start();

  return {
    name: "calendar-welcome",
    node,
    stop: () => {
      endWait();
    },
  };
}
