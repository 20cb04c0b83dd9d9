// The Assistant screen against the real test host and the fake service: opened from the settings' devices, the
// guides' buttons and the help page reach the host's opener with the exact addresses, the address is copied, and
// once the service reports an assistant connected a window focus turns the screen into the connected note. Opened
// from the meetings list's invite card instead, back goes to the list.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { ADA, screenShown, skip, spineRun } from "./support/app.js";
import { openSettings, openedAddresses, waitOpened } from "./support/calendar.js";

const TOKEN = "tok-ada";
const SESSION = { "ulvo.session": JSON.stringify({ token: TOKEN, user: ADA }) };
const CLOCK_AT = "2026-03-28T09:00:00Z";
const CLAUDE = "https://claude.ai";
const CHATGPT = "https://chatgpt.com";
const SCREEN = '.main > section.screen[data-screen="assistant"]';
const DEVICES = '.set-section:has(> .set-head[data-glyph="monitor-smartphone"])';

/** The seeded account, its `already` as given. */
const accountWith = (already) => ({ token: TOKEN, user: ADA, me: { already } });

/** The screen as a user reads it, or null while it is not in front. */
function screenFacts(page) {
  return page.evaluate((selector) => {
    const s = document.querySelector(selector);
    if (!s) return null;
    const text = (/** @type {Element | null} */ e) => e?.textContent ?? null;
    return {
      back: text(s.querySelector(".bar > .back")),
      title: text(s.querySelector(".ask-title")),
      parts: [...(s.querySelector(".ask-body")?.children ?? [])].map((c) => c.classList[c.classList.length - 1]),
      questions: [...s.querySelectorAll(".ask-q")].map((q) => [text(q.querySelector(".ask-q-said")),
        q.querySelector(".ask-q-copy")?.getAttribute("aria-label")]),
      picks: [...s.querySelectorAll(".ask-who > .ask-pick")].map((b) =>
        (b.getAttribute("aria-pressed") === "true" && b.classList.contains("on") ? "*" : "") + b.textContent),
      does: text(s.querySelector(".ask-do")),
      steps: s.querySelectorAll(".ask-steps > li").length,
      address: text(s.querySelector(".ask-at > .ask-url")),
      done: [text(s.querySelector(".ask-done")), text(s.querySelector(".ask-then"))],
    };
  }, SCREEN);
}

/** Waits (bounded) until the screen is in front and pred accepts what it shows; answers that. */
function screenWhen(page, pred, what) {
  return waitFor(async () => {
    const f = await screenFacts(page);
    return f && pred(f) ? f : null;
  }, { what: `the Assistant screen ${what}` });
}

/** Presses a button of the screen and answers the address the opener took for it. */
async function opensFor(page, host, selector, prefix) {
  const before = (await openedAddresses(host)).filter((a) => a.startsWith(prefix)).length;
  await page.click(`${SCREEN} ${selector}`);
  return waitOpened(host, prefix, before + 1);
}

describe("the Assistant screen", { skip }, () => {
  const run = spineRun();

  test("the assistant screen follows the connection", () =>
    run.withApp({
      accounts: [accountWith({ mac: false, assistant: false })], storage: SESSION, clockAt: CLOCK_AT,
    }, async ({ page, host, app, fake }) => {
      const mcp = fake.origin + "/mcp";
      const site = fake.origin + "/site";
      await app.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
      await screenShown(page, "meetings");

      // Settings › Devices › "Ask about your meetings".
      await openSettings(page);
      await page.click(`${DEVICES} button.set-row:has(> .set-name:text-is("Ask about your meetings"))`);
      await screenShown(page, "assistant");
      const first = await screenWhen(page, (f) => f.steps > 0, "with its guide");
      assert.deepEqual({ ...first, done: undefined }, {
        back: "‹ Settings",
        title: "Ask about your meetings",
        parts: ["ask-lede", "ask-qs", "ask-who", "ask-actions", "ask-cost", "ask-steps", "ask-after", "ask-addr", "ask-shots"],
        questions: [
          ["\"What did we agree with Ivan last week?\"", "\"What did we agree with Ivan last week?\" — Copy"],
          ["\"What have I promised in meetings this month?\"", "\"What have I promised in meetings this month?\" — Copy"],
          ["\"Make me a to-do list from yesterday's meeting.\"", "\"Make me a to-do list from yesterday's meeting.\" — Copy"],
        ],
        picks: ["*Claude", "ChatGPT"],
        does: "Add Ulvo to Claude",
        steps: 3,
        address: mcp,
        done: undefined,
      });
      await lookAt(page, "guide", { what: "the Assistant screen with Claude's guide" });

      assert.equal(
        await opensFor(page, host, ".ask-do", CLAUDE + "/"),
        `${CLAUDE}/customize/connectors?modal=add-custom-connector&connectorName=Ulvo&connectorUrl=${encodeURIComponent(mcp)}`,
      );

      await page.click(`${SCREEN} .ask-pick:text-is("ChatGPT")`);
      const gpt = await screenWhen(page, (f) => f.steps === 6, "with ChatGPT's guide");
      assert.deepEqual([gpt.picks, gpt.does], [["Claude", "*ChatGPT"], "Open ChatGPT"]);
      assert.equal(await opensFor(page, host, ".ask-do", CHATGPT), CHATGPT);
      assert.equal(await opensFor(page, host, ".ask-shots", site + "/"), `${site}/chatgpt?lang=en`);

      await page.click(`${SCREEN} .ask-copy`);
      await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) === mcp,
                    { timeoutMs: 5000, what: "the address on the clipboard" });

      // The user connects in the browser; coming back to the window, the screen reads the flags again.
      await fake.accounts([accountWith({ mac: false, assistant: true })]);
      const me = await fake.call("GET", "/v1/me", undefined, { authorization: `Bearer ${TOKEN}` });
      assert.equal(me.json?.already?.assistant, true, "re-seeding the account did not replace its flags");
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      const connected = await screenWhen(page, (f) => f.done[0] !== null, "connected");
      assert.deepEqual([connected.parts, connected.done, connected.picks, connected.address], [
        ["ask-done", "ask-then", "ask-qs"],
        ["Ulvo is connected.", "Open your assistant and ask:"],
        [],
        null,
      ]);
      await lookAt(page, "connected", { what: "the Assistant screen once connected" });

      // Back is Settings again, in the overlay a window this wide shows it in.
      await page.click(`${SCREEN} .bar > .back`);
      await page.waitForSelector('.over .over-box > section.screen[data-screen="profile"]', { state: "attached", timeout: 10000 });
      assert.equal(await page.$$eval('img[src="x"]', (n) => n.length), 0);
    }));

  test("opened from the meetings list's invite card, back goes to the list", () =>
    run.withApp({
      accounts: [accountWith({ mac: false, assistant: false })], storage: SESSION, clockAt: CLOCK_AT, width: 899,
      beforeOpen: () => /** @type {any} */ (run.fake).calendar(TOKEN, {
        events: [], unread: [], connected: 1, dropped: { allDay: 0, declined: 0 }, recorded: [], answered: [],
      }),
    }, async ({ page }) => {
      await screenShown(page, "meetings");
      await page.click(".aside-card.invite .invite-do");
      await screenShown(page, "assistant");
      const facts = await screenWhen(page, (f) => f.steps === 3, "with Claude's guide");
      assert.equal(facts.back, "‹ Meetings");
      await page.click(`${SCREEN} .bar > .back`);
      await screenShown(page, "meetings");
    }));
});
