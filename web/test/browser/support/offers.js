// What the call offers' browser tests share: the fake sound system listing meeting applications in a call, and
// the bar as the user reads it.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after } from "node:test";

import { waitFor } from "../../harness/loopback_host.mjs";

/**
 * The paced fake sound system's settings file for this test file, with these applications playing (each
 * {pid, image}, active); removed when the file's tests end.
 * @param {{ pid: number, image: string }[]} apps
 */
export function fakeAudioWithApps(apps) {
  const scratch = mkdtempSync(path.join(os.tmpdir(), "ulvo-offers-"));
  const file = path.join(scratch, "audio.json");
  writeFileSync(file, JSON.stringify({
    microphone: { hz: 440, dbfs: -12 },
    system: { hz: 1000, dbfs: -12 },
    apps: apps.map((a) => ({ ...a, active: true })),
  }));
  after(() => rmSync(scratch, { recursive: true, force: true }));
  return file;
}

/** What the bar shows: its text, or null while it is hidden. */
export function barText(page) {
  return page.evaluate(() => {
    const bar = /** @type {HTMLElement | null} */ (document.querySelector("body > .coming-up"));
    return bar && !bar.hidden ? bar.querySelector(".cu-text")?.textContent ?? "" : null;
  });
}

/** Waits until the bar shows this text (null: hidden). */
export function barShows(page, text, timeoutMs = 10000) {
  return waitFor(async () => (await barText(page)) === text, { timeoutMs, what: `the bar showing ${JSON.stringify(text)}` });
}
