import assert from "node:assert/strict";
import { afterEach, before, beforeEach, describe, it } from "node:test";
import { meetingText, textFileName } from "../../src/meeting/texts.js";
import { initLanguage } from "../../src/strings/index.js";
import { manualClock } from "../fakes/clock.js";
import { MemoryStorage } from "../fakes/storage.js";

/** @type {ReturnType<typeof manualClock>} */
let time;
before(() => {
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});
beforeEach(() => {
  // 29 March 2026, 01:30 in Sofia.
  time = manualClock(Date.UTC(2026, 2, 28, 23, 30, 0));
});
afterEach(() => {
  time.restore();
});

/** 00:10 in Sofia on the 29th: "Today 00:10". */
const TODAY = "2026-03-28T22:10:00Z";

describe("textFileName", () => {
  const emoji = "😀".repeat(85);
  /** @type {{ title: string | undefined, summary: string, text: string }[]} */
  const cases = [
    { title: "Product sync — roadmap", summary: "Product sync — roadmap.md", text: "Product sync — roadmap — transcript.md" },
    { title: "con.notes", summary: "con_.notes.md", text: "con_.notes — transcript.md" },
    { title: "CON", summary: "CON_.md", text: "CON_ — transcript.md" },
    { title: "COM¹ report", summary: "COM¹ report.md", text: "COM¹ report — transcript.md" },
    { title: "com².txt", summary: "com²_.txt.md", text: "com²_.txt — transcript.md" },
    { title: "Lpt9.x", summary: "Lpt9_.x.md", text: "Lpt9_.x — transcript.md" },
    { title: "console.log", summary: "console.log.md", text: "console.log — transcript.md" },
    { title: "a/b:c*?", summary: "a b c.md", text: "a b c — transcript.md" },
    { title: 'x"<y>|z\\w', summary: "x y z w.md", text: "x y z w — transcript.md" },
    { title: ". . .", summary: "Ulvo.md", text: "Ulvo — transcript.md" },
    { title: "..hidden..", summary: "hidden.md", text: "hidden — transcript.md" },
    { title: "a\u0007b", summary: "a b.md", text: "a b — transcript.md" },
    { title: "a\t\n  b", summary: "a b.md", text: "a b — transcript.md" },
    { title: emoji, summary: "😀".repeat(80) + ".md", text: "😀".repeat(80) + " — transcript.md" },
    { title: "x".repeat(79) + ". tail", summary: "x".repeat(79) + ".md", text: "x".repeat(79) + " — transcript.md" },
    { title: undefined, summary: "Today 00 10.md", text: "Today 00 10 — transcript.md" },
    { title: "   ", summary: "Today 00 10.md", text: "Today 00 10 — transcript.md" },
  ];
  for (const { title, summary, text } of cases) {
    it(JSON.stringify(title ?? null), () => {
      const meeting = { id: "m", title, startedAt: TODAY };
      assert.equal(textFileName(meeting, "summary"), summary);
      assert.equal(textFileName(meeting, "text"), text);
    });
  }

  it("never ends in half a character", () => {
    const name = textFileName({ title: "a" + "😀".repeat(90), startedAt: TODAY }, "summary");
    assert.equal(Array.from(name.slice(0, -3)).length, 80);
    assert.ok(!/[\ud800-\udbff](?![\udc00-\udfff])/u.test(name));
  });
});

describe("meetingText", () => {
  const names = new Map([["speaker_0", "Ana Petrova"]]);
  const meeting = {
    id: "m-sync",
    title: "Product sync — roadmap",
    startedAt: TODAY,
    summary: "\n  # Decisions\n- Ship it\n\n",
    transcript: "speaker_0: Hello\n\nspeaker_1: Hi Ana\n   speaker_2: indented\nIvan speaker_0: not at the start\nspeaker_10:x\n\n",
  };

  it("is the title, a blank line and the trimmed summary", () => {
    assert.equal(meetingText(meeting, "summary", names), "Product sync — roadmap\n\n# Decisions\n- Ship it");
  });

  it("names the labels that lead a line, keeps their indentation and leaves other mentions", () => {
    assert.equal(
      meetingText(meeting, "text", names),
      "Product sync — roadmap\n\nAna Petrova: Hello\n\nSpeaker 2: Hi Ana\n   Speaker 3: indented\nIvan speaker_0: not at the start\nSpeaker 11:x",
    );
  });

  it("without a title it starts with the day and time", () => {
    assert.equal(meetingText({ ...meeting, title: "" }, "summary", new Map()), "Today 00:10\n\n# Decisions\n- Ship it");
  });
});
