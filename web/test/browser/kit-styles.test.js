// The style sheets against the kit's own pieces in Chromium: each row renders a real piece (built by the kit's
// functions, with the class names later screens are written to) and reads the style a rule is meant to give
// it. A selector that matches nothing leaves the browser's default, and the row fails.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import * as esbuild from "esbuild";
import { launchChromium } from "./support/chromium.js";
import { serveStatic } from "./support/static-server.js";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const scratch = mkdtempSync(path.join(tmpdir(), "ulvo-kit-styles-"));

// The gallery: one of each piece, as the screens put them together.
const GALLERY = `
import { el } from "./src/kit/el.js";
import { fatalScreen } from "./src/kit/fatal.js";
import { armedButton } from "./src/kit/buttons.js";
import { userAvatar } from "./src/kit/people.js";
import { swipeRow } from "./src/kit/gestures.js";
import { settingSection, toggleRow } from "./src/kit/settings-rows.js";
import { initLanguage } from "./src/strings/index.js";

initLanguage({ language: "en" });
const app = document.getElementById("app");
const screen = el("section", "screen");
const head = el("div", "head");
const bar = el("div", "bar");
bar.append(el("button", "back", "‹"));
head.append(bar);
screen.append(head);

const railRecord = el("div", "rail-record");
railRecord.append(el("div", "dock live busy"));
const words = el("p");
words.append(el("span", "w", "hello"));

const wrap = el("div", "row-wrap");
const row = el("button", "row", "Weekly sync");
const del = el("button", "row-del", "Delete");
wrap.append(row, del);
swipeRow(wrap, row);
const plain = el("div", "row", "plain");

const armed = armedButton("Sign out", "Sure?", () => {});
armed.classList.add("armed");
const section = settingSection("moon", "Look");
section.body.append(toggleRow({ setting: "x", label: "Dark", on: () => true, set: async () => {}, say: () => {} }));
const mark = el("span", "mark offer-mark");
const disabled = el("button", "btn", "Go");
disabled.disabled = true;

screen.append(railRecord, words, wrap, plain, armed, section.node, mark, disabled, fatalScreen("Broken", "Try again."));
app.append(screen);
armed.click();
document.documentElement.dataset.gallery = "ready";
`;

// What the shell's own sheet will say about the pill, scoped under its place: the shared rules must still win
// under reduced motion.
const SHELL_LIKE = ".rail-record .dock.busy { animation: dock-breathe 1.5s ease-in-out infinite; transition: opacity 1s ease; }";

/** @type {import("playwright-core").Browser | null} */
let browser = null;
/** @type {Awaited<ReturnType<typeof serveStatic>> | null} */
let server = null;

before(async () => {
  await esbuild.build({
    absWorkingDir: web,
    stdin: { contents: GALLERY, resolveDir: web, sourcefile: "gallery.js" },
    bundle: true, format: "esm", outfile: path.join(scratch, "gallery.js"), logLevel: "warning",
    define: { __ULVO_API__: '""', __ULVO_BUILD__: '"dev"' },
  });
  await esbuild.build({
    absWorkingDir: web, entryPoints: ["styles/main.css"], bundle: true, outfile: path.join(scratch, "main.css"), logLevel: "warning",
  });
  writeFileSync(path.join(scratch, "shell-like.css"), SHELL_LIKE);
  writeFileSync(path.join(scratch, "index.html"), `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Kit</title>
<link rel="stylesheet" href="/main.css"><link rel="stylesheet" href="/shell-like.css"><script type="module" src="/gallery.js"></script></head>
<body><div class="titlebar" data-drag-region></div><main id="app"></main></body></html>`);
  server = await serveStatic(scratch);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
  rmSync(scratch, { recursive: true, force: true });
});

/** @param {{ reducedMotion?: "reduce" | "no-preference" }} options */
async function gallery({ reducedMotion = "no-preference" } = {}) {
  const context = await /** @type {import("playwright-core").Browser} */ (browser).newContext({ viewport: { width: 1100, height: 720 }, reducedMotion, colorScheme: "dark" });
  const page = await context.newPage();
  /** @type {string[]} */
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(/** @type {NonNullable<typeof server>} */ (server).origin + "/index.html", { waitUntil: "load", timeout: 15000 });
  await page.waitForFunction(() => document.documentElement.dataset.gallery === "ready", null, { timeout: 10000 });
  return { context, page, errors };
}

/** @param {import("playwright-core").Page} page @param {string} selector @param {string} property */
const styleOf = (page, selector, property) =>
  page.evaluate(([s, p]) => {
    const node = document.querySelector(s);
    return node ? getComputedStyle(node).getPropertyValue(p) : "(no such element: " + s + ")";
  }, [selector, property]);

describe("the kit's styles", () => {
  // [what, selector, property, value, reduced motion, a selector to hover first]
  const table = [
    ["the title-bar strip lets clicks through", ".titlebar", "pointer-events", "none"],
    ["the title-bar strip stays above the page", ".titlebar", "z-index", "50"],
    ["the pill's text is not selectable with a fine pointer", ".dock", "user-select", "none"],
    ["a transcript word is not selectable", "span.w", "user-select", "none"],
    ["the page text is selectable with a fine pointer", "p:has(> span.w)", "user-select", "text"],
    ["a busy pill stops breathing under reduced motion", ".rail-record .dock.busy", "animation-name", "none", true],
    ["the pill's transitions are off under reduced motion", ".rail-record .dock", "transition-property", "none", true],
    ["a busy pill breathes otherwise", ".rail-record .dock.busy", "animation-name", "dock-breathe"],
    ["a meeting row slides over its delete button", ".row-wrap > button.row", "position", "relative"],
    ["a meeting row fills its wrapper", ".row-wrap > button.row", "width", "1060px"],
    ["a meeting row keeps room for the delete button", ".row-wrap > button.row", "padding-right", "92px"],
    ["the delete button lies under the row", ".row-wrap > .row-del", "position", "absolute"],
    ["the delete button waits for a hover", ".row-wrap > .row-del", "opacity", "0"],
    ["a hovered meeting row takes the card colour", ".row-wrap > button.row", "background-color", "rgb(20, 22, 28)", false, ".row-wrap > button.row"],
    ["a hovered plain row takes the line colour", "div.row", "background-color", "rgb(36, 38, 46)", false, "div.row"],
    ["the wrapper hides what the swipe uncovers", ".row-wrap", "overflow", "hidden"],
    ["an armed button turns red", ".armed-btn.on", "color", "rgb(229, 72, 77)"],
    ["a settings group is a card", ".set-group", "background-color", "rgb(20, 22, 28)"],
    ["a toggle's track is 44 px", ".set-toggle .set-track", "width", "44px"],
    ["the call card's mark is 30 px", ".mark.offer-mark", "width", "30px"],
    ["a disabled button is faded", ".btn:disabled", "opacity", "0.5"],
    ["the fatal title is red", ".errbox > h1.bad", "color", "rgb(229, 72, 77)"],
    ["the fatal title keeps the text size", ".errbox > h1.bad", "font-size", "16px"],
    ["the fatal title keeps the box's spacing", ".errbox > h1.bad", "margin-bottom", "6px"],
    ["the hint ends the box", ".errbox > p:last-child", "margin-bottom", "0px"],
  ];
  for (const [what, selector, property, value, reduced = false, hover = ""] of table) {
    it(/** @type {string} */ (what), async (t) => {
      if (!browser) return t.skip("no Chromium on this machine");
      const { context, page, errors } = await gallery({ reducedMotion: reduced ? "reduce" : "no-preference" });
      try {
        const fine = await page.evaluate(() => matchMedia("(hover: hover) and (pointer: fine)").matches);
        assert.ok(fine, "the rows assume a fine hovering pointer");
        if (hover) await page.hover(/** @type {string} */ (hover), { timeout: 5000 });
        assert.equal(await styleOf(page, /** @type {string} */ (selector), /** @type {string} */ (property)), value);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  it("lets a click on the top 28 px reach the back button under the strip", async (t) => {
    if (!browser) return t.skip("no Chromium on this machine");
    const { context, page } = await gallery();
    try {
      const hit = await page.evaluate(() => {
        const back = /** @type {HTMLElement} */ (document.querySelector(".back"));
        const box = back.getBoundingClientRect();
        const y = Math.min(box.top + 4, 27);
        return { y, top: box.top, hit: document.elementFromPoint(box.left + 4, y)?.className };
      });
      assert.ok(hit.y < 28, `the back button starts under the strip (top ${hit.top})`);
      assert.equal(hit.hit, "back");
    } finally {
      await context.close();
    }
  });
});
