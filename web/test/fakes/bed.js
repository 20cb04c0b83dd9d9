// The hooks the page module tests share.
import { after, afterEach, before, beforeEach } from "node:test";
import { resetPage } from "../../src/app/page.js";
import { bindDiagnostics, unbindDiagnostics } from "../../src/diag/report.js";
import { resetTrail } from "../../src/diag/trail.js";
import { useHost } from "../../src/shared/host.js";
import { initLanguage } from "../../src/strings/index.js";
import { manualClock } from "./clock.js";
import { recordingConsole } from "./console.js";
import { installDom } from "./dom.js";
import { MemoryStorage } from "./storage.js";

/**
 * @typedef {{
 *   start?: number,
 *   clock?: boolean,
 *   diagnostics?: boolean,
 *   resetPage?: boolean,
 *   teardown?: () => void,
 * }} BedOptions
 */

/**
 * Registers, at the level it is called from, the set-up a page module test needs: a happy-dom page in English for
 * the file, and for each test an empty body, a manual clock, a console that keeps what reports say, bound
 * diagnostics, a fresh trail and no page left over from the test before. One copy, so a new piece of page state
 * is reset everywhere at once rather than in the files that remembered it.
 *
 * Call it before the file's own hooks: node:test runs hooks of one level in the order they were registered, the
 * after-each ones too, so the file's beforeEach sees the bed ready. Teardown that must happen while the clock and
 * the page are still in place (stopping screens, closing a sheet, letting its timers run) goes in `teardown`,
 * which runs before the bed takes them away.
 *
 * @param {BedOptions} [options] `start`: the clock's time; `clock: false` for modules that never ask the
 *   scheduler; `diagnostics: false` to leave reports unbound; `resetPage: false` for modules that never touch
 *   app/page.js.
 */
export function pageBed({ start, clock = true, diagnostics = true, resetPage: clearPage = true, teardown } = {}) {
  /** @type {ReturnType<typeof installDom>} */
  let dom;
  /** @type {ReturnType<typeof manualClock> | null} */
  let time = null;
  /** @type {ReturnType<typeof recordingConsole> | null} */
  let out = null;
  let restoreHost = () => {};

  before(() => {
    dom = installDom();
    initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
  });
  after(async () => {
    await dom.close();
  });
  beforeEach(() => {
    if (clock) time = manualClock(start);
    out = recordingConsole();
    restoreHost = useHost({ console: out.console });
    if (diagnostics) bindDiagnostics({ apiBase: "", build: "dev", surface: "windows" });
    resetTrail();
    if (clearPage) resetPage();
    document.body.replaceChildren();
  });
  afterEach(() => {
    teardown?.();
    if (diagnostics) unbindDiagnostics();
    restoreHost();
    time?.restore();
    time = null;
    if (clearPage) resetPage();
  });

  return {
    /** The running test's manual clock. */
    get time() {
      if (!time) throw new Error("pageBed: no clock here (outside a test, or clock: false)");
      return time;
    },
    /** What the running test's reports wrote. */
    get out() {
      if (!out) throw new Error("pageBed: no console outside a test");
      return out;
    },
  };
}
