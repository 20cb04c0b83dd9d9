// Connecting a calendar from the welcome that follows a sign-in, in Chromium against the real test host (its
// calendar_authorize opens the fake's consent page, which a second tab visits and which sends that tab back to
// the host's receiver) and the fake service: the options a user is offered, the claim of a connection, the
// refusals the consent page can send back, a browser that never comes back, a user who already has a calendar,
// a slow service, and an outcome that arrives after the user went on.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { account, noteScreens, screenShown, screensShown, skip, spineRun } from "./support/app.js";
import {
  EN, HOSTILE, assertNothingOpenedButMail, diagKinds, flowArgs, openSettings, routeCalls, settingsState,
  signInScripted, signInThroughBrowser, signedIn, visit, waitOpened, welcomeFacts, welcomeSettled,
} from "./support/calendar.js";

const ANN = { id: "u-ann", name: "Ann Example", email: "ann@example.com" };
const TOKEN = "tok-ann";
const IDENTITIES = [{ provider: "google", email: "ann@example.com" }];
const GOOGLE_CLAIM = { abc: { provider: "google", account: "ann@example.com" } };

/** The welcome's options for Ann, who signed in with Google and has no calendar yet. */
const ANN_OPTIONS = [
  ["set-btn go", "Connect Google Calendar · ann@example.com", false],
  ["set-btn set-add", "Connect another account · Google Calendar", false],
  ["set-btn set-add", "Connect Outlook", false],
];
const WELCOME_PARTS = ["mark", "title-lg", "welcome-why consent-copy", "set-group", "state", "link-btn"];

// An address with the characters a mail address must carry encoded: "&" and "#" would end the body early.
const ADMIN_URL = "https://login.example.com/adminconsent?client_id=ulvo&state=a#granted";
const ADMIN_MAIL = "mailto:?subject=" + encodeURIComponent(EN.calendarAdminMailSubject) +
  "&body=" + encodeURIComponent(EN.calendarAdminMailBody.split("{link}").join(ADMIN_URL));

/** A return of the consent page, written the way a browser carries it. */
const query = (/** @type {Record<string, string>} */ pairs) => new URLSearchParams(pairs).toString();

describe("connecting a calendar from the welcome", { skip }, () => {
  const run = spineRun();
  const fake = () => /** @type {import("../harness/fake.js").FakeService} */ (run.fake);
  const consentAt = () => `${fake().url}/calendar/consent?flow=`;

  test("signed in through the browser, the guessed account is connected and the meetings list follows", async () => {
    const flow = await flowArgs();
    await run.withApp({
      hostArgs: flow.args,
      beforeOpen: async () => {
        await fake().calendarData(fake().token, { identities: IDENTITIES, claims: GOOGLE_CLAIM });
        await fake().config({ account: { return_query: "calendar_claim=abc&calendar_account=ann%40example.com" } });
      },
    }, async (ctx) => {
      const { host, app, page } = ctx;
      await signInThroughBrowser({ ...ctx, fake: fake() });
      const shown = await welcomeSettled(page, "with its options");
      assert.deepEqual(shown.parts, WELCOME_PARTS);
      // The state line waits for something to say.
      assert.deepEqual(shown.shown, ["mark", "title-lg", "welcome-why", "set-group", "link-btn"]);
      assert.deepEqual(shown.mark, ["img", EN.appName]);
      assert.equal(shown.title, EN.calendarWelcomeTitle);
      assert.equal(shown.why, EN.calendarsHint);
      assert.equal(shown.later, EN.calendarLater);
      assert.deepEqual(shown.options, ANN_OPTIONS);
      assert.equal(shown.state, null);
      await lookAt(page, "welcome", { what: "the welcome with its options" });

      await page.click(".welcome button.set-btn.go");
      const consent = await waitOpened(host, consentAt());
      assert.match(consent, /^http:\/\/127\.0\.0\.1:\d+\/calendar\/consent\?flow=\d+$/);
      const pending = /** @type {any} */ (await welcomeFacts(page));
      assert.ok(pending.options.every((o) => o[2] === true), "an option stayed usable while connecting");
      const [connect] = await routeCalls(fake(), "calendar-connect", "POST");
      assert.ok(connect.body.includes('"hint":"ann@example.com"'), connect.body);
      assert.equal(connect.provider, "google");
      assert.ok(flow.ports.includes(connect.redirectPort), `the receiver listens on ${connect.redirectPort}`);

      const back = await visit(app.context, consent);
      assert.ok(back.url.startsWith(`http://127.0.0.1:${connect.redirectPort}/callback?calendar_claim=abc&`), back.url);
      assert.equal(back.text, "Ulvo is connecting your calendar. You can close this tab.");

      await screenShown(page, "meetings");
      const claims = await routeCalls(fake(), "calendar-claim", "POST");
      assert.deepEqual(claims.map((e) => e.body), ['{"code":"abc"}']);
      const listed = await fake().call("GET", "/v1/calendars", undefined, { authorization: `Bearer ${fake().token}` });
      assert.deepEqual(listed.json.calendars.map((c) => [c.provider, c.account]), [["google", "ann@example.com"]]);
      await assertNothingOpenedButMail({ ...ctx, fake: fake() });
    });
  });

  test("each return of the consent page reads as the user should read it", async () => {
    // The administrator's box takes the buttons' place, so its row comes last.
    const cases = [
      // A refusal wins over a claim in the same return: the claim is never sent.
      { name: "declined", shot: "welcome-refused",
        back: { calendar_error: "access_denied", calendar_error_kind: "declined", calendar_claim: "abc" },
        state: ["state bad", EN.calendarDeclined] },
      { name: "a kind the page does not know", back: { calendar_error: HOSTILE, calendar_error_kind: "odd" },
        state: ["state bad", HOSTILE] },
      { name: "an administrator address that is no web address",
        back: { calendar_error: "Approval needed", calendar_error_kind: "admin", calendar_admin_url: "javascript:alert(1)" },
        state: ["state bad", "Approval needed"] },
      { name: "an account and an empty claim", back: { calendar_claim: "", calendar_account: "ann@example.com" },
        state: ["state bad", "google came back without anything to finish the connection with"] },
      { name: "nothing at all", back: { error: "access_denied" },
        state: ["state bad", "google came back without saying what happened"] },
      { name: "an administrator's approval", shot: "welcome-admin",
        back: { calendar_error: "Needs approval", calendar_error_kind: "admin", calendar_admin_url: ADMIN_URL } },
    ];
    const flow = await flowArgs();
    await run.withApp({
      accounts: [account(TOKEN, ANN)], hostArgs: flow.args,
      beforeOpen: async (host) => {
        await host.script("sign_in", signedIn(TOKEN, ANN));
        await fake().calendarData(TOKEN, { identities: IDENTITIES, claims: GOOGLE_CLAIM });
      },
    }, async (ctx) => {
      const { host, app, page } = ctx;
      await signInScripted(page);
      await welcomeSettled(page, "with its options");
      for (const [i, c] of cases.entries()) {
        await fake().config({ account: { return_query: query(c.back) } });
        await page.click(".welcome button.set-btn.go");
        const consent = await waitOpened(host, consentAt(), i + 1);
        const pending = /** @type {any} */ (await welcomeFacts(page));
        assert.ok(pending.options.every((o) => o[2] === true), `${c.name}: an option stayed usable`);
        assert.equal(pending.state, null, `${c.name}: the last outcome still showed`);
        await visit(app.context, consent);
        const after = await welcomeSettled(page, `after ${c.name}`);
        if (c.state) {
          assert.deepEqual(after.state, c.state, c.name);
          assert.deepEqual(after.options, ANN_OPTIONS, c.name);
          assert.equal(after.admin, null, c.name);
        } else {
          assert.equal(after.state, null, `${c.name}: the state line showed beside the box`);
          assert.deepEqual(after.options, [], `${c.name}: the options stayed beside the box`);
          assert.deepEqual(after.admin, [
            ["p", "bad", EN.calendarAdminNeeded],
            ["p", "", EN.calendarAdminHow],
            ["button", "btn", EN.calendarAdminSend],
            { copyAt: ["copy-val", "take-out", "take-out-said"], value: ADMIN_URL },
          ]);
        }
        if (c.shot) await lookAt(page, c.shot, { what: `the welcome after ${c.name}` });
      }
      assert.deepEqual(await routeCalls(fake(), "calendar-claim"), [], "a claim went out");

      await page.click(".welcome .errbox > button.btn");
      assert.equal(await waitOpened(host, "mailto:"), ADMIN_MAIL);
      await assertNothingOpenedButMail({ ...ctx, fake: fake() });
    });
  });

  test("a browser that never comes back shows the host's time-out", async () => {
    const flow = await flowArgs(1500);
    await run.withApp({
      accounts: [account(TOKEN, ANN)], hostArgs: flow.args,
      beforeOpen: async (host) => {
        await host.script("sign_in", signedIn(TOKEN, ANN));
        await fake().calendarData(TOKEN, { identities: IDENTITIES });
      },
    }, async (ctx) => {
      const { host, page } = ctx;
      await signInScripted(page);
      await welcomeSettled(page, "with its options");
      await page.click(".welcome button.set-btn.go");
      await waitOpened(host, consentAt());
      const after = await welcomeSettled(page, "after the time-out");
      assert.deepEqual(after.state, ["state bad", "connecting the calendar timed out — try again"]);
      assert.deepEqual(after.options, ANN_OPTIONS);
      await waitFor(async () => (await diagKinds(fake())).includes("calendar_connect"),
                    { what: "calendar_connect reported" });
      await assertNothingOpenedButMail({ ...ctx, fake: fake() });
    });
  });

  test("a user who already has a calendar passes the welcome at once", () =>
    run.withApp({
      accounts: [account(TOKEN, ANN)],
      beforeLoad: noteScreens,
      beforeOpen: async (host) => {
        await host.script("sign_in", signedIn(TOKEN, ANN));
        await fake().calendarData(TOKEN, {
          identities: IDENTITIES,
          calendars: [{ id: "c1", provider: "google", account: "ann@example.com", read_state: "ok", scope_gap: false }],
        });
      },
    }, async (ctx) => {
      const { page } = ctx;
      await screenShown(page, "signin");
      // With the page's time standing still, only the calendar the service lists can send the welcome on.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      await signInScripted(page);
      await screenShown(page, "meetings");
      const order = await screensShown(page);
      assert.deepEqual([order[0], order.at(-1)], ["signin", "meetings"]);
      assert.equal(order.length, 3, `the screens shown: ${JSON.stringify(order)}`);
      assert.equal((await routeCalls(fake(), "calendars", "GET")).length, 1);
      await assertNothingOpenedButMail({ ...ctx, fake: fake() });
    }));

  test("a service that does not answer the calendars within 6 s sends the welcome on", () =>
    run.withApp({
      accounts: [account(TOKEN, ANN)],
      beforeOpen: async (host) => {
        await host.script("sign_in", signedIn(TOKEN, ANN));
        await fake().calendarData(TOKEN, { identities: IDENTITIES });
        await fake().rules([{ method: "GET", route: "calendars", action: { kind: "hold", latch: "calendars" } }]);
      },
    }, async (ctx) => {
      const { page } = ctx;
      try {
        await screenShown(page, "signin");
        await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
        await signInScripted(page);
        await waitFor(async () => (await routeCalls(fake(), "identities", "GET")).length === 1,
                      { what: "the identities read" });
        const waiting = /** @type {any} */ (await welcomeFacts(page));
        assert.deepEqual(waiting.shown, ["mark"], "the welcome showed before the calendars were read");
        await page.clock.runFor(5999);
        assert.notEqual(await welcomeFacts(page), null, "the welcome left before 6 s");
        await page.clock.runFor(1);
        await screenShown(page, "meetings");
      } finally {
        await fake().release("calendars");
      }
      await assertNothingOpenedButMail({ ...ctx, fake: fake() });
    }));

  test("an outcome that arrives after 'Later' shows in the next settings", async () => {
    const flow = await flowArgs();
    await run.withApp({
      accounts: [account(TOKEN, ANN)], hostArgs: flow.args,
      beforeOpen: async (host) => {
        await host.script("sign_in", signedIn(TOKEN, ANN));
        await fake().calendarData(TOKEN, { identities: IDENTITIES });
        await fake().config({ account: { return_query: "calendar_error=access_denied&calendar_error_kind=declined" } });
      },
    }, async (ctx) => {
      const { host, app, page } = ctx;
      await signInScripted(page);
      await welcomeSettled(page, "with its options");
      await page.click(".welcome button.set-btn.go");
      const consent = await waitOpened(host, consentAt());
      await page.click(".welcome button.link-btn");
      await screenShown(page, "meetings");

      await visit(app.context, consent);
      await host.waitInvokes("calendar_authorize", 1, { outcome: "resolved" });
      assert.equal(await welcomeFacts(page), null);
      await openSettings(page);
      await waitFor(async () => {
        const state = await settingsState(page);
        return state?.[1] === EN.calendarDeclined ? state : null;
      }, { what: "the declined text in the settings" });
      assert.deepEqual(await settingsState(page), ["state bad", EN.calendarDeclined]);
      await assertNothingOpenedButMail({ ...ctx, fake: fake() });
    });
  });
});
