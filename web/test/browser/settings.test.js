// The settings in Chromium, against the real test host and the fake service: the main page, a place's page and
// the overlay with its rail; signing out (also when the service fails or hangs); deleting the account (and the
// refusals on the way); and the organisation, app and reminders sections as a user works them.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

import { WEB_DIR } from "../harness/pages.js";
import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { account, screenShown, skip, spineRun } from "./support/app.js";
import { EN, openSettings, settingsState, sheetFacts } from "./support/calendar.js";
import { routeCalls, waitCalls } from "./support/meetings.js";

const DE = JSON.parse(readFileSync(path.join(WEB_DIR, "src/strings/de.json"), "utf8")).strings;

const CLOCK = "2026-03-28T09:00:00Z";
const ANN = { id: "u-ann", name: "Ann Example", email: "ann@example.com" };
const TOKEN = "tok-ann";
const SESSION = { "ulvo.session": JSON.stringify({ token: TOKEN, user: ANN }) };
const IMG = "<img src=x onerror=alert(1)>";
const Q3 = "Q3 $& costs";

const TEAM = { id: "t-1", name: Q3, role: "owner", shareDefault: "private", members: 3 };
const MEMBERS = [
  { userId: "u-ann", name: "Ann Example", email: "ann@example.com", role: "owner" },
  { userId: "u-img", name: IMG, email: "img@example.com", role: "member" },
  { userId: "u-q3", name: "", email: "  q3@example.com ", role: "member" },
];
const SESSIONS = [
  { id: "s-here", name: "Windows · 2026-03-01", current: true, last_seen_at: "2026-03-28T08:00:00Z" },
  { id: "s-phone", name: "iPhone", current: false, last_seen_at: "2026-03-20T08:00:00Z" },
];

/** Ann's account at the fake, with the organisation, members and devices a row needs. */
function annAccount({ team = TEAM, members = MEMBERS, sessions = SESSIONS } = {}) {
  return { ...account(TOKEN, ANN), me: { team, privacy: { improve: false }, already: { mac: false, assistant: false } },
           ...(team ? { org: { members } } : {}), sessions };
}

const PLACE_NAMES = [EN.signInMethods, EN.calendars, EN.reminderGroup, EN.devices, EN.sharedLinks, EN.settingsPrivacy, EN.about];

// The capture of the test host, for the row that deletes while recording.
const scratch = mkdtempSync(path.join(os.tmpdir(), "ulvo-settings-"));
const fakeAudio = path.join(scratch, "audio.json");
writeFileSync(fakeAudio, JSON.stringify({ microphone: { hz: 440, dbfs: -12 }, system: { hz: 1000, dbfs: -12 } }));
after(() => rmSync(scratch, { recursive: true, force: true }));

/** The settings screen as a user reads it: its form, the back button, the parts in order and their headings. */
const settingsFacts = (page) => page.evaluate(() => {
  const s = document.querySelector('section.screen[data-screen="profile"]');
  if (!s) return null;
  const shows = (/** @type {Element} */ e) => (/** @type {HTMLElement} */ (e)).getClientRects().length > 0;
  return {
    mode: s.getAttribute("data-mode"),
    back: s.querySelector(".bar > .back")?.textContent,
    parts: [...s.querySelectorAll(".settings-body > [data-part]")].filter(shows).map((p) => (/** @type {HTMLElement} */ (p)).dataset.part),
    heads: [...s.querySelectorAll(".set-head")].filter(shows).map((h) => h.textContent),
    doors: [...s.querySelectorAll(".set-places .set-door .set-name")].map((n) => n.textContent),
    name: s.querySelector(".profile-name")?.textContent,
    sub: s.querySelector(".profile-sub")?.textContent,
  };
});

/** Waits (bounded) for the settings in the given form; answers their facts. */
const settingsIn = (page, mode) =>
  waitFor(async () => {
    const f = await settingsFacts(page);
    return f?.mode === mode ? f : null;
  }, { what: `the settings as ${mode}` });

/** The overlay's rail and pane: the rail's items, which is marked, and each heading's top against the pane's. */
const railFacts = (page) => page.evaluate(() => {
  const pane = /** @type {HTMLElement} */ (document.querySelector(".over-box .panel-pane"));
  const items = [...document.querySelectorAll(".over-box .panel-rail .panel-rail-item")];
  const paneTop = pane.getBoundingClientRect().top;
  const heads = [...pane.querySelectorAll(".set-head")].filter((h) => (/** @type {HTMLElement} */ (h)).getClientRects().length > 0);
  return {
    items: items.map((i) => i.textContent),
    glyphs: items.map((i) => i.querySelector("svg") !== null),
    current: items.filter((i) => i.getAttribute("aria-current") === "true").map((i) => i.textContent),
    scrollTop: pane.scrollTop,
    heads: heads.map((h) => [h.textContent, Math.round(h.getBoundingClientRect().top - paneTop)]),
    tail: /** @type {HTMLElement} */ (pane.querySelector(":scope > .panel-tail")).getBoundingClientRect().height,
  };
});

/** Presses an armed button twice: the first press arms it, the second acts. */
async function pressArmed(page, selector) {
  await page.click(selector);
  await page.waitForSelector(`${selector}.on`);
  await page.click(selector);
}

/** The signed-in session the page keeps, or null once signed out. */
const storedSession = (page) => page.evaluate(() => localStorage.getItem("ulvo.session"));

/** Opens the settings' main page from a narrow window's meetings list. */
async function openMainPage(page) {
  await screenShown(page, "meetings");
  assert.equal(await openSettings(page), "screen");
  return settingsIn(page, "main");
}

describe("the settings", { skip }, () => {
  const run = spineRun();
  const fake = () => /** @type {import("../harness/fake.js").FakeService} */ (run.fake);

  test("settings in its three forms", () =>
    run.withApp({ accounts: [annAccount()], storage: SESSION, width: 899, clockAt: CLOCK }, async ({ page }) => {
      const main = await openMainPage(page);
      assert.equal(main.back, "‹ Meetings");
      assert.deepEqual([main.name, main.sub], [ANN.name, ANN.email]);
      assert.deepEqual(main.parts, ["header", "app", "host", "org", "places", "out"]);
      assert.deepEqual(main.heads, [EN.settingsApp, EN.settingsThisMac, Q3]);
      assert.deepEqual(main.doors, PLACE_NAMES);
      await lookAt(page, "main", { what: "the settings' main page" });
      await page.locator(".profile-out").scrollIntoViewIfNeeded();
      await lookAt(page, "main-foot", { what: "the foot of the settings' main page" });

      await page.click(`.set-places .set-door:has-text("${EN.devices}")`);
      const door = await settingsIn(page, "door");
      assert.equal(door.back, "‹ Settings");
      assert.deepEqual(door.parts, ["devices"]);
      assert.deepEqual(door.heads, [EN.devices]);
      await waitFor(() => page.evaluate(() => document.querySelector('[data-part="devices"]')?.getAttribute("data-load") === "ok"),
                    { what: "the devices loaded" });
      await lookAt(page, "devices", { what: "the devices page" });
      await page.click(".bar > .back");
      assert.equal((await settingsIn(page, "main")).back, "‹ Meetings");

      // Wide: back to the list, and the account button opens the overlay over it.
      await page.click(".bar > .back");
      await screenShown(page, "meetings");
      await page.setViewportSize({ width: 1240, height: 720 });
      await waitFor(() => page.evaluate(() => document.querySelector(".shell")?.classList.contains("wide") === true),
                    { what: "the shell wide" });
      assert.equal(await openSettings(page), "overlay");
      const overlay = await settingsIn(page, "overlay");
      assert.deepEqual(overlay.parts.slice(0, 4), ["header", "app", "host", "org"]);
      assert.equal(overlay.parts.at(-1), "out");
      const rail = await waitFor(async () => {
        const f = await railFacts(page);
        return f.items.includes(EN.about) && f.items.includes(EN.calendars) ? f : null;
      }, { what: "the rail with every place" });
      assert.deepEqual(rail.items, rail.heads.map(([text]) => text), "the rail is not the headings that show");
      assert.ok(rail.glyphs.every(Boolean));
      assert.deepEqual(rail.current, [EN.settingsApp]);
      await lookAt(page, "overlay", { what: "the settings overlay" });

      // Pressing About brings its heading to the top (the spacer lets the last one get there) and marks it.
      await page.click(`.panel-rail-item:has-text("${EN.about}")`);
      const pressed = await waitFor(async () => {
        const f = await railFacts(page);
        const about = f.heads.find(([text]) => text === EN.about);
        return about && Math.abs(Number(about[1])) <= 1 ? f : null;
      }, { what: "About at the pane's top" });
      assert.deepEqual(pressed.current, [EN.about]);
      assert.ok(pressed.tail > 0, "no spacer under the last heading");

      // A hand scroll up moves the mark to the last heading at or above the scroll position.
      await page.hover(".over-box .panel-pane");
      await page.mouse.wheel(0, -Math.round(pressed.scrollTop / 2));
      const moved = await waitFor(async () => {
        const f = await railFacts(page);
        return f.scrollTop < pressed.scrollTop - 10 && f.current[0] !== EN.about ? f : null;
      }, { what: "the mark moved by the hand scroll" });
      const expected = moved.heads.filter(([, top]) => Number(top) <= 1).at(-1)?.[0] ?? moved.items[0];
      assert.deepEqual(moved.current, [expected]);
    }));

  test("sign out from the settings", async (t) => {
    const rows = [
      { what: "the current device is revoked first", rules: [], revoked: true },
      { what: "a failing device list still signs out", revoked: false,
        rules: [{ method: "GET", route: "sessions", action: { kind: "status", code: 500, body: '{"error":"down"}' } }] },
      { what: "a held device list signs out after 5 s", held: true, revoked: false,
        rules: [{ method: "GET", route: "sessions", action: { kind: "hold", latch: "sessions" } }] },
    ];
    for (const row of rows) {
      await t.test(row.what, () =>
        run.withApp({ accounts: [annAccount()], storage: SESSION, width: 899, clockAt: CLOCK,
                      beforeOpen: () => fake().rules(row.rules) }, async ({ page }) => {
          await openMainPage(page);
          try {
            if (row.held) await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
            await pressArmed(page, ".profile-out .armed-btn");
            if (row.held) {
              await page.waitForSelector(".profile-out .armed-btn:disabled", { state: "attached" });
              await page.clock.runFor(4999);
              assert.notEqual(await settingsFacts(page), null, "signed out before 5 s");
              assert.ok(await storedSession(page), "the session went before 5 s");
              await page.clock.runFor(1);
            }
            await screenShown(page, "signin");
          } finally {
            if (row.held) await fake().release("sessions");
          }
          // A held list is logged once it is answered: after the release, and too late to revoke anything.
          await waitCalls(fake(), "sessions", 1, { method: "GET" });
          assert.equal(await storedSession(page), null);
          const log = (await fake().log()).filter((e) => e.route === "sessions" || e.route === "session-delete");
          const expected = row.revoked ? [["GET", "/v1/sessions"], ["DELETE", "/v1/sessions/s-here"]] : [["GET", "/v1/sessions"]];
          assert.deepEqual(log.map((e) => [e.method, e.target]), expected);
        }));
    }
  });

  test("delete the account after confirming", async (t) => {
    const openSheet = async (page) => {
      await page.click(".profile-erase");
      return waitFor(() => sheetFacts(page), { what: "the deletion sheet" });
    };
    const SHEET = { ask: "Delete your account?", detail: EN.accountDeleteLoses, confirm: "Delete for good", error: null };

    await t.test("confirmed, the account goes and its token with it", () =>
      run.withApp({ accounts: [annAccount()], storage: SESSION, width: 899, clockAt: CLOCK }, async ({ page }) => {
        await openMainPage(page);
        assert.deepEqual(await openSheet(page), SHEET);
        await lookAt(page, "delete-sheet", { what: "the deletion sheet" });
        await page.click(".sheet .sheet-btn.danger");
        await screenShown(page, "signin");
        assert.equal((await routeCalls(fake(), "me-delete", "DELETE")).length, 1);
        assert.equal(await storedSession(page), null);
        const after = await fake().call("GET", "/v1/me", undefined, { authorization: `Bearer ${TOKEN}` });
        assert.equal(after.status, 401);
      }));

    await t.test("a 401 shows the sign-in with the ended session's words", () =>
      run.withApp({ accounts: [annAccount()], storage: SESSION, width: 899, clockAt: CLOCK,
                    beforeOpen: () => fake().rules([{ method: "DELETE", route: "me-delete",
                                                       action: { kind: "status", code: 401, body: '{"error":"expired"}' } }]) },
      async ({ page }) => {
        await openMainPage(page);
        await openSheet(page);
        await page.click(".sheet .sheet-btn.danger");
        await screenShown(page, "signin");
        const state = await waitFor(() => page.evaluate(() => {
          const s = /** @type {HTMLElement | null} */ (document.querySelector("section.screen.signin > p.state"));
          return s && !s.hidden ? [s.className, s.textContent] : null;
        }), { what: "the sign-in's state line" });
        assert.deepEqual(state, ["state bad", "Your session ended. Sign in again and check whether the account was deleted."]);
      }));

    await t.test("a 500 without a body keeps the sheet with the deletion's own words", () =>
      run.withApp({ accounts: [annAccount()], storage: SESSION, width: 899, clockAt: CLOCK,
                    beforeOpen: () => fake().rules([{ method: "DELETE", route: "me-delete", fire: "nth", n: 1,
                                                       action: { kind: "status", code: 500, body: "" } }]) },
      async ({ page }) => {
        await openMainPage(page);
        await openSheet(page);
        await page.click(".sheet .sheet-btn.danger");
        const refused = await waitFor(async () => {
          const f = await sheetFacts(page);
          return f?.error ? f : null;
        }, { what: "the refusal in the sheet" });
        assert.deepEqual(refused, { ...SHEET, error: "The account was not deleted. Try again." });
        assert.ok(await storedSession(page), "the failed deletion signed out");
      }));

    await t.test("a running recording refuses before any sheet", () =>
      run.withApp({ accounts: [annAccount()], storage: SESSION, width: 1240, clockAt: CLOCK, fakeAudio }, async ({ page }) => {
        await screenShown(page, "meetings");
        await page.click(".rail-record .dock-start");
        await screenShown(page, "record");
        await waitCalls(fake(), "recording-mark", 1, { method: "POST" });
        await page.click("button.rail-account");
        await settingsIn(page, "overlay");
        await page.click(".profile-erase");
        await waitFor(async () => (await settingsState(page))?.[1] === EN.accountDeleteRecording,
                      { what: "the refusal said" });
        assert.deepEqual(await settingsState(page), ["state bad", "Stop the recording before you delete the account."]);
        assert.equal(await sheetFacts(page), null);
        assert.equal((await routeCalls(fake(), "me-delete")).length, 0);
      }));
  });

  test("the organisation, the app and the reminders against the fake", async (t) => {
    /** The organisation's section as a user reads it. */
    const orgFacts = (page) => page.evaluate(() => {
      const s = document.querySelector('[data-part="org"] .set-section');
      if (!s) return null;
      return {
        head: s.querySelector(".set-head")?.textContent,
        share: s.querySelector('[data-setting="sharedefault"] > .set-row .set-value')?.textContent,
        choices: [...s.querySelectorAll('[data-setting="sharedefault"] .set-choice .set-name')].map((n) => n.textContent),
        members: [...s.querySelectorAll(".set-act .set-name")].map((n) => n.textContent),
        leave: s.querySelector(".set-group > button.set-row:not([data-setting]) .set-name")?.textContent,
        images: document.querySelectorAll("img").length,
      };
    });
    const orgLoaded = (page, pred, what) =>
      waitFor(async () => {
        const f = await orgFacts(page);
        return f && pred(f) ? f : null;
      }, { what: `the organisation ${what}` });

    const rows = [
      {
        what: "an owner holding \"private\" sees Mine, and The team goes to the service",
        account: annAccount({ members: [MEMBERS[0]] }),
        go: async (page) => {
          const before = await orgLoaded(page, (f) => f.share === "Mine", "drawn");
          assert.equal(before.share, "Mine");
          await page.click('[data-setting="sharedefault"] > .set-row');
          assert.deepEqual((await orgFacts(page))?.choices, ["Mine", "The team"]);
          await page.click('[data-setting="sharedefault"] .set-choice:has-text("The team")');
          await orgLoaded(page, (f) => f.share === "The team", "showing The team");
          assert.deepEqual(await fake().bodies("me-sharing"), [{ default: "org" }]);
        },
      },
      {
        what: "an owner beside members only cannot leave, and removes a member",
        account: annAccount(),
        go: async (page) => {
          const facts = await orgLoaded(page, (f) => f.members.length === 2, "with its members");
          assert.deepEqual(facts.members, [IMG, "q3@example.com"]);
          assert.equal(facts.leave, `Leave «${Q3}»`);
          assert.equal(facts.head, Q3);
          assert.equal(facts.images, 0, "a name became markup");
          await page.click(`[data-part="org"] button.set-row:has-text("Leave")`);
          await waitFor(async () => (await settingsState(page))?.[1] === EN.companyOnlyOwner, { what: "the only-owner text" });
          assert.equal(await sheetFacts(page), null, "a sheet opened for an owner who cannot leave");

          await page.locator('[data-part="org"] .set-act').filter({ hasText: "q3@example.com" }).locator("button.rm").click();
          assert.deepEqual(await waitFor(() => sheetFacts(page), { what: "the removal sheet" }), {
            ask: `Remove q3@example.com from «${Q3}»?`, detail: EN.companyRemoveDetail, confirm: "Remove", error: null,
          });
          await page.click(".sheet .sheet-btn.danger");
          await orgLoaded(page, (f) => f.members.length === 1, "without the member");
          const removed = await routeCalls(fake(), "org-member-delete", "DELETE");
          assert.deepEqual(removed.map((e) => e.target), ["/v1/orgs/members/u-q3"]);
          assert.deepEqual((await orgFacts(page))?.members, [IMG]);
        },
      },
      {
        what: "Deutsch reloads the page in German",
        account: annAccount(),
        go: async (page, app) => {
          await page.click('[data-setting="language"] > .set-row');
          await Promise.all([
            page.waitForEvent("load"),
            page.click('[data-setting="language"] .set-choice[lang="de"]'),
          ]);
          await waitFor(() => page.evaluate(() => document.documentElement.lang === "de"), { what: "the page in German" });
          await screenShown(page, "meetings");
          assert.equal((await app.storage()).lang, "de");
          assert.equal(await page.evaluate(() => document.title), DE.appName);
          assert.equal(await openSettings(page), "screen");
          assert.equal((await settingsIn(page, "main")).heads[0], DE.settingsApp);
        },
      },
      {
        what: "Light applies at once and is kept",
        account: annAccount(),
        go: async (page, app) => {
          assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
          await page.click(`[data-setting="appearance"] .set-seg[aria-label="${EN.appearanceLight}"]`);
          await waitFor(() => page.evaluate(() => document.documentElement.dataset.theme === "light"), { what: "the light theme" });
          assert.equal((await app.storage()).theme, "light");
          assert.equal(await page.getAttribute(`[data-setting="appearance"] .set-seg[aria-label="${EN.appearanceLight}"]`, "aria-checked"), "true");
        },
      },
      {
        what: "the reminders start with their rows and no notices sheet ever opens",
        account: annAccount(),
        go: async (page) => {
          await page.click(`.set-places .set-door:has-text("${EN.reminderGroup}")`);
          await settingsIn(page, "door");
          const first = await waitFor(() => page.evaluate(() => {
            const group = document.querySelector('[data-part="reminders"] .set-group');
            const shown = [...(group?.children ?? [])].filter((c) => c.getBoundingClientRect().height > 0);
            return shown.length > 0 ? shown[0].getAttribute("data-setting") : null;
          }), { what: "the reminder rows" });
          assert.equal(first, "reminder-how");
          assert.equal(await page.evaluate(() => document.querySelector(".set-notices")?.childElementCount), 0);
          assert.equal(await sheetFacts(page), null);
        },
      },
    ];
    for (const row of rows) {
      await t.test(row.what, () =>
        run.withApp({ accounts: [row.account], storage: SESSION, width: 899, clockAt: CLOCK }, async ({ page, app }) => {
          // Any sheet that ever opens is noted, so that one shown and gone again is caught too.
          await page.evaluate(() => {
            const w = /** @type {any} */ (window);
            w.__sheets = 0;
            new MutationObserver(() => {
              if (document.querySelector(".sheet-back")) w.__sheets += 1;
            }).observe(document.body, { childList: true });
          });
          await openMainPage(page);
          await row.go(page, app);
          if (row.what.startsWith("the reminders")) {
            assert.equal(await page.evaluate(() => (/** @type {any} */ (window)).__sheets), 0, "a sheet opened");
          }
        }));
    }
  });
});
