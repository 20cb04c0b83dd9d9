// Runs with TZ=Europe/Sofia (the test script sets it), so the DST change of 30 March 2025 is a 23-hour day.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { initLanguage } from "../../src/strings/index.js";
import { clockText, dayAndTime, dayKey, dayText, dayWord, durationWord, timeOfDay, timeValue } from "../../src/kit/time.js";
import { initials } from "../../src/kit/people.js";
import { MemoryStorage } from "../fakes/storage.js";

before(() => {
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});

/** A local date and time in Sofia. */
const local = (/** @type {number[]} */ ...parts) => new Date(parts[0], parts[1] - 1, parts[2], parts[3] ?? 12, parts[4] ?? 0);

describe("clock and duration words", () => {
  const clocks = [
    [59.9, "00:59"],
    [187, "03:07"],
    [3600, "1:00:00"],
    [3723, "1:02:03"],
    [-5, "00:00"],
    [NaN, "00:00"],
  ];
  for (const [s, text] of clocks) it(`clockText ${s}`, () => assert.equal(clockText(/** @type {number} */ (s)), text));

  const durations = [
    [0, "0 sec"],
    [0.2, "1 sec"],
    [59.4, "59 sec"],
    [89, "1 min"],
    [90, "2 min"],
    [3600, "60 min"],
    [-0.2, "0 sec"],
    [-90, "0 sec"],
    [NaN, "0 sec"],
    [Infinity, "0 sec"],
  ];
  for (const [s, text] of durations) it(`durationWord ${s}`, () => assert.equal(durationWord(/** @type {number} */ (s)), text));
});

describe("day words", () => {
  const now = local(2025, 3, 31, 9, 0);
  const table = [
    ["later the same day", local(2025, 3, 31, 23, 30), "Today"],
    ["yesterday across the 23-hour DST day", local(2025, 3, 30, 0, 30), "Yesterday"],
    ["two days back across DST", local(2025, 3, 29, 23, 59), "29 Mar"],
    ["a future date", local(2025, 4, 7, 8, 0), "7 Apr"],
    ["a year back on the same day", local(2024, 3, 31, 9, 0), "31 Mar 2024"],
  ];
  for (const [name, date, word] of table) it(name, () => assert.equal(dayWord(/** @type {Date} */ (date), now), word));

  it("also counts a 25-hour day as one", () => {
    assert.equal(dayWord(local(2025, 10, 26, 0, 30), local(2025, 10, 27, 0, 10)), "Yesterday");
  });

  it("reads timestamp texts, and leaves unparsable ones unchanged", () => {
    const stamp = local(2025, 3, 7, 9, 5).toISOString();
    assert.equal(timeOfDay(stamp), "09:05");
    assert.equal(dayText(stamp, now), "7 Mar");
    assert.equal(dayAndTime(stamp, now), "7 Mar 09:05");
    assert.equal(dayAndTime(local(2024, 12, 30, 18, 0).toISOString(), now), "30 Dec 2024");
    assert.equal(dayKey(stamp), "2025-03-07");
    assert.equal(timeValue(stamp), Date.parse(stamp));
    for (const fn of [timeOfDay, dayKey]) assert.equal(fn("soon"), "soon");
    assert.equal(dayText("soon", now), "soon");
    assert.equal(dayAndTime("soon", now), "soon");
    assert.equal(timeValue("soon"), -Infinity);
  });
});

describe("day and time", () => {
  // [what, the meeting's local start, now, the words]: the time goes only when the day word names a year.
  const table = [
    ["yesterday on New Year's Day", local(2024, 12, 31, 9, 0), local(2025, 1, 1, 8, 0), "Yesterday 09:00"],
    ["today on New Year's Day", local(2025, 1, 1, 0, 5), local(2025, 1, 1, 8, 0), "Today 00:05"],
    ["two days back across New Year", local(2024, 12, 30, 18, 0), local(2025, 1, 1, 8, 0), "30 Dec 2024"],
    ["yesterday at a month's end", local(2025, 2, 28, 23, 59), local(2025, 3, 1, 0, 1), "Yesterday 23:59"],
    ["a month's end two days back", local(2025, 4, 30, 7, 30), local(2025, 5, 2, 7, 30), "30 Apr 07:30"],
    ["yesterday over the 23-hour DST day", local(2025, 3, 30, 2, 30), local(2025, 3, 31, 1, 0), "Yesterday 02:30"],
    ["on the 23-hour DST day itself", local(2025, 3, 30, 4, 15), local(2025, 3, 30, 23, 0), "Today 04:15"],
    ["yesterday over the 25-hour DST day", local(2025, 10, 26, 3, 30), local(2025, 10, 27, 0, 10), "Yesterday 03:30"],
    ["a future day next year", local(2026, 1, 2, 10, 0), local(2025, 12, 31, 10, 0), "2 Jan 2026"],
  ];
  for (const [name, date, now, words] of table) {
    it(/** @type {string} */ (name), () => assert.equal(dayAndTime(/** @type {Date} */ (date).toISOString(), /** @type {Date} */ (now)), words));
  }
});

describe("initials", () => {
  const table = [
    ["  ada   lovelace  byron ", null, "AL"],
    ["élodie", "x@y", "É"],
    ["😀 smile", null, "😀S"],
    ["", "xavier@example.org", "X"],
    [null, "  ", "?"],
    [null, null, "?"],
  ];
  for (const [name, email, want] of table) it(`${JSON.stringify(name)} / ${JSON.stringify(email)}`, () => assert.equal(initials(name, email), want));
});
