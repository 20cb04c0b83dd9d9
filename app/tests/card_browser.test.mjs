// The call card through the test host: the window the application builds for it, its page opened in a second
// tab of Chromium, its answers reaching main's page, and where it lands on the virtual screen.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { browserMissing, launchBrowser, openFixture } from "../../web/test/harness/browser.mjs";
import { hostBinary, inOrder, missingTool, waitFor, withHost } from "../../web/test/harness/loopback_host.mjs";

const skip = missingTool(hostBinary()) ?? browserMissing() ?? false;

const CARD_FLAGS = {
  decorations: false, transparent: true, always_on_top: true, focused: false, skip_taskbar: true,
  all_workspaces: true, visible: true, resizable: true, webview_transparent: true, webview_focus_on_create: false,
};
const PRIMARY = { x: 0, y: 0, w: 1920, h: 1080, scale: 1, primary: true };
const SECOND = { x: 1920, y: 0, w: 2880, h: 1620, scale: 1.5 };

const call = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.fixture.call(c, a), [cmd, args]);
const received = (page) => page.evaluate(() => window.fixture.received);
const showCard = (main, id, title = "Standup", appName = "Zoom") =>
  call(main, "show_call_card", { id, title, appName });

/**
 * A round trip from the page: its answer comes down the page's stream after every event emitted to it
 * before, so what the page has received by then is all it will get from earlier acts.
 */
const fence = (page) => call(page, "card_subject");

/** Opens the page of the card window `label` in a tab of its own, at the address the listing gives. */
async function openCard(host, browser, label) {
  const card = await host.window(label);
  assert.ok(card, `${label} is listed`);
  const token = new URL(card.address, host.origin).searchParams.get("w");
  return openFixture(browser.context, host.fixtureUrl("card.html", token));
}

/**
 * The card answers: the call is made from the card's page and not awaited there, since the answer closes
 * the card's window and its page load with it, so the page may never hear it. Waits until the host has
 * routed and resolved the nth call of card_answer.
 */
async function answerFromCard(host, card, args, n) {
  await card.evaluate((a) => { void window.fixture.call("card_answer", a); }, args);
  await host.waitInvokes("card_answer", n, { outcome: "resolved" });
}

const waitGone = (host, label) =>
  waitFor(async () => (await host.window(label)) === undefined, { what: `${label} to be destroyed` });

describe("call card through the test host", { skip }, () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(() => browser?.close());

  test("show_call_card builds a borderless card at the top-right corner of the one monitor", () => withHost(async (host) => {
    const main = await openFixture(browser.context, host.fixtureUrl("index.html"));
    assert.deepEqual(await showCard(main, "c1"), { ok: true, value: true });
    const card = await host.window("card-0");
    assert.ok(card, "card-0 is listed");
    assert.deepEqual(card.desc, { x: 1516, y: 0, w: 404, h: 160, title: "улво", ...CARD_FLAGS });
    assert.deepEqual([card.url, card.width, card.height, card.visible, card.focused], ["card.html", 404, 160, true, false]);
    // Built without the focus: main keeps it.
    assert.equal((await host.window("main")).focused, true);
    await main.close();
  }));

  test("the card's page reads its subject, sizes itself and answers main exactly once", () => withHost(async (host) => {
    const main = await openFixture(browser.context, host.fixtureUrl("index.html"));
    assert.deepEqual(await showCard(main, "c1"), { ok: true, value: true });
    const card = await openCard(host, browser, "card-0");

    const subject = await call(card, "card_subject");
    assert.equal(JSON.stringify(subject), JSON.stringify({ ok: true, value: { id: "c1", title: "Standup", app: "Zoom" } }));
    assert.deepEqual(await call(main, "card_subject"), { ok: true, value: null });

    // The height is clamped to 48..640 and the width stays 404; the resize is posted, so the listing follows.
    for (const [asked, got] of [[10, 48], [300, 300], [5000, 640], [48, 48]]) {
      assert.deepEqual(await call(card, "card_height", { height: asked }), { ok: true, value: null }, `height ${asked}`);
      await waitFor(async () => {
        const w = await host.window("card-0");
        return w.width === 404 && w.height === got;
      }, { what: `card-0 at 404x${got} after card_height ${asked}` });
    }
    assert.equal((await host.window("card-0")).desc.h, 160, "the description keeps the size it was built with");

    assert.equal(await main.evaluate(() => window.fixture.listen("ulvo://card")), true);
    assert.equal(await card.evaluate(() => window.fixture.listen("ulvo://card")), true);
    const before_ = (await host.acts()).length;
    await answerFromCard(host, card, { action: "open", id: "c1" }, 1);
    await waitFor(async () => (await received(main)).length >= 1, { what: "main to hear the card's answer" });
    await waitGone(host, "card-0");
    await fence(main);

    const events = await received(main);
    assert.equal(events.length, 1);
    assert.equal(events[0].event, "ulvo://card");
    assert.equal(JSON.stringify(events[0].payload), JSON.stringify({ id: "c1", action: "open", app: "Zoom" }));
    const acts = (await host.acts()).slice(before_);
    assert.ok(inOrder(acts, ["show main", "unminimize main", "focus main"]), JSON.stringify(acts));
    assert.ok(acts.includes("close card-0"), JSON.stringify(acts));
    assert.deepEqual(await received(card), []);
    await Promise.all([card.close(), main.close()]);
  }));

  test("card_answer: open and record bring main up, other actions only close, a stale id does nothing", () => withHost(async (host) => {
    const main = await openFixture(browser.context, host.fixtureUrl("index.html"));
    assert.equal(await main.evaluate(() => window.fixture.listen("ulvo://card")), true);
    const cases = [
      { action: "record", answerId: "a0", closes: true, showsMain: true },
      { action: "dismiss", answerId: "a1", closes: true, showsMain: false },
      { action: "Open", answerId: "a2", closes: true, showsMain: false },  // the exact word only
      { action: "open", answerId: "stale", closes: false, showsMain: false },
    ];
    for (const [n, c] of cases.entries()) {
      const id = `a${n}`;
      const label = `card-${n}`;
      assert.deepEqual(await showCard(main, id, "Retro", "Meet"), { ok: true, value: true }, label);
      const card = await openCard(host, browser, label);
      // Minimized first, so that bringing main up shows in its state as well as in the log.
      await host.userMinimize("main");
      const heard = (await received(main)).length;
      const from = (await host.acts()).length;
      const args = { action: c.action, id: c.answerId };
      if (c.closes) {
        await answerFromCard(host, card, args, n + 1);
        await waitGone(host, label);
        await waitFor(async () => (await received(main)).length > heard, { what: `main to hear ${c.action}` });
        await fence(main);
        const events = (await received(main)).slice(heard);
        assert.deepEqual(events.map((e) => [e.event, e.payload]),
          [["ulvo://card", { id, action: c.action, app: "Meet" }]], c.action);
      } else {
        // A stale id leaves the card open, so its page hears the answer; a call made after it is answered
        // after anything the first could have posted.
        assert.deepEqual(await call(card, "card_answer", args), { ok: true, value: null });
        assert.deepEqual(await call(card, "card_subject"), { ok: true, value: { id, title: "Retro", app: "Meet" } });
        await fence(main);
        assert.ok(await host.window(label), `${label} stays open`);
        assert.equal((await received(main)).length, heard);
      }
      const acts = (await host.acts()).slice(from);
      assert.equal(acts.includes("show main"), c.showsMain, `${c.action}: ${JSON.stringify(acts)}`);
      assert.equal((await host.window("main")).minimized, !c.showsMain, c.action);
      if (c.showsMain) assert.ok(inOrder(acts, ["show main", "unminimize main", "focus main"]), JSON.stringify(acts));
      await card.close();
    }
    await main.close();
  }));

  test("a new card replaces the open one; hide_call_card closes only the open card, without an event", () => withHost(async (host) => {
    const main = await openFixture(browser.context, host.fixtureUrl("index.html"));
    assert.equal(await main.evaluate(() => window.fixture.listen("ulvo://card")), true);
    assert.deepEqual(await showCard(main, "first"), { ok: true, value: true });
    assert.deepEqual(await showCard(main, "second", "Planning", "Teams"), { ok: true, value: true });
    await waitGone(host, "card-0");
    const acts = await host.acts();
    assert.ok(inOrder(acts, ["build card-0", "build card-1", "close card-0"]), JSON.stringify(acts));

    const card = await openCard(host, browser, "card-1");
    assert.deepEqual(await call(card, "card_subject"), { ok: true, value: { id: "second", title: "Planning", app: "Teams" } });
    // The replaced card's id is stale now.
    assert.deepEqual(await call(main, "hide_call_card", { id: "first" }), { ok: true, value: null });
    assert.deepEqual(await call(card, "card_subject"), { ok: true, value: { id: "second", title: "Planning", app: "Teams" } });
    assert.ok(await host.window("card-1"));

    assert.deepEqual(await call(main, "hide_call_card", { id: "second" }), { ok: true, value: null });
    await waitGone(host, "card-1");
    assert.deepEqual(await call(main, "card_subject"), { ok: true, value: null });
    assert.deepEqual(await received(main), []);
    await Promise.all([card.close(), main.close()]);
  }));

  test("the card goes to the corner of the monitor under the pointer, else the primary's, else (0, 0)", () => withHost(async (host) => {
    const main = await openFixture(browser.context, host.fixtureUrl("index.html"));
    const cases = [
      { what: "the pointer on the second monitor", monitors: [PRIMARY, SECOND], pointer: [2500, 300], at: [2796, 0] },
      { what: "the pointer on the primary", monitors: [PRIMARY, SECOND], pointer: [100, 100], at: [1516, 0] },
      { what: "no pointer", monitors: [PRIMARY, SECOND], pointer: null, at: [1516, 0] },
      { what: "the pointer off every monitor", monitors: [PRIMARY, SECOND], pointer: [-500, -500], at: [1516, 0] },
      { what: "the primary listed last", monitors: [{ ...PRIMARY, primary: false }, { ...SECOND, primary: true }],
        pointer: null, at: [2796, 0] },
      { what: "a work area below a top panel at scale 2", monitors: [{ x: 0, y: 64, w: 3840, h: 2096, scale: 2 }],
        pointer: null, at: [1516, 32] },
      { what: "no monitor at all", monitors: [], pointer: [960, 540], at: [0, 0] },
    ];
    for (const [n, c] of cases.entries()) {
      await host.setScreen(c.monitors, c.pointer);
      assert.deepEqual(await showCard(main, `p${n}`), { ok: true, value: true }, c.what);
      const card = await host.window(`card-${n}`);
      assert.ok(card, `card-${n} is listed (${c.what})`);
      assert.deepEqual([card.desc.x, card.desc.y, card.desc.w, card.desc.h], [...c.at, 404, 160], c.what);
    }
    await main.close();
  }));

  test("offer_state: main in front until it is minimized or hidden, and no recording", () => withHost(async (host) => {
    const main = await openFixture(browser.context, host.fixtureUrl("index.html"));
    const offer = async () => {
      const answer = await call(main, "offer_state");
      assert.equal(answer.ok, true, JSON.stringify(answer));
      assert.deepEqual(Object.keys(answer.value), ["front", "recording"]);
      return answer.value;
    };
    const steps = [
      { what: "at start", act: async () => {}, front: true },
      { what: "with a card open", act: () => showCard(main, "o1"), front: true },
      { what: "minimized", act: () => host.userMinimize("main"), front: false },
      { what: "shown again", act: () => call(main, "show_window"), front: true },
      { what: "hidden by a close request", act: () => host.userClose("main"), front: false },
    ];
    for (const step of steps) {
      await step.act();
      assert.deepEqual(await offer(), { front: step.front, recording: false }, step.what);
    }
    await main.close();
  }));
});
