// The call offers of the main page: every 4 s it asks which applications are in a call and offers to record the
// first one it has not offered yet, in the window's bar and, for a call whose microphone is open while the window
// is not in front, on the call card. It also takes the answers that come from outside the page: the card's, a
// clicked call notice and a clicked meeting offer.
import { currentRouter, currentUser, platform } from "../app/page.js";
import { answerDueOffers, answerEventOffers, takeMeetingOffer } from "../calendar/offers.js";
import { currentCalendarMeeting } from "../calendar/upcoming.js";
import { reportError, runReportingCrashes } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { scheduler } from "../kit/scheduler.js";
import { createBridge } from "../platform/bridge.js";
import { isRecord } from "../shared/records.js";
import { textOf } from "../strings/index.js";
import { comingUpBar } from "./bar.js";
import { callCandidates, kindFits, meetingTitle, offerVerdict, pickCall, sourcesOf } from "./rules.js";
import { isMuted, offersOn, setMuted } from "./store.js";
import { offerTracker } from "./tracker.js";

/**
 * @typedef {import("./rules.js").CallSource} CallSource
 * @typedef {import("./rules.js").OfferMeeting} OfferMeeting
 * @typedef {import("./rules.js").CallNote} CallNote
 * @typedef {import("./bar.js").SizeObserverClass} SizeObserverClass
 * @typedef {"bar" | "card" | "notice"} OfferPlace
 * @typedef {{
 *   bridge: Pick<import("../platform/bridge.js").Bridge, "invoke" | "listenEvent" | "listenEarly">,
 *   platform: () => { fetchSources(): Promise<unknown>, setPendingSource(id: string | null): void,
 *                     openSettings(place: string): Promise<unknown> },
 *   router: () => { toRecord(): unknown } | null,
 *   signedIn: () => boolean,
 *   calendar: { currentCalendarMeeting(now: number): unknown, answerEventOffers(meeting: any, now: number): void,
 *               answerDueOffers(now: number): void, takeMeetingOffer(eventId: string, way?: string): unknown },
 *   report: (kind: string, failure: unknown, properties?: Record<string, unknown>) => unknown,
 *   record: (name: string, properties?: Record<string, unknown>) => unknown,
 *   scheduler: import("../kit/scheduler.js").Scheduler,
 *   parent: HTMLElement,
 *   SizeObserver?: SizeObserverClass | null,
 * }} OfferDeps
 */

/** How often the page asks which applications are in a call. */
export const POLL_MS = 4000;

/** @returns {OfferDeps} the page's own collaborators */
export function pageDeps() {
  return {
    bridge: createBridge(),
    platform: () => platform(),
    router: () => currentRouter(),
    signedIn: () => {
      try {
        return currentUser() !== null;
      } catch {
        return false;
      }
    },
    calendar: { currentCalendarMeeting, answerEventOffers, answerDueOffers, takeMeetingOffer },
    report: reportError,
    record: recordEvent,
    scheduler,
    parent: document.body,
  };
}

/** @param {unknown} answer @returns {string} what the notices' state is called in an event */
function noticeWord(answer) {
  return typeof answer === "string" && /^[a-z_]{1,24}$/.test(answer) ? answer : "none";
}

/** @param {unknown} meeting @returns {string | null} */
function onlineKind(meeting) {
  const kind = /** @type {OfferMeeting | null} */ (meeting)?.online?.kind;
  return typeof kind === "string" ? kind : null;
}

/** @param {unknown} value @returns {OfferMeeting | null} */
function asMeeting(value) {
  return isRecord(value) ? /** @type {OfferMeeting} */ (value) : null;
}

/** @type {ReturnType<typeof createLoop> | null} */
let running = null;

/**
 * Starts the page's call offers: the bar, the listeners of the outside answers, and the poll, at once and then
 * every 4 s for the life of the page. Only the first call starts anything.
 * @param {Partial<OfferDeps>} [given]
 */
export function callOfferLoop(given = {}) {
  if (running) return running;
  running = createLoop({ ...pageDeps(), ...given });
  running.begin();
  return running;
}

/**
 * The offer of this call taken, from the bar, the card or a notice.
 * @param {CallSource} source @param {OfferMeeting | null} meeting @param {OfferPlace} place
 */
export function acceptCallOffer(source, meeting, place) {
  return running ? running.acceptCallOffer(source, meeting, place) : Promise.resolve();
}

/**
 * A call's offer taken from outside the window, by its source id.
 * @param {string} id @param {OfferPlace} place
 */
export function openCallOffer(id, place) {
  return running ? running.openCallOffer(id, place) : Promise.resolve();
}

/** Forgets the running loop (tests); its timer is the test's clock's to drop. */
export function resetCallOffers() {
  running?.bar.node.remove();
  running = null;
}

/** @param {OfferDeps} deps */
function createLoop(deps) {
  const { bridge, calendar, record } = deps;
  const invoke = bridge.invoke;
  const now = () => deps.scheduler.now();
  /** Each poll takes the next number; a mute answer moves it on too, so a poll in flight cannot undo it. */
  let pollNumber = 0;
  let failureReported = false;

  const tracker = offerTracker({
    withdraw: (id) => {
      // Both are best effort: the call is over or answered, and a card that stays is closed by its own timer.
      invoke("withdraw_call_notice", { id }).catch(() => {});
      invoke("hide_call_card", { id }).catch(() => {});
    },
  });

  const bar = comingUpBar({
    parent: deps.parent,
    SizeObserver: deps.SizeObserver,
    onShown: (meeting) => {
      // The bar takes over from the calendar's own offer of the meeting going on.
      if (meeting) calendar.answerEventOffers(meeting, now());
      else calendar.answerDueOffers(now());
    },
    onGo: (source, meeting) => runReportingCrashes("call_offer_bar", () => acceptCallOffer(source, meeting, "bar")),
    onNo: (source) => {
      tracker.settle(source.id);
      bar.hide();
      record("call_offer_dismissed", { place: "bar" });
    },
  });

  /** @param {string} id */
  const hideIfShowing = (id) => {
    if (bar.showing() === id) bar.hide();
  };

  /** @returns {Promise<OfferMeeting | null>} the meeting going on now; none when the calendar cannot say */
  const meetingNow = async () => {
    try {
      return asMeeting(await calendar.currentCalendarMeeting(now()));
    } catch {
      return null;
    }
  };

  const poll = async () => {
    const mine = ++pollNumber;
    try {
      const sources = sourcesOf(await deps.platform().fetchSources());
      const on = offersOn();
      tracker.poll(on ? sources.filter((s) => s.inCall === true).map((s) => s.id) : []);
      if (!on) return bar.hide();
      const candidates = callCandidates(sources, { answered: tracker.answered, muted: isMuted });
      if (candidates.length === 0) return bar.hide();

      const unmatched = candidates.filter((c) => tracker.note(c.id) === undefined);
      if (unmatched.length > 0) {
        // One placeholder for all of them: a poll that overlaps this one leaves them be, and only this poll
        // writes their match.
        /** @type {CallNote} */
        const placeholder = { meeting: null, kind: null };
        for (const c of unmatched) tracker.jot(c.id, placeholder);
        const meeting = await meetingNow();
        const kind = onlineKind(meeting);
        for (const c of unmatched) {
          tracker.keep(c.id, placeholder, { meeting: meeting && kindFits(kind, c.name) ? meeting : null, kind });
        }
      }

      /** @type {unknown} */
      let notices = null;
      try {
        notices = await invoke("notice_status");
      } catch {
        notices = null;
      }
      const state = await invoke("offer_state");
      if (mine !== pollNumber) return;

      const recording = state?.recording === true;
      const front = state?.front === true;
      /** @type {CallSource[]} */
      const open = [];
      for (const c of candidates) {
        if (offerVerdict(c, { recording, front, told: tracker.told(c.id) }) === "recording") {
          tracker.settle(c.id);
          record("call_offer_settled", { place: "poll" });
        } else {
          open.push(c);
        }
      }
      const picked = pickCall(open);
      if (!picked) return bar.hide();
      const verdict = offerVerdict(picked, { recording, front, told: tracker.told(picked.id) });
      const meeting = tracker.note(picked.id)?.meeting ?? null;
      const how = verdict === "banner" ? "card" : "bar";
      if (!tracker.counted(picked.id)) {
        tracker.count(picked.id);
        record("call_offer_shown", { how, meeting: meeting !== null, notices: noticeWord(notices) });
      }
      bar.show(picked, meeting);
      if (verdict === "bar") return;

      tracker.tell(picked.id);
      await invoke("withdraw_call_notice", { id: picked.id });
      await invoke("show_call_card", {
        id: picked.id,
        title: meeting ? meetingTitle(meeting) : textOf("cardDetected"),
        appName: picked.name,
      });
      record("call_notice_posted", { how, notices: noticeWord(notices) });
    } catch (failure) {
      // The next poll starts afresh; one report is enough to know the offers are failing here.
      if (failureReported) return;
      failureReported = true;
      deps.report("coming_up", failure);
    }
  };

  /**
   * @param {CallSource} source @param {OfferMeeting | null} meeting @param {OfferPlace} place
   * @returns {Promise<void>}
   */
  const acceptCallOffer = async (source, meeting, place) => {
    /** @type {any} */
    let state;
    try {
      state = await invoke("offer_state");
    } catch {
      state = { front: false, recording: false };
    }
    if (state?.recording === true) {
      // Too late: something records already, and that is what the user is shown.
      tracker.settle(source.id);
      bar.hide();
      record("call_notice_late", { place });
      await deps.router()?.toRecord();
      return;
    }
    if (tracker.answered(source.id)) return;
    tracker.settle(source.id);
    const desktop = deps.platform();
    desktop.setPendingSource(source.id);
    bar.hide();
    record("call_offer_accepted", { place, meeting: meeting !== null });
    try {
      if (meeting && typeof meeting.id === "string") {
        calendar.answerEventOffers(meeting, now());
        await calendar.takeMeetingOffer(meeting.id, "call");
      } else {
        await deps.router()?.toRecord();
      }
    } finally {
      // The Record screen took the source when it started; a start that never came must not take it later.
      desktop.setPendingSource(null);
    }
  };

  /** @param {string} id @param {OfferPlace} place @returns {Promise<void>} */
  const openCallOffer = async (id, place) => {
    if (!deps.signedIn()) return;
    if (!offersOn()) {
      tracker.settle(id);
      record("call_notice_off", { place });
      return;
    }
    /** @type {CallSource[]} */
    let sources;
    try {
      sources = sourcesOf(await deps.platform().fetchSources());
    } catch {
      sources = [];
    }
    const source = sources.find((s) => s.id === id && s.inCall === true);
    if (!source) {
      record("call_notice_stale", { place });
      return;
    }
    let meeting = await meetingNow();
    if (meeting && !kindFits(onlineKind(meeting), source.name)) meeting = null;
    await acceptCallOffer(source, meeting, place);
  };

  /** @param {unknown} payload the card's answer: {id, action, app} */
  const onCard = (payload) => {
    if (!deps.signedIn()) return;
    const answer = /** @type {{ id?: unknown, action?: unknown, app?: unknown } | null} */ (payload);
    const id = typeof answer?.id === "string" ? answer.id : null;
    if (id === null) return;
    switch (answer?.action) {
      case "record":
        return runReportingCrashes("call_offer_card", () => openCallOffer(id, "card"));
      case "open":
        record("call_offer_opened", { place: "card" });
        return;
      case "expire":
        record("call_offer_expired", { place: "card" });
        return;
      case "settings":
        runReportingCrashes("call_offer_settings", () => deps.platform().openSettings("card"));
        return;
      case "mute": {
        const held = typeof answer?.app === "string" && setMuted(id, answer.app, true);
        pollNumber++;
        tracker.settle(id);
        hideIfShowing(id);
        record("call_offer_muted", { place: "card", held });
        if (!held) deps.report("coming_up", new Error("the mute list would not hold"));
        return;
      }
      case "dismiss":
        tracker.settle(id);
        hideIfShowing(id);
        record("call_offer_dismissed", { place: "card" });
        return;
      default:
        return;
    }
  };

  /** @param {unknown} id a clicked call notice's source id */
  const onNotify = (id) => {
    if (typeof id === "string") runReportingCrashes("call_offer_notice", () => openCallOffer(id, "notice"));
  };

  /** @param {unknown} eventId a clicked meeting offer's calendar event id */
  const onOffer = (eventId) => {
    if (!deps.signedIn() || typeof eventId !== "string") return;
    const showing = bar.showing();
    if (showing !== null) tracker.settle(showing);
    bar.hide();
    runReportingCrashes("meeting_offer_notice", () => calendar.takeMeetingOffer(eventId));
  };

  const tick = () => {
    void poll();
    deps.scheduler.setTimeout(tick, POLL_MS);
  };

  return {
    bar,
    tracker,
    poll,
    acceptCallOffer,
    openCallOffer,
    onCard,
    onNotify,
    onOffer,
    begin() {
      // Outside the shell the bridge refuses to listen; the poll then fails once, reported, and nothing else.
      bridge.listenEvent("ulvo://card", (event) => onCard(event?.payload)).catch(() => {});
      bridge.listenEarly("ulvo://notify", onNotify).catch(() => {});
      bridge.listenEarly("ulvo://offer", onOffer).catch(() => {});
      tick();
    },
  };
}
