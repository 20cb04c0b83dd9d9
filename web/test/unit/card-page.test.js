import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { CARD_TICK_MS, startCardPage } from "../../src/card/page.js";
import { useScheduler } from "../../src/kit/scheduler.js";
import { CALL_CARD_SECONDS } from "../../src/offers/kinds.js";
import { fill, textOf } from "../../src/strings/index.js";
import { pageBed } from "../fakes/bed.js";
import { fakeBridge, settle } from "../fakes/bridge.js";

const HOSTILE = "<img src=x onerror=alert(1)>";
const DOLLARS = "Q3 $& costs";
const SUBJECT = Object.freeze({ id: "c1", title: "Standup", app: "Zoom" });
const FULL_MS = CALL_CARD_SECONDS * 1000;
/** The body's padding in the card's styles, top and bottom: 16 + 34. */
const BODY_PADDING = "16px 22px 34px";
const PADDING_Y = 50;

const bed = pageBed({ teardown: () => document.body.removeAttribute("style") });

/** A stand-in for ResizeObserver: it reports only when the test says so. */
function sizeWatch() {
  /** @type {{ report: () => void, targets: Element[] }[]} */
  const made = [];
  class FakeSizeObserver {
    /** @param {() => void} report */
    constructor(report) {
      this.report = report;
      /** @type {Element[]} */
      this.targets = [];
      made.push(this);
    }
    /** @param {Element} target */
    observe(target) {
      this.targets.push(target);
    }
  }
  return {
    SizeObserver: FakeSizeObserver,
    made,
    report() {
      for (const watch of made) watch.report();
    },
  };
}

/**
 * Opens a card on a main#card in the body, its subject answered by `answer` (a scripted answer).
 * @param {{ resolve: unknown } | { reject: unknown }} [answer]
 */
async function openCard(answer = { resolve: SUBJECT }) {
  const fake = fakeBridge();
  fake.script("card_subject", answer);
  const root = document.createElement("main");
  root.id = "card";
  document.body.append(root);
  const watch = sizeWatch();
  // Calls are logged as the page makes them; the shell behind the bridge hears them a turn later.
  /** @type {{ cmd: string, args: any }[]} */
  const log = [];
  const bridge = {
    /** @param {string} cmd @param {Record<string, unknown>} [args] */
    invoke(cmd, args) {
      log.push({ cmd, args });
      return fake.bridge.invoke(cmd, args);
    },
  };
  await startCardPage({ bridge, root, SizeObserver: watch.SizeObserver });
  /** @param {string} cmd */
  const made = (cmd) => log.filter((c) => c.cmd === cmd).map((c) => c.args);
  const part = (/** @type {string} */ selector) => /** @type {HTMLElement} */ (root.querySelector(selector));
  return {
    fake,
    made,
    root,
    watch,
    part,
    menuButtons: () => /** @type {HTMLButtonElement[]} */ ([...root.querySelectorAll(".offer-menu button")]),
    answers: () => made("card_answer"),
    actions: () => made("card_answer").map((a) => a.action),
    bar: () => /** @type {HTMLElement} */ (root.querySelector(".offer-clock i")).style.getPropertyValue("width"),
  };
}

/** @param {Element} node */
const click = (node) => node.dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
/** @param {Element} node @param {string} type */
const pointer = (node, type) => node.dispatchEvent(new window.Event(type, { bubbles: type.endsWith("over") || type.endsWith("out") }));

describe("the card without a subject", () => {
  const cases = [
    { what: "a null subject", answer: { resolve: null } },
    { what: "a rejected card_subject", answer: { reject: new Error("no card") } },
    { what: "a text", answer: { resolve: "Standup" } },
    { what: "a number", answer: { resolve: 7 } },
    { what: "a list", answer: { resolve: [SUBJECT] } },
  ];
  for (const c of cases) {
    it(`${c.what}: the root stays empty and nothing else is asked, ever`, async () => {
      const root = document.createElement("main");
      root.id = "card";
      root.append(document.createElement("p"));
      document.body.append(root);
      const fake = fakeBridge();
      fake.script("card_subject", c.answer);
      const watch = sizeWatch();
      await startCardPage({ bridge: fake.bridge, root, SizeObserver: watch.SizeObserver });
      bed.time.clock.advance(20_000);
      await settle();
      assert.equal(root.childNodes.length, 0);
      assert.deepEqual(fake.invoked(), [{ cmd: "card_subject", args: {} }]);
      assert.equal(bed.time.clock.pending(), 0, "no countdown runs");
      assert.equal(watch.made.length, 0, "no size is watched");
    });
  }
});

describe("the card's build", () => {
  it("builds into the emptied main#card, in order, with its texts and labels", async () => {
    const { root, part, menuButtons, watch } = await openCard({ resolve: { id: "c1", title: HOSTILE, app: DOLLARS } });
    const shape = [...root.querySelectorAll("*")].map((n) => [n.localName, ...(n.getAttribute("class") ?? "").split(" ").filter(Boolean)].join("."));
    assert.deepEqual(shape, [
      "div.offer-wrap",
      "div.offer",
      "div.offer-row",
      "div.mark.offer-mark",
      "div.offer-says",
      "div.offer-title",
      "div.offer-app",
      "div.offer-act",
      "button.offer-go",
      "button.offer-more",
      "svg.offer-caret",
      "path",
      "div.offer-clock",
      "i",
      "button.offer-x",
      "div.offer-menu",
      "button",
      "hr",
      "button",
      "button",
    ]);
    assert.equal(root.children.length, 1, "one wrap, straight in the root");

    // The title and the application are text: markup stays markup-shaped letters, no element comes of it.
    assert.equal(part(".offer-title").textContent, HOSTILE);
    assert.equal(root.querySelector("img"), null);
    assert.equal(part(".offer-app").textContent, DOLLARS);

    assert.equal(part(".offer-go").textContent, textOf("cardRecord"));
    const more = part(".offer-more");
    assert.equal(more.getAttribute("aria-label"), textOf("cardMore"));
    assert.equal(more.getAttribute("aria-expanded"), "false");
    assert.equal(part(".offer-x").textContent, "✕");
    assert.equal(part(".offer-x").getAttribute("aria-label"), textOf("dismiss"));
    for (const node of root.querySelectorAll("button")) assert.equal(node.getAttribute("type"), "button", node.className);

    const menu = part(".offer-menu");
    assert.equal(menu.hidden, true);
    const muteText = fill(textOf("cardMute"), "{name}", DOLLARS);
    assert.ok(muteText.includes(DOLLARS), "the name goes in literally, $& and all");
    assert.deepEqual(
      menuButtons().map((b) => b.textContent),
      [textOf("cardOpen"), muteText, textOf("cardSettings")],
    );

    const svg = /** @type {Element} */ (root.querySelector("svg.offer-caret"));
    assert.equal(svg.namespaceURI, "http://www.w3.org/2000/svg");
    assert.deepEqual(
      ["viewBox", "aria-hidden"].map((a) => svg.getAttribute(a)),
      ["0 0 12 12", "true"],
    );
    const path = /** @type {Element} */ (svg.querySelector("path"));
    assert.deepEqual(
      ["d", "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin"].map((a) => path.getAttribute(a)),
      ["M2.5 4.25 L6 7.75 L9.5 4.25", "none", "currentColor", "1.5", "round", "round"],
    );

    assert.equal(watch.made.length, 1);
    assert.deepEqual(watch.made[0].targets, [part(".offer-wrap")], "the wrap's size is watched");
  });

  it("fields that are not text show as empty", async () => {
    const { part, root, answers } = await openCard({ resolve: { id: 7, title: null, app: { name: "Zoom" } } });
    assert.equal(part(".offer-title").textContent, "");
    assert.equal(part(".offer-app").textContent, "");
    assert.equal(root.textContent?.includes("null") || root.textContent?.includes("object"), false);
    click(part(".offer-go"));
    assert.deepEqual(answers(), [{ action: "record", id: "" }]);
  });

  const roots = [
    { what: "main#card, emptied first", withMain: true },
    { what: "the body when there is no #card", withMain: false },
  ];
  for (const r of roots) {
    it(`by default builds into ${r.what}`, async () => {
      const stale = document.createElement("p");
      const main = document.createElement("main");
      main.id = "card";
      if (r.withMain) {
        main.append(stale);
        document.body.append(main);
      }
      const fake = fakeBridge();
      fake.script("card_subject", { resolve: SUBJECT });
      await startCardPage({ bridge: fake.bridge, SizeObserver: sizeWatch().SizeObserver });
      const wrap = /** @type {Element} */ (document.querySelector(".offer-wrap"));
      assert.equal(wrap.parentElement, r.withMain ? main : document.body);
      assert.equal(stale.isConnected, false);
    });
  }
});

describe("the card's answers", () => {
  /** @type {{ what: string, press: (card: Awaited<ReturnType<typeof openCard>>) => Element, action: string }[]} */
  const cases = [
    { what: "Record", press: (card) => card.part(".offer-go"), action: "record" },
    { what: "✕", press: (card) => card.part(".offer-x"), action: "dismiss" },
    { what: "Open", press: (card) => card.menuButtons()[0], action: "open" },
    { what: "Turn off", press: (card) => card.menuButtons()[1], action: "mute" },
    { what: "Settings", press: (card) => card.menuButtons()[2], action: "settings" },
  ];
  for (const c of cases) {
    it(`${c.what} answers "${c.action}" with the subject's id at once, and the countdown stops`, async () => {
      const card = await openCard();
      if (c.action !== "record" && c.action !== "dismiss") click(card.part(".offer-more"));
      bed.time.clock.advance(3000);
      click(c.press(card));
      // Sent at once: the native side closes the window rather than answering.
      assert.deepEqual(card.answers(), [{ action: c.action, id: "c1" }]);
      // With the menu closed again and the pointer away, only a stopped countdown keeps "expire" unsent.
      if (!card.part(".offer-menu").hidden) click(card.part(".offer-more"));
      bed.time.clock.advance(FULL_MS * 2);
      await settle();
      assert.deepEqual(card.actions(), [c.action], "no expire after an answer");
      assert.equal(bed.time.clock.pending(), 0);
      assert.deepEqual(card.fake.invoked("card_answer").length, 1, "the shell heard it");
    });
  }

  it("the caret only opens and closes the menu", async () => {
    const card = await openCard();
    const more = card.part(".offer-more");
    const menu = card.part(".offer-menu");
    for (const [hidden, expanded] of [[false, "true"], [true, "false"], [false, "true"]]) {
      click(more);
      assert.equal(menu.hidden, hidden);
      assert.equal(more.getAttribute("aria-expanded"), expanded);
    }
    await settle();
    assert.deepEqual(card.fake.invoked().map((c) => c.cmd), ["card_subject"]);
    assert.deepEqual(card.answers(), []);
  });

  /** @type {{ what: string, act: (card: Awaited<ReturnType<typeof openCard>>) => void }[]} */
  const failing = [
    { what: "a click", act: (card) => click(card.part(".offer-go")) },
    { what: "the countdown", act: () => bed.time.clock.advance(FULL_MS) },
  ];
  for (const f of failing) {
    it(`a refused answer from ${f.what} raises no unhandled rejection`, async () => {
      /** @type {unknown[]} */
      const unhandled = [];
      /** @param {unknown} reason */
      const hear = (reason) => unhandled.push(reason);
      process.on("unhandledRejection", hear);
      try {
        const card = await openCard();
        card.fake.answer("card_answer", () => {
          throw new Error("window gone");
        });
        f.act(card);
        await settle();
        await settle();
        assert.equal(card.answers().length, 1);
      } finally {
        process.off("unhandledRejection", hear);
      }
      assert.deepEqual(unhandled, []);
    });
  }
});

describe("the countdown", () => {
  it('answers "expire" once, when the full time has run', async () => {
    const card = await openCard();
    bed.time.clock.advance(FULL_MS / 2);
    assert.equal(card.bar(), "50%");
    bed.time.clock.advance(FULL_MS / 2 - CARD_TICK_MS);
    assert.deepEqual(card.actions(), []);
    bed.time.clock.advance(CARD_TICK_MS);
    assert.deepEqual(card.answers(), [{ action: "expire", id: "c1" }]);
    assert.equal(card.bar(), "100%");
    bed.time.clock.advance(FULL_MS * 2);
    assert.deepEqual(card.actions(), ["expire"]);
    assert.equal(bed.time.clock.pending(), 0);
  });

  it("holds while the pointer is over the card, the ✕ and the menu included", async () => {
    const card = await openCard();
    const wrap = card.part(".offer-wrap");
    bed.time.clock.advance(FULL_MS - CARD_TICK_MS);
    pointer(wrap, "pointerenter");
    // Moving onto the ✕, a child of the wrap, is an out/over pair on the way: the card stays held.
    pointer(card.part(".offer"), "pointerout");
    pointer(card.part(".offer-x"), "pointerover");
    bed.time.clock.advance(5000);
    assert.deepEqual(card.actions(), []);
    assert.equal(card.bar(), "99%");
    pointer(wrap, "pointerleave");
    bed.time.clock.advance(CARD_TICK_MS - 1);
    assert.deepEqual(card.actions(), []);
    bed.time.clock.advance(1);
    assert.deepEqual(card.actions(), ["expire"]);
  });

  it("holds while the menu is open and runs on once it closes", async () => {
    const card = await openCard();
    const more = card.part(".offer-more");
    bed.time.clock.advance(FULL_MS - CARD_TICK_MS);
    click(more);
    assert.equal(more.getAttribute("aria-expanded"), "true");
    bed.time.clock.advance(5000);
    assert.deepEqual(card.actions(), []);
    click(more);
    assert.equal(more.getAttribute("aria-expanded"), "false");
    bed.time.clock.advance(CARD_TICK_MS);
    assert.deepEqual(card.actions(), ["expire"]);
  });

  it("a clock set back adds nothing and takes nothing off", async () => {
    let shift = 0;
    const clock = bed.time.clock;
    const restore = useScheduler({ now: () => clock.now() + shift });
    try {
      const card = await openCard();
      clock.advance(FULL_MS / 2);
      shift = -60_000;
      // The tick after the step back counts nothing; the ones after it count as before.
      clock.advance(FULL_MS / 2);
      assert.deepEqual(card.actions(), []);
      assert.equal(card.bar(), "99%");
      clock.advance(CARD_TICK_MS);
      assert.deepEqual(card.actions(), ["expire"]);
    } finally {
      restore();
    }
  });
});

describe("the window's height", () => {
  /**
   * Opens a card whose wrap measures what the test sets; `report(h)` reports a wrap of h px.
   * @param {string} padding the body's padding
   */
  async function measuredCard(padding = BODY_PADDING) {
    document.body.style.setProperty("padding", padding);
    const card = await openCard();
    let height = 0;
    card.part(".offer-wrap").getBoundingClientRect = () => /** @type {DOMRect} */ ({ height });
    return {
      ...card,
      /** @param {number} h */
      report(h) {
        height = h;
        card.watch.report();
      },
      sent: () => card.made("card_height").map((a) => a.height),
    };
  }

  /**
   * Rounds of reports, each round one burst of wrap heights with the steps let run after it.
   * @type {{ what: string, padding?: string, answers?: ({ resolve: unknown } | { reject: unknown })[], rounds: number[][], sent: number[] }[]}
   */
  const cases = [
    {
      what: "reports one after another send each new height once",
      rounds: [[150 - PADDING_Y], [150 - PADDING_Y], [152 - PADDING_Y]],
      sent: [150, 152],
    },
    {
      what: "a burst before the first step sends the latest only",
      rounds: [[150 - PADDING_Y, 150 - PADDING_Y, 152 - PADDING_Y]],
      sent: [152],
    },
    {
      what: "a height that failed to go is sent again on the next report",
      answers: [{ resolve: null }, { reject: new Error("no window") }],
      rounds: [[150 - PADDING_Y], [152 - PADDING_Y], [152 - PADDING_Y], [152 - PADDING_Y]],
      sent: [150, 152, 152],
    },
    {
      what: "a wanted height of 0 is ignored and forgets nothing",
      padding: "0",
      rounds: [[0], [150], [0], [150]],
      sent: [150],
    },
    {
      what: "a height rounds up and counts the body's padding",
      rounds: [[99.2]],
      sent: [150],
    },
  ];
  for (const c of cases) {
    it(c.what, async () => {
      const card = await measuredCard(c.padding);
      if (c.answers) card.fake.script("card_height", ...c.answers);
      for (const round of c.rounds) {
        for (const h of round) card.report(h);
        await settle();
      }
      assert.deepEqual(card.sent(), c.sent);
    });
  }

  it("never runs a step in the report's own turn, and one step at a time", async () => {
    const card = await measuredCard();
    card.fake.script("card_height", { hold: true });
    card.report(150 - PADDING_Y);
    assert.deepEqual(card.sent(), [], "not in the report's turn");
    await settle();
    assert.deepEqual(card.sent(), [150]);
    card.report(152 - PADDING_Y);
    await settle();
    assert.deepEqual(card.sent(), [150], "waits for the send before it");
    card.fake.release("card_height", { resolve: null });
    await settle();
    assert.deepEqual(card.sent(), [150, 152]);
  });
});
