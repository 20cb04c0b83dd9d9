// The settings' calendars: the connected calendars with their reconnect and removal, the connections to
// offer, and whatever a connection came back with, even one that came back while the settings were closed.
import { deleteCalendar, getCalendars } from "../api/calendar.js";
import { apiRequest } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { clear, el } from "../kit/el.js";
import {
  actionLine,
  actionRow,
  addButton,
  eraseRow,
  goButton,
  removeButton,
  sectionLoad,
  settingSection,
} from "../kit/settings-rows.js";
import { fill, textOf } from "../strings/index.js";
import { adminApprovalBox } from "./admin-box.js";
import {
  CONNECTABLE,
  calendarsPart,
  connectOptions,
  deliverCalendarOutcome,
  optionLabel,
  providerName,
  registerCalendarSection,
  runCalendarConnect,
  takeParkedOutcome,
} from "./connect.js";
import { forgetUpcoming } from "./upcoming.js";
import { recordsIn } from "../shared/records.js";
import { textOrEmpty } from "../shared/text.js";

/**
 * @typedef {import("./connect.js").Calendar} Calendar
 * @typedef {import("./connect.js").Identity} Identity
 * @typedef {import("./connect.js").CalendarOutcomeOf} CalendarOutcomeOf
 * @typedef {import("./connect.js").CalendarsPart} CalendarsPart
 * @typedef {(text: string, bad?: boolean) => void} Say
 * @typedef {{ door?: string, via?: string, scrollToSelf?: boolean }} SectionOptions
 */

/** @param {Calendar} calendar @returns {boolean} the service lost access and a new connection would mend it */
function needsReconnect(calendar) {
  return (
    /** @type {readonly unknown[]} */ (CONNECTABLE).includes(calendar.provider) && calendar.read_state === "reconnect"
  );
}

/**
 * @param {Say} say the settings' state line
 * @param {() => Promise<Identity[]>} readIdentities the identities read shared with the sign-in methods
 * @param {SectionOptions} [options] `door`: the place the settings were opened for; `via`: from where;
 *   `scrollToSelf`: the settings stand in a pane of their own, which this section may scroll to itself
 * @returns {{ node: HTMLDivElement, reload: () => Promise<void>, stop: () => void }}
 */
export function calendarsSection(say, readIdentities, { door, via, scrollToSelf = false } = {}) {
  const { node, body } = settingSection("calendar", textOf("calendars"));
  node.classList.add("calendars");
  node.hidden = true;
  const connectDoor = via === "list" ? "list" : "profile";

  /** @type {{ provider: string, adminUrl: string } | null} */
  let admin = null;
  /** @type {HTMLElement | null} */
  let adminNode = null;
  let loads = 0;
  let stopped = false;

  /** @param {CalendarOutcomeOf} outcome */
  const applyOutcome = (outcome) => {
    if ("error" in outcome) {
      say(outcome.error, true);
    } else if ("connected" in outcome) {
      say(textOf("calendarConnected") + " " + outcome.connected.account);
      forgetUpcoming();
    } else {
      const refusal = outcome.refusal;
      if (refusal.kind === "admin" && refusal.adminUrl) {
        admin = { provider: refusal.provider, adminUrl: refusal.adminUrl };
      } else {
        say(refusal.kind === "declined" ? textOf("calendarDeclined") : refusal.message, true);
      }
    }
  };

  const unregister = registerCalendarSection({
    node,
    apply: (outcome) => {
      applyOutcome(outcome);
      void load();
    },
  });
  const parked = takeParkedOutcome();
  if (parked) applyOutcome(parked);

  // The scroll waits for the first load, and gives way to anything the user does to the pane before it.
  const doc = node.ownerDocument;
  let watching = scrollToSelf && (door === "calendar" || parked !== null);
  const unwatch = () => {
    if (!watching) return;
    watching = false;
    doc.removeEventListener("wheel", unwatch, true);
    doc.removeEventListener("touchmove", unwatch, true);
    doc.removeEventListener("scroll", onScroll, true);
  };
  /** @param {Event} event */
  const onScroll = (event) => {
    const target = event.target === doc ? doc.scrollingElement : event.target;
    const top = target !== null && "scrollTop" in target ? Number(target.scrollTop) : 0;
    if (top > 0) unwatch();
  };
  if (watching) {
    doc.addEventListener("wheel", unwatch, { capture: true, passive: true });
    doc.addEventListener("touchmove", unwatch, { capture: true, passive: true });
    doc.addEventListener("scroll", onScroll, { capture: true, passive: true });
  }
  // Only the first load can find the watch still on: the scroll or the user's move ends it.
  const scrollOnce = () => {
    if (!watching) return;
    unwatch();
    node.scrollIntoView({ block: "start" });
  };

  /** @param {Calendar} calendar @returns {() => Promise<void>} */
  const removal = (calendar) => async () => {
    forgetUpcoming();
    /** @type {any} */
    let answer;
    try {
      answer = await deleteCalendar(apiRequest, textOrEmpty(calendar.id));
    } catch (failure) {
      reportError("calendar_disconnect", failure, { provider: textOrEmpty(calendar.provider) });
      throw failure;
    }
    const provider = textOrEmpty(answer?.provider) || textOrEmpty(calendar.provider);
    recordEvent("calendar_disconnected", {
      provider,
      revoked: answer?.revoked === true ? 1 : 0,
      events: typeof answer?.events === "number" ? answer.events : null,
    });
    say(textOf("calendarDisconnected") + " " + providerName(provider));
    void load();
  };

  /** @param {CalendarsPart} part @param {Calendar} calendar @returns {HTMLButtonElement} */
  const reconnectButton = (part, calendar) => {
    const button = goButton(textOf("reconnectCalendarShort"), () => {
      button.disabled = true;
      void runCalendarConnect({
        calendars: part,
        provider: textOrEmpty(calendar.provider),
        hint: textOrEmpty(calendar.account) || null,
        how: "again",
        door: connectDoor,
        onOutcome: deliverCalendarOutcome,
        onSettled: () => {
          button.disabled = false;
        },
      });
    });
    return button;
  };

  /** @param {Calendar[]} calendars @param {Identity[]} identities */
  const draw = (calendars, identities) => {
    clear(body);
    adminNode = null;
    const part = calendarsPart();
    node.hidden = part === null && calendars.length === 0;
    if (node.hidden) return;
    /** @type {HTMLElement[]} */
    const erase = [];
    for (const calendar of calendars) {
      const account = textOrEmpty(calendar.account);
      const label = providerName(calendar.provider);
      const ask = {
        label: textOf("disconnectCalendar"),
        question: fill(textOf("disconnectCalendarAsk"), "{name}", account),
        detail: textOf("disconnectCalendarDetail"),
        run: removal(calendar),
      };
      if (part !== null && needsReconnect(calendar)) {
        const hint = calendar.scope_gap === true ? textOf("calendarBoxUnticked") : null;
        body.append(actionLine({ label, value: account, hint, button: reconnectButton(part, calendar) }));
        erase.push(eraseRow({ ...ask, value: account }));
      } else {
        body.append(actionLine({ label, value: account, button: removeButton(ask) }));
      }
    }
    if (admin) {
      adminNode = adminApprovalBox(admin.provider, admin.adminUrl);
      body.append(adminNode);
    }
    if (part === null) {
      body.append(...erase);
      return;
    }
    if (calendars.length === 0) body.append(el("p", "consent-copy", textOf("calendarsHint")));
    const buttons = connectOptions(CONNECTABLE, identities, calendars).map((option) => {
      const button = addButton(
        optionLabel(option),
        () => {
          button.disabled = true;
          admin = null;
          adminNode?.remove();
          adminNode = null;
          void runCalendarConnect({
            calendars: part,
            provider: option.provider,
            hint: option.hint,
            how: option.kind === "guess" ? "guess" : "picker",
            door: connectDoor,
            onOutcome: deliverCalendarOutcome,
            onSettled: () => {
              button.disabled = false;
            },
          });
        },
        "plus",
      );
      return button;
    });
    body.append(actionRow(...buttons), ...erase);
  };

  /** The newest load wins: an answer that comes back after a later load began is dropped. */
  const load = async () => {
    const mine = ++loads;
    const marked = sectionLoad(node, "calendars");
    const part = calendarsPart();
    /** @type {Calendar[]} */
    let calendars;
    /** @type {Identity[]} */
    let identities;
    try {
      const [answer, known] = await Promise.all([
        getCalendars(apiRequest),
        part !== null ? readIdentities() : Promise.resolve([]),
      ]);
      calendars = recordsIn(answer, "calendars");
      identities = Array.isArray(known) ? known : [];
    } catch (failure) {
      if (mine !== loads || stopped) return;
      clear(body);
      adminNode = null;
      node.hidden = false;
      body.append(marked.failed(failure, () => void load()));
      scrollOnce();
      return;
    }
    if (mine !== loads || stopped) return;
    draw(calendars, identities);
    marked.ok();
    recordEvent("calendars_listed", {
      count: calendars.length,
      reconnect: calendars.filter(needsReconnect).length,
      gaps: calendars.filter((c) => c.scope_gap === true).length,
    });
    scrollOnce();
  };

  void load();

  return {
    node,
    reload: () => load(),
    stop: () => {
      stopped = true;
      unwatch();
      unregister();
    },
  };
}
