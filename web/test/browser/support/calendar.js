// What the calendar page tests share: the English texts, receiver ports of the test's own, the browser's side of
// a connection (the opener's address visited in a second tab), the welcome and the calendars section as a user
// reads them, and the checks every calendar test ends with.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";

import { freePorts, waitFor } from "../../harness/loopback_host.mjs";
import { WEB_DIR } from "../../harness/pages.js";
import { screenShown } from "./app.js";

/** The English text table the pages show. */
export const EN = JSON.parse(readFileSync(path.join(WEB_DIR, "src/strings/en.json"), "utf8")).strings;

/** A text that is markup and a replacement pattern at once: it must reach the screen as it is. */
export const HOSTILE = "Q3 $& costs <img src=x onerror=alert(1)>";

/** The host's flags for browser flows: five receiver ports of this test's own, and the wait for the browser. */
export async function flowArgs(browserWaitMs = 30000) {
  const ports = await freePorts(5);
  return { ports, args: [`--loopback-ports=${ports.join(",")}`, `--browser-wait-ms=${browserWaitMs}`] };
}

/** Where the host's opener was sent, in order (the native flows' addresses and the page's own). */
export async function openedAddresses(host) {
  return (await host.acts()).filter((a) => a.startsWith("open ")).map((a) => a.slice("open ".length));
}

/** Waits (bounded) until the opener took n addresses starting with prefix; answers the n-th. */
export async function waitOpened(host, prefix, n = 1, timeoutMs = 10000) {
  const list = await waitFor(async () => {
    const found = (await openedAddresses(host)).filter((a) => a.startsWith(prefix));
    return found.length >= n ? found : null;
  }, { timeoutMs, what: `address ${n} starting ${prefix} at the opener` });
  return list[n - 1];
}

/**
 * The user's browser: the address opened in a second tab of the page's browser, which follows the service's
 * redirect to the host's receiver. Answers where the tab ended and what it says.
 */
export async function visit(context, url) {
  const tab = await context.newPage();
  try {
    await tab.goto(url, { waitUntil: "load", timeout: 15000 });
    return { url: tab.url(), text: ((await tab.textContent("body")) ?? "").trim() };
  } finally {
    await tab.close();
  }
}

/** Signs in with Google through the real sign_in: the authorize address visited in a tab. */
export async function signInThroughBrowser({ page, host, app, fake }) {
  await screenShown(page, "signin");
  await page.click("button.google-btn");
  const url = await waitOpened(host, `${fake.url}/oauth/authorize?`);
  const back = await visit(app.context, url);
  assert.equal(back.text, "Ulvo is finishing signing you in. You can close this tab.");
}

/** Signs in with Google through a sign_in the test scripted to answer this session. */
export async function signInScripted(page) {
  await screenShown(page, "signin");
  await page.click("button.google-btn");
}

/** The answer a scripted sign_in gives for {token, user}. */
export function signedIn(token, user) {
  return [{ resolve: { token, user, adopted: 0 } }];
}

/**
 * The welcome screen as a user reads it, or null while it is not in front: its parts in order, which show, the
 * connect buttons a user can see ([class, text, disabled]), the state line ([class, text] or null) and the
 * administrator box (or null).
 */
export function welcomeFacts(page) {
  return page.evaluate(() => {
    const s = document.querySelector(".main > section.screen.welcome");
    if (!s) return null;
    const seen = (/** @type {Element | null} */ e) => !!e && /** @type {HTMLElement} */ (e).getClientRects().length > 0;
    const state = /** @type {HTMLElement | null} */ (s.querySelector(":scope > p.state"));
    const mark = s.querySelector(":scope > .mark");
    const box = s.querySelector(".errbox");
    return {
      parts: [...s.children].map((c) => c.className),
      shown: [...s.children].filter((c) => !(/** @type {HTMLElement} */ (c)).hidden).map((c) => c.classList[0]),
      mark: [mark?.getAttribute("role"), mark?.getAttribute("aria-label")],
      title: s.querySelector(":scope > .title-lg")?.textContent,
      why: s.querySelector(":scope > p.welcome-why.consent-copy")?.textContent,
      later: s.querySelector(":scope > button.link-btn")?.textContent,
      options: [...s.querySelectorAll("button.set-btn")].filter(seen)
        .map((b) => [b.className, b.textContent, (/** @type {HTMLButtonElement} */ (b)).disabled]),
      state: state && seen(state) ? [state.className, state.textContent] : null,
      admin: box && seen(box) ? [...box.children].map((c) => c.classList.contains("copy-at")
        ? { copyAt: [...c.children].map((k) => k.className), value: c.querySelector(".copy-val")?.textContent }
        : [c.tagName.toLowerCase(), c.className, c.textContent]) : null,
    };
  });
}

/** Waits (bounded) until the welcome is settled (its options usable, or its box shown); answers its facts. */
export async function welcomeSettled(page, what, timeoutMs = 15000) {
  return waitFor(async () => {
    const f = await welcomeFacts(page);
    if (!f) return null;
    const usable = f.options.length > 0 && f.options.every((o) => o[2] === false);
    return usable || f.admin ? f : null;
  }, { timeoutMs, what: `the welcome ${what}` });
}

/** The calendars section's node, found by its glyph wherever the settings show. */
const CALENDARS = '.set-section:has(> .set-head[data-glyph="calendar"])';

/**
 * The calendars section as a user reads it, top to bottom: each calendar line, the administrator box, the hint,
 * the row of connect buttons and the erase rows. Null while the section is missing or hidden.
 */
export function calendarsFacts(page) {
  return page.evaluate((selector) => {
    const sec = /** @type {HTMLElement | null} */ (document.querySelector(selector));
    if (!sec || sec.hidden || sec.getClientRects().length === 0) return null;
    const text = (/** @type {Element | null | undefined} */ e) => e?.textContent ?? null;
    const button = (/** @type {Element | null} */ b) => b && {
      kind: b.className, text: b.textContent, disabled: (/** @type {HTMLButtonElement} */ (b)).disabled,
    };
    const items = [];
    for (const n of sec.querySelectorAll(".set-act, .errbox, .consent-copy, .set-actions, .set-erase")) {
      if ((/** @type {HTMLElement} */ (n)).getClientRects().length === 0) continue;
      if (n.matches(".set-act")) {
        items.push({
          line: text(n.querySelector(".set-name")), value: text(n.querySelector(".set-sub")),
          hint: text(n.querySelector(".set-hint")), button: button(n.querySelector(":scope > button")),
        });
      } else if (n.matches(".set-actions")) {
        items.push({ add: [...n.querySelectorAll("button")].map((b) => [b.className, b.textContent, !!b.querySelector("svg")]) });
      } else if (n.matches(".set-erase")) {
        items.push({ erase: text(n.querySelector(".set-name")), value: text(n.querySelector(".set-sub")) });
      } else if (n.matches(".errbox")) {
        items.push({ box: [...n.children].map((c) => [c.tagName.toLowerCase(), c.className, c.textContent]) });
      } else {
        items.push({ hint: text(n) });
      }
    }
    return { title: text(sec.querySelector(".set-head")), load: sec.getAttribute("data-load"), items };
  }, CALENDARS);
}

/** Waits (bounded) until the calendars section shows and pred accepts its facts; answers them. */
export function calendarsShown(page, pred, what, timeoutMs = 10000) {
  return waitFor(async () => {
    const f = await calendarsFacts(page);
    return f && pred(f) ? f : null;
  }, { timeoutMs, what: `the calendars section ${what}` });
}

/** The calendars section's element (for clicks inside it). */
export function calendarsSectionAt(page) {
  return page.locator(CALENDARS);
}

/** The settings screen's state line: [class, text], or null while hidden. */
export function settingsState(page) {
  return page.evaluate(() => {
    const state = /** @type {HTMLElement | null} */ (document.querySelector('section.screen[data-screen="profile"] p.state'));
    return state && !state.hidden ? [state.className, state.textContent] : null;
  });
}

/**
 * Opens the settings the way a user does from the meetings list: the rail's account button in a wide window
 * (an overlay beside the list), the list head's account button in a narrow one (a screen of its own).
 */
export async function openSettings(page) {
  const wide = await page.evaluate(() => document.querySelector(".shell")?.classList.contains("wide") === true);
  await page.click(wide ? "button.rail-account" : 'section.screen[data-screen="meetings"] .head-account');
  const where = wide ? ".over .over-box" : ".main";
  await page.waitForSelector(`${where} > section.screen[data-screen="profile"]`, { timeout: 10000, state: "attached" });
  return wide ? "overlay" : "screen";
}

/**
 * Opens the settings with one place in sight: on a wide window the overlay holds every place; on a narrow one
 * the main page lists them, and the place opens as a page of its own.
 * @param {import("playwright-core").Page} page @param {string} title the place's title as the list shows it
 */
export async function openSettingsPlace(page, title) {
  const where = await openSettings(page);
  if (where === "screen") {
    await page.locator(".set-places button.set-door", { hasText: title }).click();
    await page.waitForSelector('.main > section.screen[data-screen="profile"][data-mode="door"]', { timeout: 10000 });
  }
  return where;
}

/**
 * The open confirmation sheet as a user reads it (its question, detail, danger button and error), or null.
 * @param {import("playwright-core").Page} page
 */
export const sheetFacts = (page) => page.evaluate(() => {
  const sheet = document.querySelector(".sheet-back .sheet");
  if (!sheet) return null;
  const error = /** @type {HTMLElement | null} */ (sheet.querySelector(".sheet-error"));
  return {
    ask: sheet.querySelector(".sheet-ask")?.textContent,
    detail: sheet.querySelector(".sheet-detail")?.textContent ?? null,
    confirm: sheet.querySelector(".sheet-btn.danger")?.textContent,
    error: error && !error.hidden ? error.textContent : null,
  };
});

export { routeCalls } from "./meetings.js";

/** The diagnostics' kinds the fake took. */
export async function diagKinds(fake) {
  return (await fake.diag()).map((/** @type {any} */ d) => d.kind);
}

/**
 * What every calendar test ends with: the page asked the opener for nothing but the administrator's mail (every
 * other address the opener took is the fake's sign-in or consent page, opened natively), and no text became
 * markup.
 */
export async function assertNothingOpenedButMail({ host, page, fake }) {
  const invoked = (await host.invokes()).filter((e) => e.cmd === "plugin:opener|open_url");
  const addresses = await openedAddresses(host);
  const mails = addresses.filter((a) => a.startsWith("mailto:"));
  assert.equal(invoked.length, mails.length, `the page opened more than mail: ${JSON.stringify(addresses)}`);
  for (const a of addresses) {
    assert.ok(a.startsWith("mailto:?subject=") || a.startsWith(`${fake.url}/oauth/authorize?`) ||
              a.startsWith(`${fake.url}/calendar/consent?`), `the opener took ${a}`);
  }
  assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0, "a text became markup");
}
