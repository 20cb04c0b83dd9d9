// The stored session at start in Chromium: what each kind of stored sign-in leads to and what is left in
// storage after the load, and a session that the service ends (a 401, or a token that names someone else).
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { headerOf } from "../harness/fake.js";
import { waitFor } from "../harness/loopback_host.mjs";
import { ADA, BOB, account, noteScreens, screenInFront, screenShown, screensShown, skip, spineRun } from "./support/app.js";

// Left over from older pages; every load removes both, whoever is signed in.
const LEFTOVERS = { "ulvo.calendars": JSON.stringify(["cal-1"]), "ulvo.desktop.source": "app:zoom" };

const isMe = (e) => e.method === "GET" && e.target === "/v1/me";

// The meetings list reads GET /v1/me three times as it opens: for the organisation record, the reminder settings
// and the account flags the invite card needs. A migrated session is also checked against it in the background,
// so such a start asks once more.
const LIST_READS_ME = 3;

describe("the stored session at start", { skip }, () => {
  const run = spineRun();

  const rows = [
    {
      name: "a valid session opens the meetings list and does not check the session",
      storage: { "ulvo.session": JSON.stringify({ token: "tok-ada", user: ADA }) },
      screen: "meetings",
      after: { "ulvo.session": JSON.stringify({ token: "tok-ada", user: ADA }) },
      me: LIST_READS_ME,
    },
    {
      name: "the older keys are migrated as unverified and checked against the service in the background",
      storage: { "ulvo.token": "tok-ada", "ulvo.user": JSON.stringify(ADA) },
      screen: "meetings",
      after: { "ulvo.session": { token: "tok-ada", user: ADA, unverified: true } },
      me: 1 + LIST_READS_ME,
    },
    {
      name: "a token without its user is dropped, and the sign-in screen shows",
      storage: { "ulvo.token": "tok-ada" },
      screen: "signin",
      after: {},
      me: 0,
    },
    {
      name: "a session with an empty token is unreadable and left alone",
      storage: { "ulvo.session": JSON.stringify({ token: "", user: ADA }) },
      screen: "signin",
      after: { "ulvo.session": JSON.stringify({ token: "", user: ADA }) },
      me: 0,
    },
  ];

  for (const row of rows) {
    test(row.name, () => run.withApp({ accounts: [account("tok-ada", ADA)], storage: { ...row.storage, ...LEFTOVERS } },
      async ({ page, app, fake, host }) => {
        await screenShown(page, row.screen);
        if (row.me > 0) {
          await waitFor(async () => (await fake.log()).filter(isMe).length >= row.me, { what: `${row.me} GET /v1/me` });
          const me = (await fake.log()).filter(isMe);
          assert.equal(me.length, row.me);
          for (const call of me) {
            assert.equal(headerOf(call, "authorization"), "Bearer tok-ada");
            assert.equal(headerOf(call, "x-ulvo-lang"), "en");
            assert.equal(call.status, 200);
          }
          // The answer is in the page once a native round trip made after it has come back.
          await page.evaluate(() => window.__ULVO_SHELL__.invoke("early_take", { event: "ulvo://nothing" }));
        } else if (row.screen === "meetings") {
          // The start-up capture status came back: every start-up step has run by then.
          await host.waitInvokes("plugin:capture|capture_status", 1, { outcome: "resolved" });
        }
        assert.equal(await screenInFront(page), row.screen);
        // What the meetings list keeps of the calendars (the offer marks, the reminder settings) is theirs to test.
        const stored = Object.fromEntries(Object.entries(await app.storage())
          .filter(([k]) => k !== "ulvo.offers" && k !== "ulvo.reminder"));
        const expected = Object.fromEntries(Object.entries(row.after)
          .map(([k, v]) => [k, typeof v === "string" ? v : JSON.stringify(v)]));
        if (row.after["ulvo.session"] && typeof row.after["ulvo.session"] !== "string") {
          // The migrated value is compared as data: the key order of what the page wrote is its own.
          assert.deepEqual(JSON.parse(stored["ulvo.session"] ?? "null"), row.after["ulvo.session"]);
          stored["ulvo.session"] = expected["ulvo.session"];
        }
        assert.deepEqual(stored, expected);
        assert.equal((await fake.log()).filter(isMe).length, row.me, "GET /v1/me was sent another number of times");
      }));
  }

  const lost = [
    { name: "a 401 for the migrated token ends the session", accounts: [] },
    { name: "a migrated token that names another user ends the session", accounts: [account("tok-ada", BOB)] },
  ];
  for (const row of lost) {
    test(row.name, () => run.withApp({
      accounts: row.accounts,
      storage: { "ulvo.token": "tok-ada", "ulvo.user": JSON.stringify(ADA) },
      // The capture status fails at start, as a plug-in in trouble would.
      beforeOpen: (host) => host.script("plugin:capture|capture_status", [{ reject: "the capture plug-in is not answering" }]),
      beforeLoad: noteScreens,
    }, async ({ page, app, fake }) => {
      await screenShown(page, "signin");
      assert.deepEqual(await screensShown(page), ["meetings", "signin"]);
      const me = (await fake.log()).filter(isMe);
      assert.deepEqual(me.map((e) => e.status), Array(1 + LIST_READS_ME).fill(row.accounts.length ? 200 : 401));
      const stored = await app.storage();
      for (const key of ["ulvo.session", "ulvo.token", "ulvo.user"]) assert.equal(key in stored, false, `${key} is left`);

      const failed = await waitFor(async () => (await fake.diag()).find((d) => d.kind === "record_status"),
                                   { what: "the record_status report at the fake" });
      assert.match(failed.detail, /surface=windows/);
      assert.match(failed.detail, /the capture plug-in is not answering/);
      for (const body of await fake.diag()) assert.doesNotMatch(JSON.stringify(body), /tok-ada/);
    }));
  }
});
