// The bridge figures in headless Chromium against the test host ulvo-loopback, on the same pages and with
// the same in-page loops as in the WebKitGTK view: invokes of a cheap command, the worker floor, and events
// the host emits to the page.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { launchBrowser } from "../../web/test/harness/browser.mjs";
import { startHost } from "../../web/test/harness/loopback_host.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const LOOPS = readFileSync(path.join(here, "page_loops.js"), "utf8");
export const TICK_EVENT = "page-bench:tick";

/**
 * One host on the pages in dir and one browser on its main window: {invoke, worker, events} with the
 * summaries the page worked out ({error} for a part that could not run).
 */
export async function loopbackBridge(dir, { invokes = 10000, events = 1000 } = {}) {
  const host = await startHost({ pages: dir });
  const browser = await launchBrowser({ viewport: { width: 1100, height: 720 } });
  try {
    const page = browser.context.pages()[0] ?? await browser.context.newPage();
    await page.goto(host.ready.main, { waitUntil: "load", timeout: 15000 });
    await page.waitForSelector("section.screen", { state: "attached", timeout: 15000 });
    await new Promise((r) => setTimeout(r, 500));
    const loop = (call) => page.evaluate(`(${LOOPS}).${call}`).catch((e) => ({ error: String(e.message ?? e) }));
    const out = {};
    out.invoke = await loop(`invokes(${invokes}, "early_take", { event: "page-bench-unheard" })`);
    out.worker = await loop(`workerRoundTrips(${invokes})`);
    out.events = await hostEvents(host, loop, events);
    return out;
  } finally {
    await browser.close();
    await host.stop();
  }
}

// The host emits the events itself, one every millisecond, each carrying the wall-clock time it was sent.
async function hostEvents(host, loop, count) {
  const listening = await loop(`listen("${TICK_EVENT}")`);
  if (listening !== true) return { error: `the page could not listen: ${JSON.stringify(listening)}` };
  try {
    await host.control("POST", "emit", { event: TICK_EVENT, count, gapMs: 1 });
  } catch (e) {
    await loop("ticks(0, 0)");
    return { error: `the test host emits no events: ${e.message}` };
  }
  return loop(`ticks(${count}, 20000)`);
}
