// The call card's real page in Chromium against the test host, whose paced fake sound system lists Microsoft
// Teams and Zoom in a call, and the fake service: the card as it shows and sizes its window, its countdown held
// by the pointer and the open menu, and its answers reaching main's page (expire, mute, record); a card window
// that has no call to offer stays empty and silent.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { meetings } from "../harness/fake.js";
import { inOrder, waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { ADA, account, screenInFront, screenShown, skip, spineRun } from "./support/app.js";
import { openSettings } from "./support/calendar.js";
import { waitCalls } from "./support/meetings.js";
import { barShows, barText, fakeAudioWithApps } from "./support/offers.js";

const TOKEN = "tok-ada";
const SESSION = { "ulvo.session": JSON.stringify({ token: TOKEN, user: ADA }) };
const POLL_MS = 4000;
const CARD_MS = 10_000;
const TEAMS_TEXT = "Microsoft Teams looks like it is in a call";
const ZOOM_TEXT = "Zoom looks like it is in a call";
const MUTED_KEY = "ulvo.desktop.offers.muted";
// The card window's room around the card: the body's padding above and below it.
const CARD_ROOM = 50;
// Where the pointer rests when it is off the card: in the body's padding, left of the card.
const OFF_CARD = { x: 2, y: 150 };

const fakeAudio = fakeAudioWithApps([{ pid: 4242, image: "zoom" }, { pid: 5151, image: "teams" }]);

/** The invokes that came from the window `label`, of the command cmd when given. */
async function invokesOf(host, label, cmd) {
  return (await host.invokes()).filter((e) => e.label === label && (!cmd || e.cmd === cmd));
}

/**
 * From now on main's page notes every state the bar passes through (its text, or null while hidden), so that a
 * state the next poll replaces at once is still seen.
 */
function noteBar(page) {
  return page.evaluate(() => {
    const bar = /** @type {HTMLElement} */ (document.querySelector("body > .coming-up"));
    const seen = /** @type {(string | null)[]} */ ([]);
    const now = () => (bar.hidden ? null : bar.querySelector(".cu-text")?.textContent ?? "");
    const note = () => {
      const state = now();
      if (seen.length === 0 || seen[seen.length - 1] !== state) seen.push(state);
    };
    note();
    new MutationObserver(note).observe(bar, { attributes: true, childList: true, subtree: true, characterData: true });
    /** @type {any} */ (window).__barSeen = seen;
  });
}

/** The bar's states noted since noteBar. */
function barSeen(page) {
  return page.evaluate(() => [.../** @type {(string | null)[]} */ ((/** @type {any} */ (window)).__barSeen)]);
}

/** Main's page listens to the cards' answers itself too, beside the offers: what reached the page, in order. */
function hearCards(page) {
  return page.evaluate(async () => {
    const heard = /** @type {unknown[]} */ ([]);
    /** @type {any} */ (window).__cardsHeard = heard;
    await /** @type {any} */ (window).__ULVO_SHELL__.listen("ulvo://card", (/** @type {any} */ e) => heard.push(e.payload));
  });
}

function cardsHeard(page) {
  return page.evaluate(() => [.../** @type {unknown[]} */ ((/** @type {any} */ (window)).__cardsHeard)]);
}

/** Main asks the shell for a call card, as its offers do. */
async function showCard(page, id, appName) {
  const shown = await page.evaluate((args) => /** @type {any} */ (window).__ULVO_SHELL__.invoke("show_call_card", args),
                                    { id, title: "Meeting detected", appName });
  assert.equal(shown, true, `show_call_card for ${appName}`);
}

/**
 * Opens the page of the window `label` in a tab of main's context at the window's size, its uncaught errors
 * going to `errors`. `url` defaults to the address the listing gives.
 */
async function openCardTab(app, host, label, errors, url) {
  const listed = await waitFor(() => host.window(label), { what: `${label} listed` });
  const tab = await app.context.newPage();
  tab.on("pageerror", (error) => errors.push(`${label}: ${error}`));
  await tab.setViewportSize({ width: 404, height: 160 });
  await tab.goto(url ?? host.origin + listed.address, { waitUntil: "load", timeout: 15000 });
  return tab;
}

/** The height the card's page asks for now: its wrap's, plus the room around it, within the host's bounds. */
async function wantedHeight(tab) {
  const wrap = await tab.evaluate(() => Math.ceil(document.querySelector(".offer-wrap")?.getBoundingClientRect().height ?? 0));
  return Math.min(640, Math.max(48, wrap + CARD_ROOM));
}

/**
 * Waits until the listing gives the window of `label` the height its card asks for, then lets the tab take the
 * window's size, as the real window would. Answers that height.
 */
async function windowFollows(host, tab, label) {
  const height = await waitFor(async () => {
    const wanted = await wantedHeight(tab);
    return (await host.window(label))?.height === wanted ? wanted : null;
  }, { what: `${label} as tall as its card` });
  await tab.setViewportSize({ width: 404, height });
  return height;
}

/** How far the card's countdown has run, from its bar: 0 to 1. */
function countdownPart(tab) {
  return tab.evaluate(() => {
    const bar = /** @type {HTMLElement | null} */ (document.querySelector(".offer-clock > i"));
    return (parseFloat(bar?.style.width ?? "") || 0) / 100;
  });
}

/** Runs the context's clock over the next poll of main and waits until the poll has asked its last question. */
async function nextPoll(page, host) {
  const sources = (await host.invokes()).filter((e) => e.cmd === "plugin:capture|list_sources").length;
  await page.clock.runFor(POLL_MS);
  await host.waitInvokes("plugin:capture|list_sources", sources + 1, { outcome: "resolved" });
  await waitFor(async () => (await host.invokes()).every((e) => e.cmd !== "offer_state" || e.outcome !== "pending"),
                { what: "the poll's offer_state answered" });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(null))));
}

/** What ends every test: no notice withdrawal was refused, and no card tab threw. */
async function assertCleanEnd(host, cardErrors) {
  const withdrawals = (await host.invokes()).filter((e) => e.cmd === "withdraw_call_notice");
  assert.deepEqual(withdrawals.filter((e) => e.outcome === "rejected"), [], "a withdraw_call_notice was refused");
  assert.deepEqual(cardErrors, [], "a card's page threw");
}

describe("the call card's page", { skip }, () => {
  const run = spineRun();

  test("the card sizes its window, holds its countdown, and its expire, mute and record answers reach main", () =>
    run.withApp({ accounts: [account(TOKEN, ADA)], storage: SESSION, fakeAudio }, async ({ host, app, page, fake }) => {
      /** @type {string[]} */
      const cardErrors = [];
      await screenShown(page, "meetings");
      // Neither call has its microphone open, so the bar offers the first one listed.
      await barShows(page, TEAMS_TEXT);
      await hearCards(page);

      // 1–2. Zoom's card: what it shows, and its window as tall as the card, with the menu open too.
      await showCard(page, "4242", "Zoom");
      const card0 = await openCardTab(app, host, "card-0", cardErrors);
      await card0.waitForSelector(".offer-wrap");
      // The pointer rests on the card at once, so the time the looks below take is held, not counted.
      await card0.hover(".offer-wrap");
      assert.deepEqual(await card0.evaluate(() => {
        const text = (/** @type {string} */ s) => document.querySelector(s)?.textContent ?? null;
        const more = document.querySelector("button.offer-more");
        return [text(".offer-title"), text(".offer-app"), text("button.offer-go"), more?.getAttribute("aria-label"),
                more?.getAttribute("aria-expanded"), /** @type {HTMLElement} */ (document.querySelector(".offer-menu")).hidden];
      }), ["Meeting detected", "Zoom", "Record", "More", "false", true]);
      const plain = await windowFollows(host, card0, "card-0");
      await lookAt(card0, "card", { what: "the call card" });

      await card0.click("button.offer-more");
      assert.equal(await card0.getAttribute("button.offer-more", "aria-expanded"), "true");
      assert.deepEqual(await card0.$$eval(".offer-menu:not([hidden]) button", (bs) => bs.map((b) => b.textContent)),
                       ["Open Ulvo", "Turn off offers for Zoom", "Settings…"]);
      const opened = await windowFollows(host, card0, "card-0");
      assert.ok(opened > plain, `the open menu left the window at ${opened} px (closed: ${plain} px)`);
      await lookAt(card0, "card-menu", { what: "the call card with its menu open" });

      // The open menu alone holds the countdown too, with the pointer off the card.
      await card0.mouse.move(OFF_CARD.x, OFF_CARD.y);
      const heldAt = await countdownPart(card0);
      await page.clock.runFor(CARD_MS + 2000);
      assert.deepEqual(await invokesOf(host, "card-0", "card_answer"), [], "the card answered with its menu open");
      assert.equal(await countdownPart(card0), heldAt, "the countdown ran with the menu open");

      await card0.click("button.offer-more");
      assert.equal(await card0.getAttribute("button.offer-more", "aria-expanded"), "false");
      assert.equal(await windowFollows(host, card0, "card-0"), plain, "the closed menu left the window taller");

      // 3. Left alone for a while, then under the pointer for longer than the whole countdown: held.
      await card0.mouse.move(OFF_CARD.x, OFF_CARD.y);
      await page.clock.runFor(CARD_MS / 2);
      await card0.hover(".offer-wrap");
      const part = await countdownPart(card0);
      assert.ok(part >= 0.45 && part < 0.9, `the countdown at ${part} after 5 s off the card`);
      await page.clock.runFor(15_000);
      assert.deepEqual(await invokesOf(host, "card-0", "card_answer"), [], "the card answered under the pointer");
      assert.equal(await countdownPart(card0), part, "the countdown ran under the pointer");

      // Off the card again, it takes up where it was held: the held time neither counts nor starts it afresh.
      const rest = (1 - part) * CARD_MS;
      await card0.mouse.move(OFF_CARD.x, OFF_CARD.y);
      await page.clock.runFor(200);
      assert.deepEqual(await invokesOf(host, "card-0", "card_answer"), [], "the card expired as the pointer left");
      await page.clock.runFor(rest - 1200);
      assert.deepEqual(await invokesOf(host, "card-0", "card_answer"), [], "the card expired before its time");
      await page.clock.runFor(2000);
      // Bounded tightly: the clock also runs on its own, and a longer wait would let a late expire in.
      await waitFor(async () => (await invokesOf(host, "card-0", "card_answer")).length > 0,
                    { timeoutMs: 1500, what: "the card's expire by the end of its countdown" });
      await waitFor(async () => (await host.acts()).includes("close card-0"), { what: "card-0 closed" });
      await page.clock.runFor(1000);
      assert.equal((await invokesOf(host, "card-0", "card_answer")).length, 1, "the card's answers");
      await waitFor(async () => (await cardsHeard(page)).length >= 1, { what: "main to hear the expire" });
      assert.deepEqual(await cardsHeard(page), [{ id: "4242", action: "expire", app: "Zoom" }]);
      assert.equal(await host.window("card-0"), undefined, "card-0 is still listed");
      // An expired card is no answer to the offer: main stays as it was.
      assert.equal(await screenInFront(page), "meetings");
      assert.equal(await barText(page), TEAMS_TEXT);
      assert.equal(JSON.parse((await app.storage())["ulvo.session"] ?? "null")?.token, TOKEN, "main signed out");
      await card0.close();

      // 4. Teams' card turns its offers off: the bar drops it, and the next poll offers Zoom.
      await showCard(page, "5151", "Microsoft Teams");
      const card1 = await openCardTab(app, host, "card-1", cardErrors);
      await card1.waitForSelector(".offer-wrap");
      await card1.click("button.offer-more");
      await noteBar(page);
      await card1.click('.offer-menu button:text-is("Turn off offers for Microsoft Teams")');
      await waitFor(async () => (await app.storage())[MUTED_KEY] !== undefined, { what: "the mute list stored" });
      assert.equal((await app.storage())[MUTED_KEY], JSON.stringify([{ id: "5151", name: "Microsoft Teams" }]));
      await barShows(page, null);
      await waitFor(async () => (await host.acts()).includes("close card-1"), { what: "card-1 closed" });
      await nextPoll(page, host);
      await barShows(page, ZOOM_TEXT);
      // Whatever poll was on its way when the answer came, Teams was not offered again.
      assert.deepEqual(await barSeen(page), [TEAMS_TEXT, null, ZOOM_TEXT]);
      assert.equal((await cardsHeard(page)).at(-1)?.action, "mute");
      await card1.close();

      await openSettings(page);
      const row = '[data-setting="offers-Microsoft Teams"]';
      await page.waitForSelector(row);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-setting^="offers"]')]
        .map((n) => [n.getAttribute("data-setting"), n.querySelector(".set-name")?.textContent, n.getAttribute("aria-checked")])), [
        ["offers", "Offer to record calls", "true"],
        ["offers-Microsoft Teams", "Offer to record for Microsoft Teams", "false"],
      ]);
      await page.locator(row).scrollIntoViewIfNeeded();
      await lookAt(page, "offer-settings", { what: "the call offers in the settings, Teams turned off" });
      await page.click(row);
      await page.waitForSelector(row, { state: "detached" });
      assert.equal((await app.storage())[MUTED_KEY], "[]");
      assert.equal(await page.getAttribute('[data-setting="offers"]', "aria-checked"), "true");
      await page.keyboard.press("Escape");
      await page.waitForSelector('section.screen[data-screen="profile"]', { state: "detached" });

      // 5. Zoom's card records it: main comes up with the Record screen, the meeting named after the call.
      await showCard(page, "4242", "Zoom");
      const card2 = await openCardTab(app, host, "card-2", cardErrors);
      await card2.waitForSelector(".offer-wrap");
      // Main out of the way first, so that bringing it up shows in its state as well as in the log.
      await host.userMinimize("main");
      await card2.click("button.offer-go");
      await waitFor(async () => (await host.acts()).includes("close card-2"), { what: "card-2 closed" });
      const acts = await host.acts();
      const since = acts.slice(acts.indexOf("build card-2"));
      assert.ok(inOrder(since, ["show main", "unminimize main", "focus main"]), JSON.stringify(since));
      assert.deepEqual(await waitFor(async () => {
        const main = await host.window("main");
        return main && !main.minimized ? [main.visible, main.minimized, main.focused] : null;
      }, { what: "main up again" }), [true, false, true]);
      await screenShown(page, "record");
      await waitCalls(fake, "recordings-create", 1, { method: "POST" });
      const created = (await meetings(fake)).map((m) => JSON.parse(m.bodyText));
      assert.equal(created.length, 1, "meetings created");
      assert.equal(created[0].autoTitle, "Call in Zoom");
      assert.equal(await barText(page), null, "the bar still offers the call being recorded");
      assert.deepEqual((await cardsHeard(page)).map((p) => /** @type {any} */ (p).action), ["expire", "mute", "record"]);
      await card2.close();

      await assertCleanEnd(host, cardErrors);
    }));

  test("a card window with no call to offer stays empty and neither answers nor sizes itself", () =>
    run.withApp({ accounts: [account(TOKEN, ADA)], storage: SESSION, fakeAudio }, async ({ host, app, page }) => {
      /** @type {string[]} */
      const cardErrors = [];
      await screenShown(page, "meetings");
      const built = await host.control("POST", "build", { label: "card-9", url: "card.html" });
      assert.equal(built.label, "card-9");
      const card9 = await openCardTab(app, host, "card-9", cardErrors, built.url);
      await host.waitInvokes("card_subject", 1, { outcome: "resolved" });
      assert.equal((await invokesOf(host, "card-9", "card_subject")).length, 1);
      // Past the whole countdown: nothing was started that could answer.
      await page.clock.runFor(CARD_MS + 2000);
      assert.equal(await card9.evaluate(() => document.getElementById("card")?.childNodes.length), 0);
      assert.deepEqual((await invokesOf(host, "card-9")).map((e) => e.cmd), ["card_subject"]);
      assert.ok(await host.window("card-9"), "card-9 closed");
      assert.equal(await card9.evaluate(() => /** @type {any} */ (window).__ULVO_SHELL__.invoke("card_subject")), null);
      await card9.close();

      await assertCleanEnd(host, cardErrors);
    }));
});
