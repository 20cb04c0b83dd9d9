// Run under TZ=Europe/Sofia: the day boundaries below are Sofia's.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { dayHead, groupByDay } from "../../src/meetings/days.js";
import { initLanguage } from "../../src/strings/index.js";
import { MemoryStorage } from "../fakes/storage.js";

before(() => {
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});

// 29 March 2026, 01:30 in Sofia (summer time began at 03:00 that morning).
const NOW = Date.UTC(2026, 2, 28, 23, 30, 0);

/** @param {string} id @param {unknown} startedAt @returns {any} */
const at = (id, startedAt) => ({ id, startedAt });

/** @param {any[]} meetings */
const shape = (meetings) => groupByDay(meetings).map((g) => [g.key, g.meetings.map((m) => m.id)]);

describe("groupByDay", () => {
  /** @type {[string, any[], [string, string[]][]][]} */
  const cases = [
    [
      "yesterday 23:30 and today 00:10 local fall on two days, today first",
      [at("late", "2026-03-28T21:30:00Z"), at("early", "2026-03-28T22:10:00Z")],
      [["2026-03-29", ["early"]], ["2026-03-28", ["late"]]],
    ],
    [
      "one day given oldest first comes newest first",
      [at("a", "2026-03-26T07:30:00Z"), at("b", "2026-03-26T08:00:00Z"), at("c", "2026-03-26T09:00:00Z")],
      [["2026-03-26", ["c", "b", "a"]]],
    ],
    [
      "a past year sorts below this year's days",
      [at("old", "2025-12-30T09:00:00Z"), at("new", "2026-03-25T10:00:00Z")],
      [["2026-03-25", ["new"]], ["2025-12-30", ["old"]]],
    ],
    [
      "an unreadable date is a day of its own, after every readable one",
      [at("odd", "not a date"), at("sync", "2026-03-28T22:10:00Z"), at("old", "2025-12-30T09:00:00Z")],
      [["2026-03-29", ["sync"]], ["2025-12-30", ["old"]], ["not a date", ["odd"]]],
    ],
    [
      "two unreadable texts keep the order they came in",
      [at("x", "zzz"), at("y", "aaa"), at("x2", "zzz")],
      [["zzz", ["x", "x2"]], ["aaa", ["y"]]],
    ],
    ["a missing date groups under an empty key", [at("none", undefined)], [["", ["none"]]]],
    ["nothing gives no days", [], []],
  ];
  for (const [what, meetings, expected] of cases) {
    it(what, () => assert.deepEqual(shape(meetings), expected));
  }

  it("keeps the service's order for meetings that began at the same moment", () => {
    const same = "2026-03-26T09:00:00Z";
    assert.deepEqual(shape([at("first", same), at("second", same)]), [["2026-03-26", ["first", "second"]]]);
  });
});

describe("dayHead", () => {
  /** @type {[string, string][]} */
  const cases = [
    ["2026-03-28T22:10:00Z", "Today"],
    ["2026-03-28T21:30:00Z", "Yesterday"],
    ["2026-03-26T09:00:00Z", "26 Mar"],
    ["2025-12-30T09:00:00Z", "30 Dec 2025"],
    ["not a date", "not a date"],
  ];
  for (const [stamp, expected] of cases) {
    it(`${stamp} heads its day as ${expected}`, () => {
      const [group] = groupByDay([at("m", stamp)]);
      assert.equal(dayHead(group, NOW), expected);
    });
  }
});
