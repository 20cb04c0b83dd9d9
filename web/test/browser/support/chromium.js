// Debian's Chromium driven by playwright-core; no browser is ever downloaded.
import { existsSync } from "node:fs";
import { chromium } from "playwright-core";

export const CHROMIUM = "/usr/bin/chromium";
const ARGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];

/**
 * Launches the browser; answers null when it is missing outside CI (the caller skips), and fails under CI.
 * @returns {Promise<import("playwright-core").Browser | null>}
 */
export async function launchChromium() {
  if (!existsSync(CHROMIUM)) {
    if (process.env.CI === "true") throw new Error(CHROMIUM + " is missing; CI needs it for the browser tests");
    return null;
  }
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS, timeout: 30000 });
}
