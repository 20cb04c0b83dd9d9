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
