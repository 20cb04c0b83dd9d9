// The call offers' bar in Chromium against the real test host, whose paced fake sound system lists Zoom (pid 4242)
// in a call, and the fake service: what the bar says and how it moves the shell, the road from "Record the meeting"
// to the upload of that application's sound, a calendar meeting going on, the dismiss, a minimized window, and
// the switch in the settings.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { CLOCK_AT } from "../harness/browser.mjs";
import { meetings } from "../harness/fake.js";
import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { ADA, account, screenInFront, screenShown, skip, spineRun } from "./support/app.js";
import { openSettings } from "./support/calendar.js";
import { waitCalls } from "./support/meetings.js";
import { barShows, barText, fakeAudioWithApps } from "./support/offers.js";

const TOKEN = "tok-ada";
const SESSION = { "ulvo.session": JSON.stringify({ token: TOKEN, user: ADA }) };
const OFFERS_OFF = { ...SESSION, "ulvo.desktop.offers": "off" };
const CLOCK_MS = Date.parse(CLOCK_AT);
const POLL_MS = 4000;
const ZOOM_TEXT = "Zoom looks like it is in a call";

const fakeAudio = fakeAudioWithApps([{ pid: 4242, image: "zoom" }]);

/** The upcoming answer with one meeting going on at the page's clock, its join link of this kind. */
function goingOn(kind) {
  return {
    events: [{
      id: "e1", accountId: "acc-1", title: "Weekly sync",
      startsAt: new Date(CLOCK_MS - 300_000).toISOString(), endsAt: new Date(CLOCK_MS + 1_500_000).toISOString(),
      allDay: false, attendees: [], agenda: null, online: { kind, url: "https://meet.example.test/e1" },
    }],
    unread: [], connected: 1, dropped: { allDay: 0, declined: 0 }, recorded: [], answered: [],
  };
}

/** Runs the page's clock over the next poll and waits for its list_sources to have been answered. */
async function nextPoll(page, host) {
  const before = (await host.invokes()).filter((e) => e.cmd === "plugin:capture|list_sources").length;
  await page.clock.runFor(POLL_MS);
  await host.waitInvokes("plugin:capture|list_sources", before + 1, { outcome: "resolved" });
  // The poll's last question is offer_state; once it is answered, the bar is as the poll leaves it.
  const states = (await host.invokes()).filter((e) => e.cmd === "offer_state").length;
  await waitFor(async () => (await host.invokes()).filter((e) => e.cmd === "offer_state" && e.outcome !== "pending").length >= states,
                { what: "the poll's offer_state answered" });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(null))));
}

/**
 * A call is matched to the calendar once, when it is first seen. The page opens with the offers off (stored so),
 * lets the meetings list read the upcoming meetings, then turns them on: to the page the call starts now.
 */
async function callAfterTheList(page, host) {
  await screenShown(page, "meetings");
  await waitFor(async () => page.evaluate(() => document.querySelector("section.upcoming .up-row") !== null),
                { what: "the upcoming meeting listed" });
  assert.equal(await barText(page), null);
  await page.evaluate(() => localStorage.setItem("ulvo.desktop.offers", "on"));
  await nextPoll(page, host);
}

/** Where the bar and the shell's column are, and the height the bar published. */
function geometry(page) {
  return page.evaluate(() => {
    const bar = /** @type {HTMLElement} */ (document.querySelector("body > .coming-up"));
    const main = /** @type {HTMLElement} */ (document.querySelector(".shell > .main"));
    const shell = /** @type {HTMLElement} */ (document.querySelector(".shell"));
    return {
      published: getComputedStyle(document.documentElement).getPropertyValue("--coming-up-h").trim(),
      barTop: bar.getBoundingClientRect().top,
      barBottom: bar.getBoundingClientRect().bottom,
      barHeight: bar.getBoundingClientRect().height,
      mainTop: main.getBoundingClientRect().top,
      shellPad: parseFloat(getComputedStyle(shell).paddingTop),
    };
  });
}

describe("the call offers' bar", { skip }, () => {
  const run = spineRun();

  test("the bar says which application is in a call and pushes the shell down, wide and narrow", () =>
    run.withApp({ accounts: [account(TOKEN, ADA)], storage: SESSION, fakeAudio, width: 1240 }, async ({ page }) => {
      await screenShown(page, "meetings");
      await barShows(page, ZOOM_TEXT);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("body > .coming-up > *")]
        .map((n) => [n.tagName.toLowerCase() + "." + n.className, n.textContent, n.getAttribute("aria-label")])), [
        ["span.cu-dot", "", null],
        ["span.cu-text", ZOOM_TEXT, null],
        ["button.cu-go", "Record the meeting", null],
        ["button.cu-no", "✕", "Dismiss"],
      ]);
      for (const width of [1240, 899]) {
        await page.setViewportSize({ width, height: 720 });
        const g = await waitFor(async () => {
          const now = await geometry(page);
          return now.published === Math.ceil(now.barHeight) + "px" ? now : null;
        }, { what: `the bar's height published at ${width} px` });
        assert.ok(g.barHeight > 0, JSON.stringify(g));
        assert.equal(g.barTop, 28, "right under the title bar");
        assert.equal(g.shellPad, 28 + Math.ceil(g.barHeight), JSON.stringify(g));
        assert.ok(g.mainTop >= g.barBottom, `the bar covers the screen at ${width} px: ${JSON.stringify(g)}`);
        await lookAt(page, `bar-${width}`, { what: `the bar at ${width} px` });
      }
    }));

  test("Record the meeting records Zoom's sound, names the meeting after it, and the stop uploads it", () =>
    run.withApp({ accounts: [account(TOKEN, ADA)], storage: SESSION, fakeAudio, width: 1240 }, async ({ page, host, fake }) => {
      await screenShown(page, "meetings");
      await barShows(page, ZOOM_TEXT);
      await page.click("body > .coming-up button.cu-go");
      await screenShown(page, "record");
      await waitCalls(fake, "recordings-create", 1, { method: "POST" });
      const created = (await meetings(fake))[0];
      assert.equal(JSON.parse(created.bodyText).autoTitle, "Call in Zoom");
      const [start] = (await host.invokes()).filter((e) => e.cmd === "plugin:capture|start_capture");
      assert.equal(start.outcome === "resolved" || start.outcome === "pending", true, JSON.stringify(start));
      await waitFor(async () => (await page.evaluate(() => document.querySelector(".record .dock-stop") !== null)),
                    { what: "the recording running" });

      await host.trayMenu("stop");
      const client = await waitFor(async () => {
        const entry = (await fake.log()).find((e) => typeof e.target === "string" && e.target.includes("client="));
        if (!entry) return null;
        const query = new URLSearchParams(entry.target.slice(entry.target.indexOf("?") + 1));
        return JSON.parse(query.get("client") ?? "{}");
      }, { timeoutMs: 30000, what: "the upload with its client" });
      assert.equal(client.source, "4242", "the call's own sound was recorded");

      // The call was answered: it is not offered again while it lasts.
      for (let i = 0; i < 3; i++) {
        await nextPoll(page, host);
        assert.equal(await barText(page), null, `poll ${i + 1} after the recording`);
      }
    }));

  test("a calendar meeting going on names the offer when its kind fits, and accepting answers its calendar offer", () =>
    run.withApp({
      accounts: [account(TOKEN, ADA)], storage: OFFERS_OFF, fakeAudio, width: 1240,
      beforeOpen: () => run.fake?.calendar(TOKEN, goingOn("zoom")),
    }, async ({ page, host, fake }) => {
      await callAfterTheList(page, host);
      await barShows(page, "Weekly sync");
      await page.click("body > .coming-up button.cu-go");
      await screenShown(page, "record");
      const posted = await waitFor(async () => {
        const bodies = /** @type {any[]} */ (await fake.bodies("calendar-scheduled"));
        return bodies.map((b) => (typeof b === "string" ? JSON.parse(b) : b)).find((b) => b.answered?.includes("e1")) ?? null;
      }, { what: "the meeting's offer answered on the service" });
      assert.deepEqual(posted.answered, ["e1"]);
    }));

  test("a meeting whose join link is of another kind leaves the offer to the application", () =>
    run.withApp({
      accounts: [account(TOKEN, ADA)], storage: OFFERS_OFF, fakeAudio, width: 1240,
      beforeOpen: () => run.fake?.calendar(TOKEN, goingOn("teams")),
    }, async ({ page, host }) => {
      await callAfterTheList(page, host);
      await barShows(page, ZOOM_TEXT);
    }));

  test("the dismiss puts the call away while it lasts; minimized, the window still offers it in the bar only", () =>
    run.withApp({ accounts: [account(TOKEN, ADA)], storage: SESSION, fakeAudio, width: 1240 }, async ({ page, host }) => {
      await screenShown(page, "meetings");
      await barShows(page, ZOOM_TEXT);
      await host.userMinimize("main");
      await nextPoll(page, host);
      assert.equal(await barText(page), ZOOM_TEXT, "minimized, the bar is the offer");
      const states = (await host.invokes()).filter((e) => e.cmd === "offer_state");
      assert.ok(states.length >= 2);
      assert.equal((await host.invokes()).some((e) => e.cmd === "show_call_card"), false);
      assert.equal((await host.windows()).some((w) => w.label.startsWith("card-")), false);

      await page.click("body > .coming-up button.cu-no");
      await barShows(page, null);
      for (let i = 0; i < 3; i++) {
        await nextPoll(page, host);
        assert.equal(await barText(page), null, `poll ${i + 1} after the dismiss`);
      }
    }));

  test("the offers switch in the settings turns the bar off within a poll and back on", () =>
    run.withApp({ accounts: [account(TOKEN, ADA)], storage: SESSION, fakeAudio, width: 1240 }, async ({ page, host, app }) => {
      await screenShown(page, "meetings");
      await barShows(page, ZOOM_TEXT);
      await openSettings(page);
      const toggle = '[data-setting="offers"]';
      await page.waitForSelector(toggle);
      assert.equal(await page.getAttribute(toggle, "aria-checked"), "true");
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-setting^="offers"]')].map((r) => r.getAttribute("data-setting"))),
                       ["offers"], "no application is muted");
      await lookAt(page, "settings-offers", { what: "this computer's block with the offers switch" });

      await page.click(toggle);
      await waitFor(async () => (await page.getAttribute(toggle, "aria-checked")) === "false", { what: "the switch off" });
      assert.equal((await app.storage())["ulvo.desktop.offers"], "off");
      await nextPoll(page, host);
      assert.equal(await barText(page), null, "off within one poll");

      await page.click(toggle);
      await waitFor(async () => (await page.getAttribute(toggle, "aria-checked")) === "true", { what: "the switch on" });
      assert.equal((await app.storage())["ulvo.desktop.offers"], "on");
      // One poll off kept the call in mind unanswered, so it comes back at once.
      await nextPoll(page, host);
      assert.equal(await barText(page), ZOOM_TEXT);
      assert.notEqual(await screenInFront(page), "record");
    }));
});
