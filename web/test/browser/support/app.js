// The main window's real pages for one test file: the fake service and the page build once per file, then per
// test a fresh test host serving those pages, a fresh browser on them, and, whatever happens, both ended by
// pid. Every test also checks that the page never touched a command of the macOS surface.
import assert from "node:assert/strict";
import { after, before } from "node:test";

import { browserMissing, openApp } from "../../harness/browser.mjs";
import { fakeBinary, startFake } from "../../harness/fake.js";
import { hostBinary, missingTool, startHost, waitFor } from "../../harness/loopback_host.mjs";
import { buildPages } from "../../harness/pages.js";

/** Why the file cannot run here (a tool is missing outside CI), or false. */
export const skip = missingTool(hostBinary()) ?? missingTool(fakeBinary()) ?? browserMissing() ?? false;

// Commands only the macOS surface may send; a page on this surface that sends one took the wrong branch.
const MACOS_ONLY = [/^plugin:updater\|/, /^plugin:menu\|/, /^plugin:resources\|close$/, /(^|\|)open_notice_settings$/];

/**
 * Installs the file's before/after hooks and answers the run: {fake, pages} once `before` ran, and
 * withApp(options, fn) for each test.
 */
export function spineRun() {
  const run = {
    /** @type {import("../../harness/fake.js").FakeService | null} */
    fake: null,
    /** @type {{dir: string, build: string} | null} */
    pages: null,
    /**
     * One test: the fake reset (and seeded with `accounts`), a host on the built pages, `beforeOpen(host)` (to
     * script the host before the page loads), the page opened with the given openApp options, then
     * fn({host, app, page, fake}).
     * @param {{accounts?: object[], hostArgs?: string[], fakeAudio?: string,
     *   beforeOpen?: (host: import("../../harness/loopback_host.mjs").LoopbackHost) => Promise<unknown>,
     *   storage?: Record<string, unknown> | ((host: import("../../harness/loopback_host.mjs").LoopbackHost) =>
     *     Record<string, unknown> | Promise<Record<string, unknown>>)}
     *   & Omit<NonNullable<Parameters<typeof openApp>[1]>, "storage">} options
     * @param {(ctx: {host: import("../../harness/loopback_host.mjs").LoopbackHost, app: Awaited<ReturnType<typeof openApp>>,
     *   page: import("playwright-core").Page, fake: import("../../harness/fake.js").FakeService}) => Promise<void>} fn
     */
    async withApp({ accounts, hostArgs = [], fakeAudio, beforeOpen, ...open } = {}, fn) {
      const fake = /** @type {import("../../harness/fake.js").FakeService} */ (run.fake);
      await fake.reset();
      if (accounts) await fake.accounts(accounts);
      const host = await startHost({ pages: run.pages?.dir, args: hostArgs, fakeAudio });
      let app = null;
      try {
        await beforeOpen?.(host);
        // Storage that names the host's own folders is made once the host is there.
        const storage = typeof open.storage === "function" ? await open.storage(host) : open.storage;
        app = await openApp(host, { ...open, storage });
        await fn({ host, app, page: app.page, fake });
        const strays = (await host.invokes()).filter((e) => MACOS_ONLY.some((re) => re.test(e.cmd)));
        assert.deepEqual(strays, [], "commands of the macOS surface were sent");
        assert.deepEqual(app.errors, [], "the page threw");
      } finally {
        await app?.close();
        await host.stop();
      }
    },
  };
  before(async () => {
    run.fake = await startFake();
    run.pages = buildPages(run.fake.origin);
  });
  after(async () => { await run.fake?.stop(); });
  return run;
}

/** A seeded account: a dummy token and its user. */
export function account(token, user) { return { token, user }; }

export const ADA = { id: "u-ada", name: "Ada Lovelace", email: "ada@example.com" };
export const BOB = { id: "u-bob", name: "Bob Byron", email: "bob@example.com" };

/** Waits (bounded) for the screen called name in front: answers its node's handle. */
export async function screenShown(page, name, timeoutMs = 10000) {
  return page.waitForSelector(`.main > section.screen[data-screen="${name}"], .main > section.screen.${name}`,
                              { timeout: timeoutMs, state: "attached" });
}

/** The name of the screen in front, read from the page ("" while none). */
export function screenInFront(page) {
  return page.evaluate(() => {
    const s = document.querySelector(".main > section.screen");
    if (!s) return "";
    return s.getAttribute("data-screen") ?? (s.classList.contains("signin") ? "signin" : "?");
  });
}

/** Waits (bounded) until the fake's log holds a request that pred accepts; answers the log. */
export async function fakeSaw(fake, pred, what, timeoutMs = 10000) {
  return waitFor(async () => {
    const log = await fake.log();
    return log.some(pred) ? log : null;
  }, { timeoutMs, what });
}

/**
 * From the next load on, the page notes the name of every screen put in front (or in the overlay), in order,
 * in window.__screensShown: the order of screens is then read as a fact rather than caught in passing.
 */
export function noteScreens(context) {
  return context.addInitScript(() => {
    const seen = [];
    Object.defineProperty(window, "__screensShown", { value: seen });
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (!(n instanceof HTMLElement) || !n.matches("section.screen")) continue;
          if (!n.parentElement?.matches(".main, .over-box")) continue;
          seen.push(n.getAttribute("data-screen") ?? (n.classList.contains("signin") ? "signin" : "?"));
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
}

/** The screens noted since the load (see noteScreens). */
export function screensShown(page) {
  return page.evaluate(() => [.../** @type {string[]} */ ((/** @type {any} */ (window)).__screensShown ?? [])]);
}
