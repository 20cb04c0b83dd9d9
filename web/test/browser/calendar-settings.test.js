// The calendars and the meeting reminders in the settings, in Chromium against the real test host and the fake
// service: the lines of connected calendars beside the connect buttons (in the overlay of a wide window and on
// a screen of its own in a narrow one), removing a calendar through the confirmation, reconnecting one through
// the consent page in a second tab, a failed load and its retry, and the reminder rows stepping through the
// service's answers.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { account, screenShown, skip, spineRun } from "./support/app.js";
import {
  EN, HOSTILE, assertNothingOpenedButMail, calendarsSectionAt, calendarsShown, diagKinds, flowArgs, openSettings,
  openSettingsPlace, routeCalls, settingsState, sheetFacts, visit, waitOpened,
} from "./support/calendar.js";

const ANN = { id: "u-ann", name: "Ann Example", email: "ann@example.com" };
const TOKEN = "tok-ann";
const SESSION = { "ulvo.session": JSON.stringify({ token: TOKEN, user: ANN }) };

// Google lost access (and was never given the calendar box); the Outlook account's name is markup and a
// replacement pattern, which must reach the line and the confirmation as written.
const CALENDARS = [
  { id: "c1", provider: "google", account: "ann@example.com", read_state: "reconnect", scope_gap: true },
  { id: "c2", provider: "microsoft", account: HOSTILE, read_state: "ok", scope_gap: false },
];
// Ann's Google sign-in differs from her calendar only in letter case, so it is no guess; her Microsoft one is.
const IDENTITIES = [
  { provider: "google", email: "ANN@example.com", last_used_at: "2026-03-27T09:00:00Z" },
  { provider: "microsoft", email: "bo@example.com", last_used_at: "2026-03-20T09:00:00Z" },
];

const REMOVE = (disabled = false) => ({ kind: "set-btn rm", text: EN.disconnectCalendar, disabled });
const GOOGLE_TO_RECONNECT = {
  line: "Google Calendar", value: "ann@example.com", hint: EN.calendarBoxUnticked,
  button: { kind: "set-btn go", text: EN.reconnectCalendarShort, disabled: false },
};
const OUTLOOK = { line: "Outlook", value: HOSTILE, hint: null, button: REMOVE() };
const ADD_GOOGLE_OTHER = ["set-btn set-add", "Connect another account · Google Calendar", true];
const ADD_OUTLOOK = [
  ["set-btn set-add", "Connect Outlook · bo@example.com", true],
  ["set-btn set-add", "Connect another account · Outlook", true],
];
const ERASE_GOOGLE = { erase: EN.disconnectCalendar, value: "ann@example.com" };
const SEEDED = [GOOGLE_TO_RECONNECT, OUTLOOK, { add: [ADD_GOOGLE_OTHER, ...ADD_OUTLOOK] }, ERASE_GOOGLE];

const loaded = (/** @type {any} */ f) => f.load === "ok";

/** The reminder rows as a user reads them: [name, value, disabled]. */
const reminderRows = (page) => page.evaluate(() =>
  [...document.querySelectorAll('.set-section:has(> .set-head[data-glyph="bell"]) button.set-row')].map((r) => [
    r.querySelector(".set-name")?.textContent, r.querySelector(".set-value")?.textContent,
    (/** @type {HTMLButtonElement} */ (r)).disabled]));

/** Waits (bounded) until the reminder rows read as want. */
function rowsRead(page, want, what) {
  return waitFor(async () => JSON.stringify(await reminderRows(page)) === JSON.stringify(want),
                 { what: `the reminder rows ${what}: ${JSON.stringify(want)}` }).catch(async (e) => {
    throw new Error(`${e.message}; they read ${JSON.stringify(await reminderRows(page))}`);
  });
}

describe("the calendars and reminders in the settings", { skip }, () => {
  const run = spineRun();
  const fake = () => /** @type {import("../harness/fake.js").FakeService} */ (run.fake);
  const seedCalendars = (extra = {}) => fake().calendarData(TOKEN, { calendars: CALENDARS, identities: IDENTITIES, ...extra });

  for (const [width, where] of /** @type {const} */ ([[1240, "overlay"], [899, "screen"]])) {
    test(`at ${width} px (${where}): the calendar lines, the hint, the connect buttons in order and the erase row last`, () =>
      run.withApp({ accounts: [account(TOKEN, ANN)], storage: SESSION, width, beforeOpen: () => seedCalendars() },
        async (ctx) => {
          const { page } = ctx;
          await screenShown(page, "meetings");
          assert.equal(await openSettingsPlace(page, EN.calendars), where);
          const facts = await calendarsShown(page, loaded, "loaded");
          assert.equal(facts.title, EN.calendars);
          assert.deepEqual(facts.items, SEEDED);
          await calendarsSectionAt(page).scrollIntoViewIfNeeded();
          await lookAt(page, `calendars-${width}`, { what: `the calendars section at ${width} px` });
          await assertNothingOpenedButMail({ ...ctx, fake: fake() });
        }));
  }

  test("a removal asks first; a refused one stays in the sheet, Outlook's goes and the section says so", () =>
    run.withApp({
      accounts: [account(TOKEN, ANN)], storage: SESSION,
      beforeOpen: async () => {
        await seedCalendars();
        await fake().rules([{ method: "DELETE", route: "calendar-delete", fire: "nth", n: 1,
                              action: { kind: "status", code: 500, body: '{"error":"try later"}' } }]);
      },
    }, async (ctx) => {
      const { page } = ctx;
      await screenShown(page, "meetings");
      await openSettings(page);
      await calendarsShown(page, loaded, "loaded");
      const section = calendarsSectionAt(page);

      await section.locator("button.set-erase").click();
      await waitFor(() => sheetFacts(page), { what: "the sheet for Google" });
      assert.deepEqual(await sheetFacts(page), {
        ask: "Remove access to ann@example.com?", detail: EN.disconnectCalendarDetail,
        confirm: EN.disconnectCalendar, error: null,
      });
      await page.click(".sheet .sheet-btn.danger");
      const refused = await waitFor(async () => {
        const f = await sheetFacts(page);
        return f?.error ? f : null;
      }, { what: "the refusal in the sheet" });
      assert.ok(refused.error.length > 0);
      await waitFor(async () => (await diagKinds(fake())).includes("calendar_disconnect"),
                    { what: "calendar_disconnect reported" });
      await page.click(".sheet .sheet-cancel");
      await waitFor(async () => (await sheetFacts(page)) === null, { what: "the sheet closed" });

      await section.locator(".set-act", { hasText: "Outlook" }).locator("button.rm").click();
      await waitFor(() => sheetFacts(page), { what: "the sheet for Outlook" });
      assert.equal((await sheetFacts(page))?.ask, `Remove access to ${HOSTILE}?`);
      await page.click(".sheet .sheet-btn.danger");
      await waitFor(async () => (await settingsState(page))?.[1] === "Calendar removed: Outlook",
                    { what: "the removal said" });
      assert.deepEqual(await settingsState(page), ["state", "Calendar removed: Outlook"]);
      const deletes = await routeCalls(fake(), "calendar-delete", "DELETE");
      assert.deepEqual(deletes.map((e) => [e.target, e.status]), [["/v1/calendars/c1", 500], ["/v1/calendars/c2", 200]]);
      const after = await calendarsShown(page, (f) => loaded(f) && !f.items.some((i) => i.line === "Outlook"),
                                         "without Outlook");
      assert.deepEqual(after.items, [GOOGLE_TO_RECONNECT, { add: [ADD_GOOGLE_OTHER, ...ADD_OUTLOOK] }, ERASE_GOOGLE]);
      await assertNothingOpenedButMail({ ...ctx, fake: fake() });
    }));

  test("Reconnect goes through the consent page in the browser and says the account", async () => {
    const flow = await flowArgs();
    await run.withApp({
      accounts: [account(TOKEN, ANN)], storage: SESSION, hostArgs: flow.args,
      beforeOpen: async () => {
        await seedCalendars({ claims: { abc: { provider: "google", account: "ann@example.com" } } });
        await fake().config({ account: { return_query: "calendar_claim=abc&calendar_account=ann%40example.com" } });
      },
    }, async (ctx) => {
      const { page, host, app } = ctx;
      await screenShown(page, "meetings");
      await openSettings(page);
      await calendarsShown(page, loaded, "loaded");
      await calendarsSectionAt(page).locator(".set-act button.go").click();
      const consent = await waitOpened(host, `${fake().url}/calendar/consent?flow=`);
      const pending = await calendarsShown(page, () => true, "while reconnecting");
      assert.equal(pending.items[0].button.disabled, true, "Reconnect stayed usable while it ran");
      const [connect] = await routeCalls(fake(), "calendar-connect", "POST");
      assert.equal(connect.provider, "google");
      assert.ok(connect.body.includes('"hint":"ann@example.com"'), connect.body);

      await visit(app.context, consent);
      await waitFor(async () => (await settingsState(page))?.[1] === "Calendar connected: ann@example.com",
                    { what: "the connection said" });
      assert.deepEqual(await settingsState(page), ["state", "Calendar connected: ann@example.com"]);
      assert.deepEqual((await routeCalls(fake(), "calendar-claim", "POST")).map((e) => e.body), ['{"code":"abc"}']);
      // The renewed calendar reads well again: an ordinary line with its own removal, and no erase row.
      const after = await calendarsShown(page, (f) => loaded(f) && f.items[0].button?.kind === "set-btn rm",
                                         "with Google renewed");
      assert.deepEqual(after.items, [
        { line: "Google Calendar", value: "ann@example.com", hint: null, button: REMOVE() },
        OUTLOOK,
        { add: [ADD_GOOGLE_OTHER, ...ADD_OUTLOOK] },
      ]);
      await assertNothingOpenedButMail({ ...ctx, fake: fake() });
    });
  });

  test("a failed load shows the section's error box, and its retry loads", () =>
    run.withApp({
      accounts: [account(TOKEN, ANN)], storage: SESSION,
      beforeOpen: async () => {
        await seedCalendars();
        await fake().rules([{ method: "GET", route: "calendars", fire: "nth", n: 1,
                              action: { kind: "status", code: 500, body: '{"error":"down"}' } }]);
      },
    }, async (ctx) => {
      const { page } = ctx;
      await screenShown(page, "meetings");
      await openSettings(page);
      const failed = await calendarsShown(page, (f) => f.load === "failed", "failed");
      assert.deepEqual(failed.items, [{ box: [["p", "bad", EN.sectionFailed], ["button", "btn", EN.retry]] }]);
      await waitFor(async () => (await diagKinds(fake())).includes("calendars"), { what: "the failed load reported" });
      await calendarsSectionAt(page).locator(".errbox button.btn").click();
      const facts = await calendarsShown(page, loaded, "loaded on retry");
      assert.deepEqual(facts.items, SEEDED);
      assert.equal((await routeCalls(fake(), "calendars", "GET")).length, 2);
      await assertNothingOpenedButMail({ ...ctx, fake: fake() });
    }));

  test("the reminder rows show the service's settings, save each press exactly and keep them when a save fails", () =>
    run.withApp({
      accounts: [{ token: TOKEN, user: ANN, me: { reminder: { how: "alarm", leadMin: 1, who: "all" } } }],
      storage: SESSION,
      beforeOpen: async () => {
        await seedCalendars();
        await fake().rules([
          { method: "PUT", route: "me-reminder", fire: "nth", n: 2, action: { kind: "hold", latch: "reminder" } },
          { method: "PUT", route: "me-reminder", fire: "from", n: 3, action: { kind: "status", code: 500, body: "{}" } },
        ]);
      },
    }, async (ctx) => {
      const { page } = ctx;
      const how = '.set-section:has(> .set-head[data-glyph="bell"]) button[data-setting="reminder-how"]';
      const when = '.set-section:has(> .set-head[data-glyph="bell"]) button[data-setting="reminder-when"]';
      const puts = async () => (await routeCalls(fake(), "me-reminder", "PUT")).map((e) => e.body);
      try {
        await screenShown(page, "meetings");
        await openSettings(page);
        // This computer has no alarms: a stored alarm shows as one until pressed, then steps to None.
        await rowsRead(page, [["How", "Alarm", false], ["When", "1 min before", false], ["Which", "All meetings", false]],
                       "as the service has them");
        await page.$eval('.set-section:has(> .set-head[data-glyph="bell"])', (e) => e.scrollIntoView({ block: "start" }));
        await lookAt(page, "reminders", { what: "the reminders section" });

        await page.click(how);
        await rowsRead(page, [["How", "None", false]], "with reminders off");
        assert.deepEqual(await puts(), ['{"how":"off","leadMin":1,"who":"all"}']);

        await page.click(how);
        // Held at the fake: the row waits for the answer, and shows the old value meanwhile.
        await rowsRead(page, [["How", "None", true]], "while the save runs");
        await fake().release("reminder");
        await rowsRead(page, [["How", "Notification", false], ["When", "1 min before", false], ["Which", "All meetings", false]],
                       "with notifications");
        assert.deepEqual((await puts()).slice(1), ['{"how":"card","leadMin":1,"who":"all"}']);
        assert.equal(await settingsState(page), null);

        await page.click(when);
        await waitFor(async () => (await settingsState(page))?.[1] === EN.failed, { what: "the failed save said" });
        assert.deepEqual(await settingsState(page), ["state bad", EN.failed]);
        await rowsRead(page, [["How", "Notification", false], ["When", "1 min before", false], ["Which", "All meetings", false]],
                       "unchanged after the failure");
        assert.deepEqual((await puts()).slice(2), ['{"how":"card","leadMin":5,"who":"all"}']);
        await waitFor(async () => (await diagKinds(fake())).includes("reminder_set"), { what: "reminder_set reported" });
      } finally {
        await fake().release("reminder");
      }
      await assertNothingOpenedButMail({ ...ctx, fake: fake() });
    }));
});
