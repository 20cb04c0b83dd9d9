// The pages of a build without ULVO_API in Debian's Chromium: the not-configured screen in the user's language
// and theme, and a call card page that loads cleanly, each free of serious accessibility faults in both themes.
// Screenshots go to web/test-output/ to be looked at.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { checkAxe } from "../harness/axe.mjs";
import { launchChromium } from "./support/chromium.js";
import { serveStatic } from "./support/static-server.js";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const shots = path.join(web, "test-output");
const scratch = mkdtempSync(path.join(tmpdir(), "ulvo-web-browser-"));

/** @type {import("playwright-core").Browser | null} */
let browser = null;
/** @type {Awaited<ReturnType<typeof serveStatic>> | null} */
let server = null;

before(async () => {
  const settings = path.join(scratch, "settings.json");
  writeFileSync(settings, JSON.stringify({ api: "", build: "0.1.144-00000000" }));
  const out = path.join(scratch, "dist");
  const run = spawnSync(process.execPath, [path.join(web, "build.mjs"), "--out", out, "--settings", settings], { cwd: web, encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  server = await serveStatic(out);
  browser = await launchChromium();
  mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
  rmSync(scratch, { recursive: true, force: true });
});

/**
 * Opens a page in a fresh context and collects its errors.
 * @param {string} file @param {{ locale?: string, colorScheme?: "light" | "dark", stored?: Record<string, string> }} options
 */
async function open(file, { locale = "en-US", colorScheme = "dark", stored = {} } = {}) {
  const context = await /** @type {import("playwright-core").Browser} */ (browser).newContext({ locale, colorScheme, viewport: { width: 1100, height: 720 } });
  await context.addInitScript((entries) => {
    for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
  }, stored);
  const page = await context.newPage();
  /** @type {string[]} */
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  await page.goto(/** @type {NonNullable<typeof server>} */ (server).origin + "/" + file, { waitUntil: "load", timeout: 15000 });
  return { context, page, errors };
}

/** @param {import("playwright-core").Page} page */
async function screenFacts(page) {
  await page.waitForSelector("section.screen > .errbox", { timeout: 10000 });
  return page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    theme: document.documentElement.dataset.theme,
    scheme: document.documentElement.style.getPropertyValue("color-scheme"),
    background: getComputedStyle(document.body).backgroundColor,
    texts: [...document.querySelectorAll("section.screen > .errbox > *")].map((n) => [n.tagName, n.className, n.textContent]),
    alert: document.querySelector("section.screen > .errbox")?.getAttribute("role"),
    titlebar: document.querySelectorAll("body > .titlebar[data-drag-region]").length,
  }));
}

describe("a build without ULVO_API", () => {
  it("shows the not-configured screen in English, dark", async (t) => {
    if (!browser) return t.skip("no Chromium on this machine");
    const { context, page, errors } = await open("index.html");
    const facts = await screenFacts(page);
    assert.deepEqual(facts.texts, [
      ["H1", "bad", "App is not configured"],
      ["P", "", "Missing server address. Rebuild with ULVO_API."],
    ]);
    assert.equal(facts.alert, "alert");
    assert.equal(facts.lang, "en");
    assert.equal(facts.title, "Ulvo");
    assert.equal(facts.theme, "dark");
    assert.equal(facts.scheme, "dark");
    assert.equal(facts.background, "rgb(14, 15, 19)");
    assert.equal(facts.titlebar, 1);
    await checkAxe(page, { what: "the not-configured screen, English, dark" });
    await page.screenshot({ path: path.join(shots, "not-configured-en-dark.png") });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("follows a stored Bulgarian language and light theme", async (t) => {
    if (!browser) return t.skip("no Chromium on this machine");
    const { context, page, errors } = await open("index.html", { stored: { lang: "bg", theme: "light" } });
    const facts = await screenFacts(page);
    assert.deepEqual(facts.texts, [
      ["H1", "bad", "Приложението не е настроено"],
      ["P", "", "Липсва адрес на сървъра. Компилирай отново с ULVO_API."],
    ]);
    assert.equal(facts.lang, "bg");
    assert.equal(facts.title, "Улво");
    assert.equal(facts.theme, "light");
    assert.equal(facts.background, "rgb(244, 243, 241)");
    await checkAxe(page, { what: "the not-configured screen, Bulgarian, light" });
    await page.screenshot({ path: path.join(shots, "not-configured-bg-light.png") });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("takes German from the browser's languages and the light system scheme", async (t) => {
    if (!browser) return t.skip("no Chromium on this machine");
    const { context, page, errors } = await open("index.html", { locale: "de-AT", colorScheme: "light" });
    const facts = await screenFacts(page);
    assert.equal(facts.lang, "de");
    assert.equal(facts.texts[0][2], "Die App ist nicht eingerichtet");
    assert.equal(facts.theme, "light");
    await checkAxe(page, { what: "the not-configured screen, German, light system scheme" });
    await page.screenshot({ path: path.join(shots, "not-configured-de.png") });
    assert.deepEqual(errors, []);
    await context.close();
  });

  // The card page is transparent (its window draws the card), so its background is not checked here.
  for (const colorScheme of /** @type {const} */ (["dark", "light"])) {
    it(`loads the call card page cleanly with its language set, ${colorScheme}`, async (t) => {
      if (!browser) return t.skip("no Chromium on this machine");
      const { context, page, errors } = await open("card.html", { stored: { lang: "fr" }, colorScheme });
      await page.waitForFunction(() => document.documentElement.lang === "fr", null, { timeout: 10000 });
      const facts = await page.evaluate(() => ({
        title: document.title,
        theme: document.documentElement.dataset.theme,
        landmarks: [...document.body.children].map((n) => n.tagName),
      }));
      assert.deepEqual(facts, { title: "Ulvo", theme: colorScheme, landmarks: ["MAIN"] });
      await checkAxe(page, { what: `the call card page, ${colorScheme}` });
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
