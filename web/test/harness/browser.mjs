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

/** A new browser with a fresh profile: {context, close()}; close() also removes the profile. */
export async function launchBrowser() {
  const dir = await mkdtemp(path.join(os.tmpdir(), "ulvo-profile-"));
  let context;
  try {
    context = await chromium.launchPersistentContext(dir, {
      executablePath: CHROMIUM, headless: true, args: ARGS, timeout: 30000,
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
