// Debian's Chromium driven through playwright-core: headless, a fresh profile for every run, no browser
// download ever.
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { chromium } from "playwright-core";

import { missingTool } from "./loopback_host.mjs";

export const CHROMIUM = "/usr/bin/chromium";

const ARGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync"];

/** The reason to skip when Chromium is missing (outside CI); under CI=true a missing Chromium throws. */
export function browserMissing() { return missingTool(CHROMIUM); }

/**
 * A new browser with a fresh profile: {context, close()}; close() also removes the profile. options go to
 * launchPersistentContext (viewport, colorScheme, locale, timezoneId); the user agent is always Chromium's own.
 */
export async function launchBrowser(options = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), "ulvo-profile-"));
  let context;
  try {
    context = await chromium.launchPersistentContext(dir, {
      ...options, executablePath: CHROMIUM, headless: true, args: ARGS, timeout: 30000,
    });
  } catch (e) {
    await rm(dir, { recursive: true, force: true });
    throw e;
  }
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/** Opens url in a page and waits until the fixture's helpers are ready. */
export async function openFixture(context, url, page) {
  page ??= await context.newPage();
  await page.goto(url, { waitUntil: "load", timeout: 15000 });
  await page.waitForFunction(() => document.documentElement.dataset.fixture === "ready", null, { timeout: 10000 });
  return page;
}

/** The moment every page test starts at: late on a Saturday in Sofia, already Sunday there, still Saturday in UTC. */
export const CLOCK_AT = "2026-03-28T23:30:00Z";

// Marks a tab whose storage was seeded, so that a reload keeps what the page made of it.
const SEEDED_MARK = "ulvo.test.seeded";

/**
 * Opens the main window's page of host in a browser of its own: a fresh profile, the page's clock installed
 * at clockAt before the first navigation, and local storage seeded once from `storage` (values that are not
 * texts are stored as their JSON); beforeLoad(context), when given, runs just before the first navigation
 * (for a test's own init scripts). Answers {page, context, errors, consoleErrors, storage(), close()}: errors
 * collects the page's uncaught errors, consoleErrors what it wrote to the console as errors (failed loads
 * among them); storage() reads local storage back as an object.
 */
export async function openApp(host, {
  width = 1100, height = 720, colorScheme = "dark", locale = "en-US", timezoneId = "Europe/Sofia",
  clockAt = CLOCK_AT, storage = {}, beforeLoad,
} = {}) {
  const browser = await launchBrowser({ viewport: { width, height }, colorScheme, locale, timezoneId });
  try {
    const { context } = browser;
    const page = context.pages()[0] ?? await context.newPage();
    const errors = [];
    const consoleErrors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    page.on("console", (message) => { if (message.type() === "error") consoleErrors.push(message.text()); });
    await page.clock.install({ time: clockAt });
    const entries = Object.entries(storage).map(([k, v]) => [k, typeof v === "string" ? v : JSON.stringify(v)]);
    await context.addInitScript(({ origin, entries, mark }) => {
      if (location.origin !== origin || window.top !== window) return;
      if (sessionStorage.getItem(mark)) return;
      for (const [key, value] of entries) localStorage.setItem(key, value);
      sessionStorage.setItem(mark, "1");
    }, { origin: host.origin, entries, mark: SEEDED_MARK });
    await beforeLoad?.(context);
    await page.goto(host.ready.main, { waitUntil: "load", timeout: 15000 });
    return {
      page, context, errors, consoleErrors,
      storage: () => page.evaluate(() => {
        const all = {};
        for (let i = 0; i < localStorage.length; i++) {
          const key = /** @type {string} */ (localStorage.key(i));
          all[key] = localStorage.getItem(key);
        }
        return all;
      }),
      close: () => browser.close(),
    };
  } catch (e) {
    await browser.close();
    throw e;
  }
}
