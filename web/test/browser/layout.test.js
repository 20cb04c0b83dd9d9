// The shell around the screens at the widths where it changes its form, signed in, on the meetings list and
// on the Record route: the rail, the tab bar and its row, the idle record pill and the marked section; and the
// settings overlay of a wide window.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { ADA, account, screenShown, skip, spineRun } from "./support/app.js";

const SESSION = { "ulvo.session": JSON.stringify({ token: "tok-ada", user: ADA }) };

/** The shell as a user sees it, read in one go. */
const shellFacts = (page) => page.evaluate(() => {
  const shell = /** @type {HTMLElement} */ (document.querySelector(".shell"));
  const rail = /** @type {HTMLElement} */ (shell.querySelector("nav.rail"));
  const tabbar = document.querySelector("nav.tabbar");
  const dock = document.querySelector(".rail-record .dock, .tabbar .dock");
  const shown = (/** @type {Element | null} */ e) => !!e && !(/** @type {HTMLElement} */ (e)).hidden && getComputedStyle(e).display !== "none";
  return {
    wide: shell.classList.contains("wide"),
    split: shell.classList.contains("split"),
    tabbed: shell.classList.contains("tabbed"),
    rail: shown(rail),
    railItems: [...rail.querySelectorAll("button.rail-item")].map((b) => [b.textContent, b.classList.contains("on")]),
    tabbar: !!tabbar && tabbar.isConnected,
    onlyPill: !!tabbar && tabbar.classList.contains("only-pill"),
    tabRow: !!tabbar?.querySelector(":scope > .tabbar-row"),
    tabItems: [...(tabbar?.querySelectorAll(".tabbar-row > button.tabbar-item") ?? [])]
      .map((b) => [b.textContent, b.classList.contains("on"), b.getAttribute("aria-current")]),
    pill: !dock ? null : {
      place: dock.closest(".rail-record") ? "rail" : "tabbar",
      beforeRow: dock.closest(".tabbar") ? dock.nextElementSibling?.classList.contains("tabbar-row") ?? false : null,
      classes: [...dock.classList].sort().join(" "),
      word: dock.querySelector(".dock-word")?.textContent,
      buttons: [...dock.querySelectorAll("button")].map((b) => b.className),
    },
    // The Record screen's own dock stands in the main area; only a pill elsewhere counts.
    anyDock: [...document.querySelectorAll(".shell .dock, .tabbar .dock")].filter((d) => !d.closest(".main")).length,
    tabbarH: shell.style.getPropertyValue("--tabbar-h") || getComputedStyle(shell).getPropertyValue("--tabbar-h"),
    screen: document.querySelector(".main > section.screen")?.getAttribute("data-screen"),
  };
});

/** What the shell should be at this width on this screen (a tab screen either way). */
function expected(width, screen) {
  const wide = width >= 900;
  const onRecord = screen === "record";
  const section = screen === "meetings";
  return {
    wide, split: width >= 1240, tabbed: !wide, rail: wide,
    railItems: [["Meetings", section], ["People", false]],
    tabbar: !wide, onlyPill: false, tabRow: !wide,
    tabItems: wide ? [] : [["Meetings", section, section ? "page" : null], ["People", false, null]],
    pill: onRecord ? null : {
      place: wide ? "rail" : "tabbar", beforeRow: wide ? null : true,
      classes: "dock idle", word: "Record", buttons: ["dock-start"],
    },
    anyDock: onRecord ? 0 : 1,
    screen,
  };
}

const WIDTHS = [899, 900, 1239, 1240];
const SHOTS = { "meetings@899": "meetings-899", "meetings@1240": "meetings-1240", "record@900": "record-900" };

describe("the shell at its widths", { skip }, () => {
  const run = spineRun();

  test("on the meetings list and on the Record route, from 899 to 1240 px", () =>
    run.withApp({ accounts: [account("tok-ada", ADA)], storage: SESSION, width: 1240 }, async ({ page, host }) => {
      await screenShown(page, "meetings");
      for (const screen of ["meetings", "record"]) {
        if (screen === "record") {
          await host.trayMenu("record");
          await screenShown(page, "record");
        }
        for (const width of WIDTHS) {
          await page.setViewportSize({ width, height: 720 });
          const want = expected(width, screen);
          // The layout follows the width queries' change events: wait for the sign of the new form.
          await waitFor(async () => {
            const f = await shellFacts(page);
            return f.wide === want.wide && f.split === want.split && f.tabbar === want.tabbar;
          }, { what: `the shell's form at ${width} px on ${screen}` });
          const facts = await shellFacts(page);
          const { tabbarH, ...rest } = facts;
          assert.deepEqual(rest, want, `${screen} at ${width} px`);
          const h = Number.parseFloat(tabbarH);
          if (want.tabbed) assert.ok(Number.isInteger(h) && h > 0, `--tabbar-h "${tabbarH}" while tabbed, ${screen} at ${width} px`);
          else assert.equal(h, 0, `--tabbar-h "${tabbarH}" without a tab bar, ${screen} at ${width} px`);
          const name = SHOTS[`${screen}@${width}`];
          if (name) await lookAt(page, name, { what: `the ${screen} screen at ${width} px` });
        }
      }
    }));

  test("at 1240 px the account button opens settings over the screen, and Escape closes them", () =>
    run.withApp({ accounts: [account("tok-ada", ADA)], storage: SESSION, width: 1240 }, async ({ page }) => {
      await screenShown(page, "meetings");
      assert.equal(await page.textContent(".rail-account-name"), "Ada Lovelace");
      await page.click("button.rail-account");
      await page.waitForSelector(".over .over-box section.screen[data-screen='profile']", { timeout: 10000 });
      const open = await page.evaluate(() => ({
        over: !(/** @type {HTMLElement} */ (document.querySelector(".over"))).hidden,
        scrim: document.querySelectorAll(".over > .over-scrim").length,
        under: document.querySelector(".main > section.screen")?.getAttribute("data-screen"),
        accountOn: document.querySelector("button.rail-account")?.classList.contains("on"),
      }));
      assert.deepEqual(open, { over: true, scrim: 1, under: "meetings", accountOn: true });
      await lookAt(page, "settings-overlay", { what: "the settings overlay at 1240 px" });

      await page.keyboard.press("Escape");
      await page.waitForSelector(".over", { state: "hidden", timeout: 10000 });
      const closed = await page.evaluate(() => ({
        children: document.querySelector(".over")?.children.length,
        under: document.querySelector(".main > section.screen")?.getAttribute("data-screen"),
        accountOn: document.querySelector("button.rail-account")?.classList.contains("on"),
        meetingsOn: document.querySelector("button.rail-item")?.classList.contains("on"),
      }));
      assert.deepEqual(closed, { children: 0, under: "meetings", accountOn: false, meetingsOn: true });
    }));
});
