// Screenshots of the pages for people to look at (web/test-output/, never committed), and the walk through both
// themes that every screen gets: the system preference emulated, the page left to follow it by itself.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { checkAxe } from "./axe.mjs";
import { waitFor } from "./loopback_host.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const SHOTS_DIR = path.resolve(here, "../../test-output");

/** The running test file's short name: "signin" for signin.test.js (node --test runs one file per process). */
export function testFileName(file = process.argv[1] ?? "page") {
  return path.basename(file).replace(/\.test\.(m?js)$/, "").replace(/\.(m?js)$/, "");
}

/** The theme the page applied (its html element's data-theme). */
export function themeOf(page) {
  return page.evaluate(() => document.documentElement.dataset.theme ?? "");
}

/**
 * Writes web/test-output/<file>-<name>-<theme>.png of the page as it is now; answers the path.
 * @param {import("playwright-core").Page} page
 */
export async function shot(page, name, { file = testFileName() } = {}) {
  mkdirSync(SHOTS_DIR, { recursive: true });
  const theme = await themeOf(page);
  const out = path.join(SHOTS_DIR, `${file}-${name}-${theme || "none"}.png`);
  await page.screenshot({ path: out, fullPage: false, animations: "disabled" });
  return out;
}

/**
 * Emulates the system's dark and then light preference, waits (bounded) until the page applied each, runs
 * fn(theme) there, and leaves the page in the scheme it had.
 * @param {import("playwright-core").Page} page
 * @param {(theme: "dark" | "light") => Promise<void>} fn
 */
export async function inBothThemes(page, fn) {
  const before = await page.evaluate(() => matchMedia("(prefers-color-scheme: light)").matches ? "light" : "dark");
  try {
    for (const theme of /** @type {const} */ (["dark", "light"])) {
      await page.emulateMedia({ colorScheme: theme });
      await waitFor(async () => (await themeOf(page)) === theme, { timeoutMs: 5000, what: `the ${theme} theme applied` });
      await fn(theme);
    }
  } finally {
    await page.emulateMedia({ colorScheme: before });
    await waitFor(async () => (await themeOf(page)) === before, { timeoutMs: 5000, what: `the ${before} theme back` })
      .catch(() => {});
  }
}

/**
 * What every screen gets: in both themes, an accessibility check (serious or critical findings fail) and a
 * screenshot named `name`. `what` names the screen in failure messages.
 */
export async function lookAt(page, name, { what = name, file = testFileName() } = {}) {
  await inBothThemes(page, async (theme) => {
    await checkAxe(page, { what: `${what}, ${theme}` });
    await shot(page, name, { file });
  });
}
