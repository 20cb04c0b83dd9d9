import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { FINAL_STATUSES, isFinalStatus, peopleLine, statusWords } from "../../src/meetings/status.js";
import { initLanguage } from "../../src/strings/index.js";
import { MemoryStorage } from "../fakes/storage.js";

before(() => {
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});

/** @param {Record<string, unknown>} fields @returns {any} */
const meeting = (fields) => ({ id: "m-1", status: "done", durationSec: 95, wallClockSec: 96, ...fields });

describe("statusWords", () => {
  const MB = 1_048_576;
  /** @type {[string, string | null, any, any, { wait: string | null, said: [string, string, boolean] | null }][]} */
  const cases = [
    ["no audio here", "noaudio", meeting({ status: "failed", failureKind: "x" }), null,
      { wait: null, said: ["uploadNoAudio", "The audio is not on this device", true] }],
    ["refused for good", "refused", meeting({ lost: true }), null,
      { wait: null, said: ["uploadRefused", "The recording was not accepted", false] }],
    ["waiting, nothing sent", "waiting", meeting({ status: "created" }), { sent: 0, total: 3 * MB },
      { wait: "Waiting for a connection", said: null }],
    ["waiting, no progress known", "waiting", meeting({ status: "created" }), null,
      { wait: "Waiting for a connection", said: null }],
    ["waiting with bytes sent", "waiting", meeting({ status: "created" }), { sent: 10, total: 3 * MB },
      { wait: "Uploading", said: null }],
    ["uploading, nothing sent yet", "uploading", meeting({ status: "created" }), null, { wait: "Uploading", said: null }],
    ["lost on the service", null, meeting({ lost: true, status: "failed", failureKind: "summary" }), null,
      { wait: null, said: ["lost", "No recording", true] }],
    ["failed: cut off", null, meeting({ status: "failed", failureKind: "cut_off" }), null,
      { wait: null, said: ["failedLost", "Recording is lost", true] }],
    ["failed: no audio", null, meeting({ status: "failed", failureKind: "no_audio" }), null,
      { wait: null, said: ["failedLost", "Recording is lost", true] }],
    ["failed: any other kind", null, meeting({ status: "failed", failureKind: "vendor_timeout" }), null,
      { wait: null, said: ["failed", "Failed", false] }],
    ["recording reads as queued", null, meeting({ status: "recording" }), null, { wait: "Queued", said: null }],
    ["transcribing", null, meeting({ status: "transcribing" }), null, { wait: "Transcribing", said: null }],
    ["an unknown status as it comes", null, meeting({ status: "indexing" }), null, { wait: "indexing", said: null }],
    ["done says nothing", null, meeting({}), null, { wait: null, said: null }],
    // Cut short.
    ["done, the end lost and not announced", null, meeting({ durationSec: 1500, wallClockSec: 1800, announced: false }), null,
      { wait: null, said: ["truncated", "Recording was cut short", true] }],
    ["done, the end lost but announced", null, meeting({ durationSec: 1500, wallClockSec: 1800, announced: true }), null,
      { wait: null, said: null }],
    ["3528 of 3600 s is whole", null, meeting({ durationSec: 3528, wallClockSec: 3600 }), null, { wait: null, said: null }],
    ["no wall-clock time says nothing of the end", null, meeting({ durationSec: 10, wallClockSec: 0 }), null,
      { wait: null, said: null }],
    ["a fragment is cut short though the lengths agree", null, meeting({ fragment: "repaired" }), null,
      { wait: null, said: ["truncated", "Recording was cut short", true] }],
    ["a cut-short summary failure", null, meeting({ status: "failed", failureKind: "summary", fragment: "unstitched" }), null,
      { wait: null, said: ["truncated", "Recording was cut short", true] }],
    ["a cut-short no_audio stays lost", null, meeting({ status: "failed", failureKind: "no_audio", fragment: "unstitched" }), null,
      { wait: null, said: ["failedLost", "Recording is lost", true] }],
    ["a fragment that is also lost stays lost", null, meeting({ lost: true, fragment: "repaired" }), null,
      { wait: null, said: ["lost", "No recording", true] }],
    ["still moving and cut short says both", null, meeting({ status: "summarising", fragment: "repaired" }), null,
      { wait: "Summarising", said: ["truncated", "Recording was cut short", true] }],
  ];
  for (const [what, local, m, progress, expected] of cases) {
    it(what, () => {
      const words = statusWords(/** @type {any} */ (local), m, progress);
      assert.equal(words.wait, expected.wait);
      const said = words.said && [words.said.key, words.said.word, words.said.gone];
      assert.deepEqual(said, expected.said);
    });
  }
});

describe("final statuses", () => {
  it("are done and failed, and nothing else", () => {
    assert.deepEqual([...FINAL_STATUSES], ["done", "failed"]);
    const moving = ["created", "recording", "uploaded", "transcribing", "summarising", undefined, ""];
    assert.deepEqual(moving.map(isFinalStatus), moving.map(() => false));
  });
});

describe("peopleLine", () => {
  /** @param {(string | undefined)[]} names */
  const speakers = (names) => names.map((name, i) => ({ label: "speaker_" + i, name, source: "user" }));
  /** @type {[string, any, string | null][]} */
  const cases = [
    ["one spelling per person, the first written form", { speakers: speakers(["Ana", "ana ", "Bob"]), voices: 5 }, "Ana, Bob and 3 more"],
    ["no more when the voices are fewer than the names", { speakers: speakers(["Ana", "ana ", "Bob"]), voices: 1 }, "Ana, Bob"],
    ["three names at most, the rest counted", { speakers: speakers(["A", "B", "C", "D", "E"]), voices: 5 }, "A, B, C and 2 more"],
    ["further names and further voices both count", { speakers: speakers(["A", "B", "C", "D"]), voices: 6 }, "A, B, C and 3 more"],
    ["the name is trimmed", { speakers: speakers(["  Ana Petrova "]), voices: 3 }, "Ana Petrova and 2 more"],
    ["unnamed speakers are no people", { speakers: speakers(["", "  ", undefined]), voices: 3 }, null],
    ["no speakers", { voices: 4 }, null],
    ["voices not a number", { speakers: speakers(["Ana"]), voices: "9" }, "Ana"],
  ];
  for (const [what, fields, expected] of cases) {
    it(what, () => assert.equal(peopleLine(meeting(fields)), expected));
  }

  it("puts a name with $& in as written", () => {
    assert.equal(peopleLine(meeting({ speakers: speakers(["$& Co"]), voices: 2 })), "$& Co and 1 more");
  });
});
