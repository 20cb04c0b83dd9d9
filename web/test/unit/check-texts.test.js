import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";
import { CODES, checkTextTables, checkTexts } from "../../tools/check-texts.mjs";
import { filesUnder } from "../../tools/source-scan.mjs";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const stringsDir = path.join(web, "src", "strings");
const read = (/** @type {string} */ file) => JSON.parse(readFileSync(file, "utf8"));

describe("text check", () => {
  it("passes the real tables with 489 keys each", () => {
    const report = checkTexts({ stringsDir, srcDir: path.join(web, "src") });
    assert.deepEqual(report.errors, []);
    assert.deepEqual(report.counts, Object.fromEntries(CODES.map((c) => [c, 489])));
  });

  it("names each seeded fault by language and key, and nothing else", () => {
    /** @type {Record<string, any>} */
    const tables = Object.fromEntries(CODES.map((c) => [c, read(path.join(stringsDir, c + ".json"))]));
    const unused = read(path.join(stringsDir, "unused-keys.json"));
    delete tables.de.strings.cancel; // a key missing in de
    tables.fr.strings.connectCalendar += " ({name})"; // an extra {name} in fr
    tables.bg.strings.about = "Относно Ulvo"; // the Latin product name in bg
    tables.it.months = tables.it.months.slice(0, 11); // 11 months in it
    tables.es.strings.calendarAdminMailBody = tables.es.strings.calendarAdminMailBody.replace("\n\n{link}", " {link}"); // a lost paragraph
    const unlisted = unused["not-built-yet"].shift(); // an unused key no list names
    unused["not-built-yet"].push("loadingPeople"); // a listed key the fixture uses
    const sources = filesUnder(path.join(web, "src"), [".js"]).map((file) => ({ file, text: readFileSync(file, "utf8") }));
    sources.push({ file: "fixture.js", text: readFileSync(path.join(web, "test/fixtures/texts/uses-nope.js"), "utf8") });

    const { errors } = checkTextTables({ tables, unused, sources });
    const expected = [
      /^de\.cancel: missing$/,
      /^fr\.connectCalendar: placeholders \{name\} \{name\}, English has \{name\}$/,
      /^bg\.about: holds the Latin product name$/,
      /^it\.months: expected gen, .* found gen, .*\(11\)$/,
      /^es\.calendarAdminMailBody: 4 paragraph\(s\), English has 5$/,
      /^fixture\.js:4: textOf\("nope"\) names no key$/,
      new RegExp("^en\\." + unlisted + ": used by no code and not listed in unused-keys.json$"),
      /^unused-keys\.not-built-yet: loadingPeople is used now; take it off the list$/,
    ];
    for (const pattern of expected) assert.ok(errors.some((e) => pattern.test(e)), "missing " + pattern + " in\n" + errors.join("\n"));
    assert.equal(errors.length, expected.length, errors.join("\n"));
  });
});
