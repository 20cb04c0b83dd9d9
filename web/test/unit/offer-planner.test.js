import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { ApiError } from "../../src/api/request.js";
import { keepPlatform } from "../../src/app/page.js";
import {
  clearMeetingOffers,
  noteTakenOffer,
  readOfferMarks,
  reportOfferState,
  resetOffers,
  setOfferFailureReporter,
  settleOffersAtStart,
  takeMeetingOffer,
  withdrawOffers,
} from "../../src/calendar/offers.js";
import { offerPass, planMeetingOffers, resetPlanner, startOfferPlanner, useTimeZone } from "../../src/calendar/planner.js";
import { resetReminderSettings, saveReminderSettings } from "../../src/calendar/reminders.js";
import { resetUpcoming } from "../../src/calendar/upcoming.js";
import { scheduler } from "../../src/kit/scheduler.js";
import { createDesktopPlatform } from "../../src/platform/desktop.js";
import { useHost } from "../../src/shared/host.js";
import { pageBed } from "../fakes/bed.js";
import { fakeBridge, settle } from "../fakes/bridge.js";
import { held, installFakePage } from "../fakes/page.js";
import { MemoryStorage } from "../fakes/storage.js";

const MIN = 60_000;
/** 10:50 in Sofia. */
const NOW = Date.UTC(2026, 2, 30, 7, 50, 0);
const GET = "GET /v1/calendar/upcoming";
const POST = "POST /v1/calendar/scheduled";
const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36";
const CARD = Object.freeze({ how: "card", leadMin: 5, who: "others" });

/** @param {number} ms @returns {string} */
const iso = (ms) => new Date(ms).toISOString();

/**
 * An upcoming event starting `inMin` minutes from NOW.
 * @param {string} id @param {number} inMin @param {Record<string, unknown>} [more]
 */
function meeting(id, inMin, more = {}) {
  const startsAt = NOW + inMin * MIN;
  return { id, accountId: "acc-1", title: "Meeting " + id, startsAt: iso(startsAt), endsAt: iso(startsAt + 30 * MIN), ...more };
}

/** @param {number} inMin @param {Record<string, unknown>} [more] the stored mark of such a meeting */
function markAt(inMin, more = {}) {
  const startsAt = NOW + inMin * MIN;
  return { startsAt, endsAt: startsAt + 30 * MIN, ...more };
}

describe("planning the offers", () => {
  /** @param {ReturnType<typeof planMeetingOffers>} plan */
  const shape = (plan) => ({
    offers: plan.offers.map((o) => o.eventId + ":" + o.how),
    missed: plan.missed.map((e) => e.id),
    counts: plan.counts,
  });
  const none = { allDay: 0, declined: 0, solo: 0 };

  /**
   * @type {{ name: string, events: any[], marks?: Record<string, any>, settings?: any,
   *          offers: string[], missed?: string[], counts?: typeof none }[]}
   */
  const CASES = [
    {
      name: "six meetings ahead keep the five earliest offer times, ties in the answer's order",
      events: [meeting("f", 90), meeting("a", 20), meeting("e", 80), meeting("b", 40), meeting("c", 40), meeting("d", 60)],
      offers: ["a:card", "b:card", "c:card", "d:card", "e:card"],
    },
    {
      name: "a meeting alone is skipped and counted under 'others'",
      events: [meeting("solo", 30, { solo: true }), meeting("team", 30, { solo: false })],
      offers: ["team:card"],
      counts: { ...none, solo: 1 },
    },
    {
      name: "a meeting alone is offered under 'all'",
      events: [meeting("solo", 30, { solo: true })],
      settings: { ...CARD, who: "all" },
      offers: ["solo:card"],
    },
    {
      name: "declined and all-day meetings are skipped and counted, even when also alone",
      events: [meeting("no", 30, { mine: "declined" }), meeting("day", 30, { allDay: true, solo: true }), meeting("yes", 30, { mine: "accepted" })],
      offers: ["yes:card"],
      counts: { allDay: 1, declined: 1, solo: 0 },
    },
    {
      name: "a notice needs its offer time ahead: exactly now is missed",
      events: [meeting("soon", 3), meeting("edge", 5), meeting("later", 6)],
      offers: ["later:card"],
      missed: ["soon", "edge"],
    },
    {
      name: "an alarm is planned while the start is ahead, even inside the lead",
      events: [meeting("soon", 3), meeting("starting", 0), meeting("begun", -1)],
      settings: { ...CARD, how: "alarm" },
      offers: ["soon:alarm"],
      missed: ["starting", "begun"],
    },
    {
      name: "an answered meeting is neither offered nor missed",
      events: [meeting("done", 30), meeting("past", -2)],
      marks: { done: markAt(30, { answeredAt: NOW - MIN }), past: markAt(-2, { answeredAt: NOW - MIN }) },
      offers: [],
    },
    {
      name: "a passed offer time is missed, unless the offer was armed",
      events: [meeting("bare", 2), meeting("armed", 2)],
      marks: { bare: markAt(2), armed: markAt(2, { offeredAt: NOW - 30 * MIN }) },
      offers: [],
      missed: ["bare"],
    },
    {
      name: "'off' plans nothing and counts nothing",
      events: [meeting("a", 30), meeting("b", -2), meeting("day", 30, { allDay: true })],
      settings: { ...CARD, how: "off" },
      offers: [],
    },
    {
      name: "a time that does not parse, or a meeting without an id, is skipped",
      events: [
        meeting("x", 30, { startsAt: "soon" }),
        meeting("y", 30, { endsAt: undefined }),
        meeting("z", 30, { startsAt: NOW + 30 * MIN }),
        meeting("", 30),
        meeting("ok", 30),
      ],
      offers: ["ok:card"],
    },
  ];
  for (const c of CASES) {
    it(c.name, () => {
      const plan = planMeetingOffers(c.events, NOW, c.marks ?? {}, c.settings ?? CARD);
      assert.deepEqual(shape(plan), { offers: c.offers, missed: c.missed ?? [], counts: c.counts ?? none });
    });
  }

  it("an offer's texts and times: the trimmed title, local 24-hour times on both sides of the clock change", () => {
    const events = [
      { id: "before", accountId: "a", title: "  Budget review ", startsAt: "2026-03-28T13:05:00Z", endsAt: "2026-03-28T14:00:00Z" },
      { id: "across", accountId: "a", title: "   ", startsAt: "2026-03-29T00:30:00Z", endsAt: "2026-03-29T01:30:00Z" },
      { id: "after", accountId: "a", startsAt: "2026-03-29T21:00:00Z", endsAt: "2026-03-29T22:15:00Z" },
    ];
    const now = Date.UTC(2026, 2, 28, 6, 0, 0);
    const plan = planMeetingOffers(events, now, {}, { ...CARD, leadMin: 1 });
    assert.deepEqual(
      plan.offers.map((o) => [o.eventId, o.title, o.subtitle, o.body]),
      [
        ["before", "Budget review", "15:05 \u2013 16:00", "Tap to record it."],
        ["across", "Meeting", "02:30 \u2013 04:30", "Tap to record it."],
        ["after", "Meeting", "00:00 \u2013 01:15", "Tap to record it."],
      ],
    );
    const first = plan.offers[0];
    assert.deepEqual([first.at, first.startsAt, first.endsAt], [Date.UTC(2026, 2, 28, 13, 4), Date.UTC(2026, 2, 28, 13, 5), Date.UTC(2026, 2, 28, 14, 0)]);
  });
});

/** The signed-in user; a test changes who it is by changing its id. */
const user = { id: "u-ana" };
/** @type {ReturnType<typeof installFakePage>} */
let page;
/** @type {ReturnType<typeof fakeBridge>} */
let shell;
/** @type {MemoryStorage} */
let store;
let zone = "Europe/Sofia";
/** @type {any} the service's next upcoming answer */
let upcoming;
/** @type {(() => void)[]} */
let restores = [];

const bed = pageBed({ start: NOW });
beforeEach(() => {
  store = new MemoryStorage();
  restores.push(useHost({ storage: () => store }));
  resetReminderSettings();
  resetOffers();
  resetPlanner();
  resetUpcoming();
  zone = "Europe/Sofia";
  restores.push(useTimeZone(() => zone));
  user.id = "u-ana";
  page = installFakePage({ user });
  upcoming = { events: [], answered: [], unread: [], connected: 1 };
  page.service.on(GET, () => upcoming);
  page.service.on(POST, () => ({}));
  shell = fakeBridge();
  shell.answer("schedule_meeting_offers", () => []);
  shell.answer("notice_status", () => ({ canPrompt: false, canAlert: false, canBreakFocus: false, status: "unsupported" }));
  keepPlatform(
    createDesktopPlatform({
      bridge: shell.bridge,
      storage: () => store,
      ua: LINUX,
      settings: { apiBase: "http://127.0.0.1:9", build: "test" },
      session: { tokenOrNull: () => "tok-ana", saveSession: () => ({ adopted: 0 }) },
      language: () => "en",
      scheduler,
      report: () => {},
      record: () => {},
      router: () => null,
    }),
  );
});
afterEach(() => {
  resetPlanner();
  resetOffers();
  for (const restore of restores.splice(0).reverse()) restore();
});

const gets = () => page.service.count(GET);
const posted = () => page.service.calls.filter((c) => c.method + " " + c.path === POST).map((c) => JSON.parse(String(c.body)));
const withdrawn = () => shell.invoked("withdraw_meeting_offers").map((c) => c.args.eventIds);
const plannerReports = () => bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] nudge_refresh:"));
/** @param {Record<string, unknown>} marks */
const seedMarks = (marks) => store.setItem("ulvo.offers", JSON.stringify(marks));
/** @param {number} ms moves the clock on and lets the passes its timers started finish */
async function advance(ms) {
  bed.time.clock.advance(ms);
  await settle();
}

describe("a pass", () => {
  it("hands the platform each offer with its time from now in seconds, fractions kept", async () => {
    upcoming.events = [meeting("e-late", 0, { startsAt: iso(NOW + 65 * MIN + 250), endsAt: iso(NOW + 95 * MIN), title: " Sync " })];
    await offerPass("open");
    assert.deepEqual(shell.invoked("schedule_meeting_offers").map((c) => c.args), [
      { offers: [{ eventId: "e-late", title: "Sync", subtitle: "11:55 \u2013 12:25", body: "Tap to record it.", after: 3600.25 }] },
    ]);
  });

  /** @type {{ name: string, reminder: any, planned: boolean }[]} */
  const SETTINGS = [
    { name: "with notices", reminder: CARD, planned: true },
    { name: "with reminders off", reminder: { ...CARD, how: "off" }, planned: false },
  ];
  for (const c of SETTINGS) {
    it(`marks missed and service-answered meetings and posts only the answered ones, ${c.name}`, async () => {
      store.setItem("ulvo.reminder", JSON.stringify(c.reminder));
      upcoming.events = [meeting("e-started", -5), meeting("e-ahead", 70), meeting("e-elsewhere", 130)];
      upcoming.answered = ["e-elsewhere", "e-unknown"];
      await offerPass("open");

      assert.deepEqual(readOfferMarks(), {
        "e-elsewhere": markAt(130, { answeredAt: NOW }),
        ...(c.planned ? { "e-started": markAt(-5), "e-ahead": markAt(70) } : {}),
      });
      assert.deepEqual(withdrawn(), [["e-elsewhere"]]);
      assert.deepEqual(posted(), [{ cards: [], answered: ["e-elsewhere"] }]);
      const scheduled = shell.invoked("schedule_meeting_offers").map((call) => call.args.offers.map((/** @type {any} */ o) => o.eventId));
      assert.deepEqual(scheduled, [c.planned ? ["e-ahead"] : []]);
      assert.equal(shell.invoked("notice_status").length, c.planned ? 0 : 1, "the notice status is asked only with nothing planned");
      assert.equal(bed.time.clock.pending(), 0, "a good pass leaves no retry behind");
    });
  }

  it("prunes marks a day after their meeting ended, and marks without an end", async () => {
    const ended = (/** @type {number} */ agoMs) => ({ startsAt: NOW - agoMs - 30 * MIN, endsAt: NOW - agoMs, answeredAt: NOW - agoMs });
    seedMarks({ day: ended(86_400_000), almost: ended(86_399_999), open: { startsAt: NOW }, odd: { endsAt: "tomorrow" } });
    await offerPass("open");
    assert.deepEqual(Object.keys(readOfferMarks()), ["almost"]);
  });

  it("two 'open' passes within 10 min make one read; a settings change, and 10 min later, run anyway", async () => {
    startOfferPlanner({ toRecord: () => undefined });
    page.service.on("PUT /v1/me/reminder", () => ({ reminder: { how: "card", leadMin: 1, who: "all" } }));
    await offerPass("open");
    await advance(10 * MIN - 1);
    await offerPass("open");
    assert.equal(gets(), 1);

    await saveReminderSettings({ how: "card", leadMin: 1, who: "all" });
    await settle();
    assert.equal(gets(), 2, "the settings' change ran a pass");
    await advance(10 * MIN - 1);
    await offerPass("open");
    assert.equal(gets(), 2, "the gate counts from the last pass, forced or not");
    await advance(1);
    await offerPass("open");
    assert.equal(gets(), 3);
  });

  /** @type {{ name: string, change: () => void }[]} */
  const GATE = [
    { name: "another user", change: () => (user.id = "u-boris") },
    { name: "another time zone", change: () => (zone = "Europe/London") },
  ];
  for (const c of GATE) {
    it(`${c.name} opens the gate within 10 min`, async () => {
      await offerPass("open");
      await advance(MIN);
      c.change();
      await offerPass("open");
      assert.equal(gets(), 2);
    });
  }

  /** @type {{ name: string, marks: Record<string, unknown>, answer: any, backsOff: boolean }[]} */
  const TROUBLES = [
    { name: "a blind answer", marks: {}, answer: { events: [meeting("e1", 70)], unread: [{ reason: "failed", provider: "google" }] }, backsOff: true },
    {
      name: "a partial answer missing an armed offer",
      marks: { gone: markAt(60, { offeredAt: NOW - MIN }) },
      answer: { events: [meeting("e1", 70)], unread: [{ reason: "partial", provider: "microsoft" }] },
      backsOff: true,
    },
    {
      name: "a partial answer that lists every armed offer",
      marks: { e1: markAt(70, { offeredAt: NOW - MIN }), soon: markAt(4, { offeredAt: NOW - MIN }) },
      answer: { events: [meeting("e1", 70)], unread: [{ reason: "partial", provider: "microsoft" }] },
      backsOff: false,
    },
  ];
  for (const c of TROUBLES) {
    it(`${c.name} ${c.backsOff ? "backs off 1, 2, 4, 8, 10 and 10 min without a report" : "plans as usual"}`, async () => {
      seedMarks(c.marks);
      upcoming = c.answer;
      await offerPass("open");
      assert.equal(shell.invoked("schedule_meeting_offers").length, c.backsOff ? 0 : 1);
      if (!c.backsOff) {
        assert.equal(bed.time.clock.pending(), 0);
        return;
      }
      for (const [i, minutes] of [1, 2, 4, 8, 10, 10].entries()) {
        await advance(minutes * MIN - 1);
        assert.equal(gets(), i + 1, `no retry before ${minutes} min`);
        await advance(1);
        assert.equal(gets(), i + 2, `the retry after ${minutes} min`);
      }
      assert.deepEqual(posted(), []);
      assert.deepEqual(plannerReports(), []);
      assert.deepEqual(readOfferMarks(), c.marks, "the marks are left as they were");
    });
  }

  it("a failing read is reported and backs off, and the list opened a minute later may try again", async () => {
    page.service.on(GET, () => {
      throw new ApiError("calendar service unavailable", 500);
    });
    await offerPass("open");
    assert.equal(plannerReports().length, 1);
    assert.match(plannerReports()[0].text, /calendar service unavailable/);
    await advance(MIN - 1);
    assert.equal(gets(), 1);
    await offerPass("open");
    assert.equal(gets(), 1, "within the minute the gate still holds");
    await advance(1);
    assert.equal(gets(), 2, "the retry");
    assert.equal(plannerReports().length, 2);
    await advance(MIN);
    await offerPass("open");
    assert.equal(gets(), 3, "a minute after a failure an unforced pass runs");
    assert.deepEqual(posted(), []);
  });

  it("a user change while the platform schedules withdraws the planned offers and retries in 1 min", async () => {
    upcoming.events = [meeting("e1", 70), meeting("e2", 80)];
    shell.script("schedule_meeting_offers", { hold: true });
    const pass = offerPass("open");
    await settle();
    user.id = "u-boris";
    shell.release("schedule_meeting_offers", { resolve: ["e1"] });
    await pass;
    assert.deepEqual(withdrawn(), [["e1", "e2"]]);
    assert.deepEqual(readOfferMarks(), {}, "nothing of the old user's plan is kept");
    assert.deepEqual(posted(), []);
    await advance(MIN - 1);
    assert.equal(gets(), 1);
    await advance(1);
    assert.equal(gets(), 2);
    assert.deepEqual(Object.keys(readOfferMarks()), ["e1", "e2"], "the retry planned for the new user");
  });

  /** @type {{ name: string, hold: (pass: () => Promise<void>) => Promise<void>, scheduled: number }[]} */
  const ZONES = [
    {
      name: "during the read",
      scheduled: 0,
      hold: async (pass) => {
        const answer = held();
        page.service.on(GET, () => answer.promise);
        const running = pass();
        zone = "Europe/London";
        answer.resolve(upcoming);
        await running;
        page.service.on(GET, () => upcoming);
      },
    },
    {
      name: "while the platform schedules",
      scheduled: 1,
      hold: async (pass) => {
        shell.script("schedule_meeting_offers", { hold: true });
        const running = pass();
        await settle();
        zone = "Europe/London";
        shell.release("schedule_meeting_offers", { resolve: [] });
        await running;
      },
    },
  ];
  for (const c of ZONES) {
    it(`a time-zone change ${c.name} drops the pass, resets the gate and retries in 1 min`, async () => {
      upcoming.events = [meeting("e1", 70)];
      await c.hold(() => offerPass("open"));
      assert.equal(shell.invoked("schedule_meeting_offers").length, c.scheduled);
      assert.deepEqual(readOfferMarks(), {});
      assert.deepEqual(posted(), []);
      await advance(MIN - 1);
      assert.equal(gets(), 1);
      await advance(1);
      assert.equal(gets(), 2);
      assert.deepEqual(Object.keys(readOfferMarks()), ["e1"]);
      await offerPass("open");
      assert.equal(gets(), 2, "the retry's pass set the gate again");
    });
  }

  it("a meeting that moved loses its 'ignored'; an armed offer that ran out gets it", async () => {
    seedMarks({
      moved: { startsAt: NOW - 3 * 60 * MIN, endsAt: NOW - 150 * MIN, offeredAt: NOW - 190 * MIN, ignored: 1 },
      over: markAt(-60, { offeredAt: NOW - 70 * MIN }),
      answered: markAt(-60, { offeredAt: NOW - 70 * MIN, answeredAt: NOW - 55 * MIN }),
    });
    upcoming.events = [meeting("moved", 70)];
    await offerPass("open");
    assert.deepEqual(readOfferMarks(), {
      moved: markAt(70, { offeredAt: NOW - 190 * MIN }),
      over: markAt(-60, { offeredAt: NOW - 70 * MIN, ignored: 1 }),
      answered: markAt(-60, { offeredAt: NOW - 70 * MIN, answeredAt: NOW - 55 * MIN }),
    });
    assert.deepEqual(posted(), [{ cards: [{ eventId: "moved", at: iso(NOW + 65 * MIN) }], answered: [] }]);
  });
});

describe("the offer store", () => {
  /** @type {{ name: string, stored: string | null, failRead?: boolean }[]} */
  const UNREADABLE = [
    { name: "an array", stored: "[1,2]" },
    { name: "text that is not JSON", stored: "{marks" },
    { name: "null", stored: "null" },
    { name: "storage that throws", stored: "{}", failRead: true },
  ];
  for (const c of UNREADABLE) {
    it(`reads ${c.name} as no marks`, () => {
      store = new MemoryStorage(c.stored === null ? {} : { "ulvo.offers": c.stored }, { failRead: c.failRead });
      assert.deepEqual(readOfferMarks(), {});
    });
  }

  /** @type {{ way: string | undefined, how: string }[]} */
  const WAYS = [
    { way: undefined, how: "card" },
    { way: "alarm", how: "alarm" },
    { way: "live", how: "live" },
    { way: "call", how: "card" },
  ];
  for (const c of WAYS) {
    it(`taking a marked offer (way ${c.way ?? "default"}) answers its mark and opens the Record screen`, async () => {
      let opened = 0;
      startOfferPlanner({ toRecord: () => Promise.resolve(`record ${++opened}`) });
      seedMarks({ e1: markAt(3, { offeredAt: NOW - 10 * MIN }), e2: markAt(90) });
      await advance(20_000);
      assert.equal(await takeMeetingOffer("e1", /** @type {any} */ (c.way)), "record 1");
      await settle();
      assert.deepEqual(readOfferMarks().e1, markAt(3, { offeredAt: NOW - 10 * MIN, answeredAt: NOW + 20_000 }));
      assert.deepEqual(withdrawn(), [], "a marked offer is not withdrawn here");
      assert.deepEqual(posted(), [{ cards: [], answered: ["e1"] }]);
      assert.deepEqual(settleOffersAtStart(), { offer: "taken", how: c.how });
    });
  }

  it("taking an offer without a mark withdraws it and keeps it taken until a pass marks it answered", async () => {
    await takeMeetingOffer("e9");
    await settle();
    assert.deepEqual(withdrawn(), [["e9"]]);
    assert.deepEqual(readOfferMarks(), {});
    assert.deepEqual(posted(), [{ cards: [], answered: ["e9"] }]);
    await reportOfferState(NOW);
    assert.deepEqual(posted().at(-1), { cards: [], answered: ["e9"] }, "still reported as answered");

    upcoming.events = [meeting("e9", 1)];
    await offerPass("open");
    assert.deepEqual(readOfferMarks(), { e9: markAt(1, { answeredAt: NOW }) });
    bed.time.clock.advance(31 * MIN + 1);
    const before = posted().length;
    await reportOfferState(scheduler.now());
    assert.equal(posted().length, before, "once its meeting ended and it left the taken set, nothing is left to tell");
  });

  it("a recording's start reports a row taken 2 min 59 s before as 'list', and one 3 min before as 'none'", async () => {
    noteTakenOffer("e1", "list", "card");
    await advance(179_000);
    assert.deepEqual(settleOffersAtStart(), { offer: "list", how: "card" });
    assert.deepEqual(settleOffersAtStart(), { offer: "none", how: "card" }, "a taken offer counts once");
    noteTakenOffer("e1", "list", "card");
    await advance(180_000);
    assert.deepEqual(settleOffersAtStart(), { offer: "none", how: "card" });
  });

  it("a recording's start with an armed offer under way is 'ignored', and answers the meetings due within 15 min", async () => {
    seedMarks({
      later: markAt(15, { offeredAt: NOW - 60 * MIN }),
      under: markAt(4, { offeredAt: NOW - 60 * MIN, how: "alarm" }),
      beyond: markAt(15 + 1 / MIN),
      ended: markAt(-30),
    });
    assert.deepEqual(settleOffersAtStart(), { offer: "ignored", how: "alarm" });
    await settle();
    const marks = readOfferMarks();
    assert.deepEqual(
      Object.keys(marks).filter((id) => marks[id].answeredAt === NOW),
      ["later", "under", "ended"],
      "due from 15 min before the start to the end, both included",
    );
    assert.deepEqual(withdrawn(), [["later", "under", "ended"]]);
    assert.deepEqual(posted(), [{ cards: [], answered: ["later", "under"] }]);
  });

  it("clearing withdraws every stored offer, forgets the taken ones and removes the store", async () => {
    await takeMeetingOffer("e9");
    seedMarks({ e1: markAt(30, { offeredAt: NOW }), e2: markAt(-5) });
    const withdrawals = withdrawn().length;
    clearMeetingOffers();
    await settle();
    assert.deepEqual(withdrawn().slice(withdrawals), [["e1", "e2"]]);
    assert.equal(store.getItem("ulvo.offers"), null);
    const posts = posted().length;
    await reportOfferState(NOW);
    assert.equal(posted().length, posts, "the taken offer is forgotten too");

    clearMeetingOffers();
    await settle();
    assert.equal(withdrawn().length, withdrawals + 1, "with nothing stored nothing is withdrawn");
  });

  it("a failing withdrawal is reported once, with the number of offers", async () => {
    /** @type {[unknown, number][]} */
    const reported = [];
    setOfferFailureReporter((failure, count) => reported.push([failure, count]));
    shell.script("withdraw_meeting_offers", { reject: "the offers could not be withdrawn" });
    await withdrawOffers(["a", "b", "c"]);
    assert.equal(reported.length, 1);
    assert.equal(reported[0][1], 3);
    assert.match(String(/** @type {any} */ (reported[0][0])?.message ?? reported[0][0]), /could not be withdrawn/);
  });
});
