import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { crumbText } from "../../src/diag/trail.js";
import { asideCards, parkedSweep, waitingUploadsCard } from "../../src/meetings/asides.js";
import { pageBed } from "../fakes/bed.js";

/** @typedef {{ recordingId: string, startedAt: string, at: number }} Waiting */

// The clock starts on 7 March 2025, 11:05 in Sofia.
const bed = pageBed({ resetPage: false });

/** @param {string} id @param {string} startedAt @returns {Waiting} */
const waiting = (id, startedAt) => ({ recordingId: id, startedAt, at: bed.time.clock.now() - 6 * 60_000 });

/**
 * A stand-in for the upload queue: its list is set by the test, and `save`/`progress` call the listeners the way
 * the queue does on a save and on an upload's progress.
 * @param {Waiting[]} [items]
 */
function fakeQueue(items = []) {
  let list = items;
  /** @type {Set<(...args: any[]) => void>} */
  const pending = new Set();
  /** @type {Set<(...args: any[]) => void>} */
  const progress = new Set();
  /** @type {[string, unknown][]} */
  const events = [];
  const needs = {
    stalledUploads: () => list,
    /** @param {(...args: any[]) => void} fn */
    onPendingCount: (fn) => {
      pending.add(fn);
      return () => void pending.delete(fn);
    },
    /** @param {(...args: any[]) => void} fn */
    onUploadProgress: (fn) => {
      progress.add(fn);
      return () => void progress.delete(fn);
    },
    platform: {},
    /** @param {string} name @param {unknown} [props] */
    record: (name, props) => void events.push([name, props]),
  };
  return {
    needs,
    pending,
    progress,
    events,
    /** @param {Waiting[]} next */
    set: (next) => void (list = next),
    save: () => [...pending].forEach((fn) => fn(list.length)),
    /** @param {string} id */
    moved: (id) => [...progress].forEach((fn) => fn(id, 1024)),
  };
}

/** @param {HTMLElement} card */
function shown(card) {
  return {
    hidden: card.hidden,
    head: card.querySelector(".watch-head")?.textContent ?? null,
    hint: card.querySelector(".stall-act")?.textContent ?? null,
    whens: [...card.querySelectorAll(".watch-row > .watch-row-main > .watch-when")].map((n) => n.textContent),
  };
}

describe("the card of waiting uploads", () => {
  const hint = "Get on a network — the upload starts on its own.";
  const cases = [
    { name: "nothing waiting", items: [], want: { hidden: true, head: null, hint: null, whens: [] }, events: [] },
    {
      name: "one waiting",
      items: [waitingAt("a", "2025-03-07T08:00:00Z")],
      want: { hidden: false, head: "One recording is waiting for a connection", hint, whens: ["Today 10:00"] },
      events: [["upload_stall_shown", { count: 1 }]],
    },
    {
      name: "two waiting, oldest first as the queue gives them",
      items: [waitingAt("a", "2025-03-06T21:30:00Z"), waitingAt("b", "2024-12-30T10:00:00Z")],
      want: { hidden: false, head: "2 recordings are waiting for a connection", hint, whens: ["Yesterday 23:30", "30 Dec 2024"] },
      events: [["upload_stall_shown", { count: 2 }]],
    },
    {
      name: "a start time that is no date, and one that looks like markup, shown as they are",
      items: [waitingAt("a", "not a date"), waitingAt("b", "<b>x</b>")],
      want: { hidden: false, head: "2 recordings are waiting for a connection", hint, whens: ["not a date", "<b>x</b>"] },
      events: [["upload_stall_shown", { count: 2 }]],
    },
  ];
  for (const c of cases) {
    it("is drawn when made: " + c.name, () => {
      const queue = fakeQueue(c.items.map((make) => make()));
      const card = waitingUploadsCard(queue.needs);
      assert.deepEqual(shown(card.node), c.want);
      assert.ok(card.node.classList.contains("aside-card"));
      assert.equal(card.node.querySelector("b"), null);
      assert.equal(card.node.querySelector("button"), null);
      assert.deepEqual(queue.events, c.events);
    });
  }

  it("takes the day words from the clock it is given", () => {
    const queue = fakeQueue([waiting("a", "2025-03-07T08:00:00Z")]);
    const card = waitingUploadsCard({ ...queue.needs, now: () => Date.UTC(2025, 2, 9, 12, 0, 0) });
    assert.deepEqual(shown(card.node).whens, ["7 Mar 10:00"]);
  });

  it("records the showing in the trail when no recorder is given", () => {
    const { record: _record, ...needs } = fakeQueue([waiting("a", "2025-03-07T08:00:00Z")]).needs;
    waitingUploadsCard(needs);
    assert.match(crumbText(), /upload_stall_shown count=1/);
  });

  for (const feed of /** @type {const} */ (["save", "moved"])) {
    it("reads the queue again on each " + (feed === "save" ? "save" : "upload's progress") + " and redraws only new ids", () => {
      const queue = fakeQueue();
      const card = waitingUploadsCard(queue.needs);
      const fire = () => (feed === "save" ? queue.save() : queue.moved("a"));
      assert.equal(card.node.hidden, true);

      queue.set([waiting("a", "2025-03-07T08:00:00Z")]);
      fire();
      assert.equal(card.node.hidden, false);
      const row = card.node.querySelector(".watch-row");
      assert.ok(row);

      // The same ids: nothing is drawn again, even when another field moved.
      queue.set([{ ...waiting("a", "2025-03-07T09:00:00Z"), at: 1 }]);
      fire();
      fire();
      assert.equal(card.node.querySelector(".watch-row"), row);
      assert.deepEqual(shown(card.node).whens, ["Today 10:00"]);

      queue.set([waiting("a", "2025-03-07T08:00:00Z"), waiting("b", "2025-03-07T08:30:00Z")]);
      fire();
      assert.notEqual(card.node.querySelector(".watch-row"), row);
      assert.deepEqual(shown(card.node), {
        hidden: false,
        head: "2 recordings are waiting for a connection",
        hint: "Get on a network — the upload starts on its own.",
        whens: ["Today 10:00", "Today 10:30"],
      });

      // One of them starts uploading and leaves the list.
      queue.set([waiting("b", "2025-03-07T08:30:00Z")]);
      fire();
      assert.equal(shown(card.node).head, "One recording is waiting for a connection");

      queue.set([]);
      fire();
      assert.deepEqual(shown(card.node), { hidden: true, head: null, hint: null, whens: [] });
      assert.deepEqual(queue.events, [
        ["upload_stall_shown", { count: 1 }],
        ["upload_stall_shown", { count: 2 }],
        ["upload_stall_shown", { count: 1 }],
      ]);
    });
  }

  it("stop removes both listeners, and a late call draws nothing", () => {
    const queue = fakeQueue();
    const card = waitingUploadsCard(queue.needs);
    assert.equal(queue.pending.size, 1);
    assert.equal(queue.progress.size, 1);
    const [late] = [...queue.pending];
    card.stop();
    assert.equal(queue.pending.size, 0);
    assert.equal(queue.progress.size, 0);
    queue.set([waiting("a", "2025-03-07T08:00:00Z")]);
    late();
    assert.equal(card.node.hidden, true);
    assert.deepEqual(queue.events, []);
  });
});

/** @param {string} id @param {string} startedAt */
function waitingAt(id, startedAt) {
  return () => waiting(id, startedAt);
}

describe("the side cards", () => {
  const platforms = [
    { name: "the desktop platform's members", platform: { upload: () => {}, live: { push() {}, abandon() {} }, discard: () => {} } },
    { name: "no platform at all", platform: undefined },
  ];
  for (const { name, platform } of platforms) {
    it("holds parked audio, watch arrivals and waiting uploads in order, the first two hidden, with " + name, () => {
      const queue = fakeQueue([waiting("a", "2025-03-07T08:00:00Z")]);
      const sides = asideCards({ ...queue.needs, platform });
      assert.ok(sides.node.classList.contains("asides"));
      const cards = /** @type {HTMLElement[]} */ ([...sides.node.children]);
      assert.equal(cards.length, 3);
      assert.ok(cards.every((card) => card.classList.contains("aside-card")));
      assert.deepEqual(cards.map((card) => card.hidden), [true, true, false]);
      assert.ok(cards[0].classList.contains("parked"));
      assert.ok(cards[1].classList.contains("watch"));
      assert.deepEqual([cards[0].childElementCount, cards[1].childElementCount], [0, 0]);
      assert.equal(shown(cards[2]).head, "One recording is waiting for a connection");
      sides.stop();
      assert.deepEqual([queue.pending.size, queue.progress.size], [0, 0]);
    });
  }

  const failures = [
    { name: "the save listener's", throws: ["pending"] },
    { name: "the progress listener's", throws: ["progress"] },
    { name: "both listeners'", throws: ["pending", "progress"] },
  ];
  for (const { name, throws } of failures) {
    it("stops everything else when " + name + " unsubscribe throws, and reports it", () => {
      const queue = fakeQueue();
      /** @type {string[]} */
      const called = [];
      /** @param {"pending" | "progress"} which @param {() => void} off */
      const wrap = (which, off) => () => {
        called.push(which);
        off();
        if (throws.includes(which)) throw new Error(which + " would not stop");
      };
      const sides = asideCards({
        ...queue.needs,
        onPendingCount: (fn) => wrap("pending", queue.needs.onPendingCount(fn)),
        onUploadProgress: (fn) => wrap("progress", queue.needs.onUploadProgress(fn)),
      });
      assert.doesNotThrow(() => sides.stop());
      assert.deepEqual(called, ["pending", "progress"]);
      assert.deepEqual([queue.pending.size, queue.progress.size], [0, 0]);
      const warned = bed.out.lines.filter((l) => l.level === "warn" && l.text.includes("aside_stop"));
      assert.equal(warned.length, throws.length);
      for (const which of throws) assert.ok(warned.some((l) => l.text.includes(which + " would not stop")));
    });
  }
});

describe("the parked resend sweep", () => {
  it("returns at once with nothing sent and nothing left running", async () => {
    assert.equal(await parkedSweep(), 0);
    assert.equal(bed.time.clock.pending(), 0);
  });
});
