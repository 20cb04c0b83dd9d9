import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { keepPlatform } from "../../src/app/page.js";
import { crumbText } from "../../src/diag/trail.js";
import { takeOutRow } from "../../src/meeting/take-out.js";
import { pageBed } from "../fakes/bed.js";
import { settle } from "../fakes/page.js";

const bed = pageBed();

/** Calls the test answers by hand. */
function handAnswers() {
  /** @type {{ args: unknown[], resolve: (v?: unknown) => void, reject: (e: unknown) => void }[]} */
  const calls = [];
  /** @param {...unknown} args */
  const fn = (...args) =>
    new Promise((resolve, reject) => {
      calls.push({ args, resolve, reject });
    });
  return { fn, calls };
}

/** @param {Element} button @returns {string} "check", "copy" or "download" */
function iconOf(button) {
  const svg = button.querySelector("svg");
  if (!svg) return "none";
  if (svg.querySelector("rect")) return "copy";
  if (svg.querySelectorAll("polyline").length === 1 && svg.querySelectorAll("line").length === 0) return "check";
  return "download";
}

/**
 * @param {{ copy?: (...a: any[]) => Promise<unknown>, save?: (...a: any[]) => Promise<unknown> }} textOut
 * @param {{ text?: () => string, name?: () => string }} [made]
 */
function mount(textOut, made = {}) {
  keepPlatform({ textOut });
  const row = takeOutRow({
    tab: "summary",
    text: made.text ?? (() => "the text"),
    name: made.name ?? (() => "Name.md"),
    status: () => "done",
  });
  document.body.append(row);
  const [copy, save] = /** @type {HTMLButtonElement[]} */ ([...row.querySelectorAll("button.take-out")]);
  const said = /** @type {HTMLElement} */ (row.querySelector(".take-out-said"));
  return { row, copy, save, said };
}

describe("takeOutRow", () => {
  it("has copy and download buttons, labelled, and a status line", () => {
    const { row, copy, save, said } = mount({ copy: async () => {}, save: async () => "saved" });
    assert.equal(row.className, "take-out-row");
    assert.ok(row.hasAttribute("data-chrome"));
    assert.deepEqual(
      [copy, save].map((b) => [b.type, b.title, b.getAttribute("aria-label"), iconOf(b)]),
      [
        ["button", "Copy", "Copy", "copy"],
        ["button", "Download", "Download", "download"],
      ],
    );
    assert.equal(said.getAttribute("role"), "status");
  });

  it("offers no download where the platform cannot save", () => {
    const { row } = mount({ copy: async () => {} });
    assert.equal(row.querySelectorAll("button").length, 1);
  });

  it("a click while its copy runs does nothing; the check shows for 1,400 ms", async () => {
    const copies = handAnswers();
    const { copy } = mount({ copy: copies.fn });
    copy.click();
    copy.click();
    await settle();
    assert.equal(copies.calls.length, 1);
    copies.calls[0].resolve();
    await settle();
    assert.equal(iconOf(copy), "check");
    bed.time.clock.advance(1399);
    assert.equal(iconOf(copy), "check");
    bed.time.clock.advance(1);
    assert.equal(iconOf(copy), "copy");
    copy.click();
    await settle();
    assert.equal(copies.calls.length, 2, "free again once done");
  });

  it("the text and the name are made at the click", async () => {
    const saves = handAnswers();
    let title = "First";
    const { save } = mount({ copy: async () => {}, save: saves.fn }, { text: () => title + "\n\nbody", name: () => title + ".md" });
    title = "Renamed";
    save.click();
    await settle();
    assert.deepEqual(saves.calls[0].args, ["Renamed.md", "Renamed\n\nbody"]);
  });

  const failures = [
    { what: "copy", word: "Didn't work" },
    { what: "save", word: "Didn't save" },
  ];
  for (const { what, word } of failures) {
    it(`a failing ${what} says so for 2,600 ms and is reported`, async () => {
      const { copy, save, said } = mount({
        copy: async () => {
          throw new Error("no clipboard");
        },
        save: async () => {
          throw new Error("no panel");
        },
      });
      (what === "copy" ? copy : save).click();
      await settle();
      assert.equal(said.textContent, word);
      assert.equal(iconOf(what === "copy" ? copy : save), what === "copy" ? "copy" : "download");
      bed.time.clock.advance(2599);
      assert.equal(said.textContent, word);
      bed.time.clock.advance(1);
      assert.equal(said.textContent, "");
      const warned = bed.out.lines.filter((l) => l.level === "warn").map((l) => l.text);
      assert.equal(warned.length, 1);
      assert.match(warned[0], new RegExp(`^\\[ulvo\\] meeting_detail: no (clipboard|panel) \\(what=${what}\\)$`));
    });
  }

  it("a cancelled save shows nothing; a saved one shows the check", async () => {
    const saves = handAnswers();
    const { save, said } = mount({ copy: async () => {}, save: saves.fn });
    save.click();
    await settle();
    saves.calls[0].resolve("cancelled");
    await settle();
    assert.equal(iconOf(save), "download");
    assert.equal(said.textContent, "");
    assert.doesNotMatch(crumbText(), /summary_taken/);
    save.click();
    await settle();
    saves.calls[1].resolve("saved");
    await settle();
    assert.equal(iconOf(save), "check");
    assert.match(crumbText(), /summary_taken tab=summary how=save status=done$/);
  });

  it("a new click clears the other button's failure line and its own check", async () => {
    const copies = handAnswers();
    const { copy, save, said } = mount({
      copy: copies.fn,
      save: async () => {
        throw new Error("no panel");
      },
    });
    save.click();
    await settle();
    assert.equal(said.textContent, "Didn't save");
    copy.click();
    assert.equal(said.textContent, "");
    copies.calls[0].resolve();
    await settle();
    bed.time.clock.advance(2600);
    assert.equal(said.textContent, "", "the old timer does not blank a later line");
  });
});
