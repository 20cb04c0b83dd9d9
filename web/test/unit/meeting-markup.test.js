import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { parseSpans, parseSummary, stampSeconds } from "../../src/meeting/markup.js";
import { notesParagraph, plainTurns, renderSummary, stampChip } from "../../src/meeting/render.js";
import { initLanguage } from "../../src/strings/index.js";
import { installDom } from "../fakes/dom.js";
import { MemoryStorage } from "../fakes/storage.js";

const FIXTURE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../fixtures/service/meetings.json");
/** The summary the service wrote for the product sync in the seeded meetings. */
const SYNC_SUMMARY = /** @type {string} */ (
  JSON.parse(readFileSync(FIXTURE, "utf8")).recordings.find((/** @type {any} */ r) => r.id === "m-sync").summary
);

/** @param {string} text */
const t = (text) => ({ kind: "text", text });
/** @param {string} text */
const b = (text) => ({ kind: "bold", text });
/** @param {string} stamp */
const at = (stamp) => ({ kind: "at", stamp });

describe("parseSummary", () => {
  it("reads the product sync's summary into headings, two lists and four paragraphs", () => {
    assert.deepEqual(parseSummary(SYNC_SUMMARY), [
      { kind: "h", spans: [t("Decisions")] },
      {
        kind: "list",
        items: [
          [t("Ship the "), b("beta"), t(" on Friday "), at("01:05")],
          [t("Move the design review"), t(" "), t("to Thursday"), t(" "), t("continued without indent")],
        ],
      },
      { kind: "h", spans: [t("Open questions")] },
      { kind: "list", items: [[t("Who owns the budget? "), at("0:12")], [t("Hiring plan")]] },
      { kind: "p", spans: [t("1. A numbered line stays as written")] },
      { kind: "p", spans: [t("> A quote line stays as written")] },
      { kind: "p", spans: [b("Risk"), t(" — vendor delays at "), at("1:02:03")] },
      { kind: "p", spans: [t("Plain paragraph, [123:45] stays text.")] },
    ]);
  });

  const cases = [
    { name: "a bold word alone is a heading", text: "**Word**", blocks: [{ kind: "h", spans: [t("Word")] }] },
    { name: "a bold word and a dash is a heading", text: "**Word** —  ", blocks: [{ kind: "h", spans: [t("Word")] }] },
    {
      name: "a bold word, a dash and more is a paragraph",
      text: "**Word** — more",
      blocks: [{ kind: "p", spans: [b("Word"), t(" — more")] }],
    },
    {
      name: "a heading line ends the list",
      text: "- one\n## x",
      blocks: [{ kind: "list", items: [[t("one")]] }, { kind: "h", spans: [t("x")] }],
    },
    {
      name: "an indented heading line still continues the item",
      text: "- one\n  ## x",
      blocks: [{ kind: "list", items: [[t("one"), t(" "), t("## x")]] }],
    },
    {
      name: "a blank line ends the list, so the next item starts another",
      text: "- one\n\n- two",
      blocks: [{ kind: "list", items: [[t("one")]] }, { kind: "list", items: [[t("two")]] }],
    },
    {
      name: "a summary without markup is one paragraph per line",
      text: "First line\n\n  Second line  \nThird",
      blocks: [{ kind: "p", spans: [t("First line")] }, { kind: "p", spans: [t("Second line")] }, { kind: "p", spans: [t("Third")] }],
    },
    {
      name: "rules, tables and seven hashes stay paragraphs as written",
      text: "- item\n---\n| a | b |\n####### seven",
      blocks: [
        { kind: "list", items: [[t("item")]] },
        { kind: "p", spans: [t("---")] },
        { kind: "p", spans: [t("| a | b |")] },
        { kind: "p", spans: [t("####### seven")] },
      ],
    },
    { name: "a dash without a blank is no item", text: "-not an item", blocks: [{ kind: "p", spans: [t("-not an item")] }] },
  ];
  for (const { name, text, blocks } of cases) {
    it(name, () => assert.deepEqual(parseSummary(text), blocks));
  }
});

describe("parseSpans and stampSeconds", () => {
  const cases = [
    { line: "[12:34]", spans: [at("12:34")] },
    { line: "[1:02:03]", spans: [at("1:02:03")] },
    { line: "[123:45]", spans: [t("[123:45]")] },
    { line: "[1:2]", spans: [t("[1:2]")] },
    { line: "****", spans: [b("")] },
    { line: "**", spans: [t("**")] },
    { line: "a **b** c", spans: [t("a "), b("b"), t(" c")] },
    { line: "**a**[00:01]**b**", spans: [b("a"), at("00:01"), b("b")] },
  ];
  for (const { line, spans } of cases) {
    it(JSON.stringify(line), () => assert.deepEqual(parseSpans(line), spans));
  }

  it("folds the numbers between the colons", () => {
    assert.deepEqual(["12:34", "1:02:03", "[01:05]", "0:12", "99:59:59"].map(stampSeconds), [754, 3723, 65, 12, 359999]);
  });
});

describe("rendering", () => {
  /** @type {ReturnType<typeof installDom>} */
  let dom;
  before(() => {
    dom = installDom();
    initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
  });
  after(async () => {
    await dom.close();
  });

  /** @param {DocumentFragment} fragment */
  const host = (fragment) => {
    const div = document.createElement("div");
    div.append(fragment);
    return div;
  };

  it("draws headings, lists and paragraphs with plain chips when nothing can play", () => {
    const root = host(renderSummary(SYNC_SUMMARY, null));
    assert.deepEqual(
      [...root.children].map((n) => n.tagName.toLowerCase() + "." + n.className),
      ["h3.md-h", "ul.md-list", "h3.md-h", "ul.md-list", "p.md-p", "p.md-p", "p.md-p", "p.md-p"],
    );
    assert.equal(root.querySelectorAll("button").length, 0);
    const chips = [...root.querySelectorAll("span.at-chip")];
    assert.deepEqual(chips.map((c) => [c.textContent, /** @type {HTMLElement} */ (c).dataset.at]), [
      ["01:05", "65"],
      ["0:12", "12"],
      ["1:02:03", "3723"],
    ]);
    assert.equal(root.querySelector("li strong")?.textContent, "beta");
    assert.equal(root.lastElementChild?.textContent, "Plain paragraph, [123:45] stays text.");
  });

  it("with a seek, a chip is a labelled button that seeks and keeps the click to itself", () => {
    /** @type {number[]} */
    const seeks = [];
    const turn = document.createElement("p");
    let turnClicks = 0;
    turn.addEventListener("click", () => turnClicks++);
    turn.append(renderSummary("Risk at [1:02:03]", (s) => seeks.push(s)));
    const chip = /** @type {HTMLButtonElement} */ (turn.querySelector("button.at-chip.on"));
    assert.equal(chip.getAttribute("aria-label"), "Listen from 1:02:03");
    assert.equal(chip.dataset.at, "3723");
    assert.equal(chip.type, "button");
    chip.click();
    assert.deepEqual(seeks, [3723]);
    assert.equal(turnClicks, 0);
  });

  it("a chip takes the seconds it is given over its own text", () => {
    const chip = stampChip("00:07", null, 7.25);
    assert.equal(chip.dataset.at, "7.25");
  });

  it("markup of another kind stays text", () => {
    const root = host(renderSummary("<img src=x onerror=alert(1)> and <b>x</b>\n- <script>1</script>", null));
    assert.equal(root.querySelectorAll("img, b, script").length, 0);
    assert.equal(root.querySelector("p")?.textContent, "<img src=x onerror=alert(1)> and <b>x</b>");
    assert.equal(root.querySelector("li")?.textContent, "<script>1</script>");
  });

  it("plain turns name their speakers and leave other parts as text", () => {
    const names = new Map([["speaker_0", "Ana Petrova"]]);
    const lead = "x".repeat(41);
    const transcript = [
      "speaker_0: Hello all",
      "speaker_3:   We start",
      "Note: at 10:30",
      lead + ": too long to be a name",
      "Иван:\nДобре",
      "   ",
      "just words",
    ].join("\n \t\n");
    const root = host(plainTurns(transcript, names));
    const turns = [...root.querySelectorAll("p.turn")];
    assert.deepEqual(
      turns.map((p) => [p.querySelector(".who")?.textContent ?? null, p.textContent]),
      [
        ["Ana Petrova", "Ana PetrovaHello all"],
        ["Speaker 4", "Speaker 4We start"],
        ["Note", "Noteat 10:30"],
        [null, lead + ": too long to be a name"],
        ["Иван", "ИванДобре"],
        [null, "just words"],
      ],
    );
  });

  it("notes are one paragraph holding the text as stored", () => {
    const notes = "Follow up with Мария\n  about <b>the plan</b>";
    const p = notesParagraph(notes);
    assert.equal(p.className, "md-p");
    assert.equal(p.textContent, notes);
    assert.equal(p.children.length, 0);
  });
});
