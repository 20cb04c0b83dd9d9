// What the meetings list and meeting screen tests share: the seeded accounts and meetings, a session for one of
// them, the list as a user reads it, opening a meeting, the text an element shows, and the fake's log read per route.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { waitFor } from "../../harness/loopback_host.mjs";
import { screenShown } from "./app.js";

const here = path.dirname(fileURLToPath(import.meta.url));

/** The fixture the fake is seeded with: {accounts: [{token, user, me}], recordings: [...]}. */
export const FIXTURE = JSON.parse(readFileSync(path.resolve(here, "../../fixtures/service/meetings.json"), "utf8"));

/** @param {string} id @returns {any} the fixture's record of that meeting */
export function fixtureMeeting(id) {
  const found = FIXTURE.recordings.find((/** @type {any} */ r) => r.id === id);
  if (!found) throw new Error(`the fixture has no meeting ${id}`);
  return found;
}

/** @param {string} token @returns {any} the fixture's account of that token */
export function fixtureAccount(token) {
  const found = FIXTURE.accounts.find((/** @type {any} */ a) => a.token === token);
  if (!found) throw new Error(`the fixture has no account ${token}`);
  return found;
}

/** Local storage that signs the page in as the fixture account of `token`. */
export function sessionOf(token) {
  return { "ulvo.session": JSON.stringify({ token, user: fixtureAccount(token).user }) };
}

/** The fake's log entries of one route (and method), in order. */
export async function routeCalls(fake, route, method) {
  return (await fake.log()).filter((/** @type {any} */ e) => e.route === route && (!method || e.method === method));
}

/** Waits (bounded) until the fake logged at least n calls of the route, and answers them. */
export async function waitCalls(fake, route, n, { method, timeoutMs = 10000 } = {}) {
  /** @type {any[]} */
  let calls = [];
  await waitFor(async () => (calls = await routeCalls(fake, route, method)).length >= n,
                { timeoutMs, what: `${n} call(s) of ${method ?? ""} ${route}` });
  return calls;
}

/**
 * The list as a user reads it, top to bottom: day heads as {head}, rows as {title, meta, end, tags, working,
 * status, bad, live, del}.
 */
export function readList(page) {
  return page.evaluate(() => {
    const list = document.querySelector('section.screen[data-screen="meetings"] .list');
    if (!list) return null;
    const text = (/** @type {Element | null} */ e) => (e?.textContent ?? "").replace(/\s+/g, " ").trim();
    /** @type {any[]} */
    const out = [];
    for (const node of list.querySelectorAll(".day-head, .row-wrap")) {
      if (node.classList.contains("day-head")) {
        out.push({ head: text(node) });
        continue;
      }
      const status = node.querySelector(".row-status");
      out.push({
        title: text(node.querySelector(".row-title")),
        meta: text(node.querySelector(".row-meta")),
        people: text(node.querySelector(".people")),
        end: text(node.querySelector(".row-end")),
        tags: [...node.querySelectorAll(".tag")].map(text),
        working: text(node.querySelector(".working")),
        status: text(status),
        bad: status?.classList.contains("bad") ?? false,
        live: !!node.querySelector(".live-now"),
        del: !!node.querySelector(".row-del"),
      });
    }
    return out;
  });
}

/** The row of the meeting titled `title` (the first one), as readList gives it, or undefined. */
export async function rowTitled(page, title) {
  return (await readList(page))?.find((r) => r.title === title);
}

/** Waits (bounded) until the list shows a row titled `title`. */
export function waitRow(page, title, timeoutMs = 10000) {
  return page.waitForSelector(`section.screen[data-screen="meetings"] .row-title:text-is("${title}")`, { timeout: timeoutMs });
}

/** The text of the first element matching selector, white space folded; "" when there is none. */
export function textAt(page, selector) {
  return page.evaluate((s) => (document.querySelector(s)?.textContent ?? "").replace(/\s+/g, " ").trim(), selector);
}

/** Opens the meeting titled `title` from the list (in the team scope when `team`). */
export async function openMeeting(page, title, { team = false } = {}) {
  await screenShown(page, "meetings");
  if (team) {
    await page.waitForSelector(".scope-pick");
    await page.click('.scope-pick:text-is("Team")');
  }
  await waitRow(page, title);
  await page.click(`.row-title:text-is("${title}")`);
  await screenShown(page, "meeting");
  await page.waitForSelector(".detail-title:not([hidden])");
}
