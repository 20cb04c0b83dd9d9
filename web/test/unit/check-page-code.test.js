import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";
import { checkPageCode } from "../../tools/check-page-code.mjs";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const fixtures = path.join(web, "test/fixtures/page-code");

describe("page-code check", () => {
  const table = [
    ["inner-html.js", "innerHTML"],
    ["outer-html.js", "outerHTML"],
    ["insert-adjacent.js", "insertAdjacentHTML"],
    ["document-write.js", "document.write"],
    ["document-writeln.js", "document.write"],
    ["contextual-fragment.js", "createContextualFragment"],
    ["set-html-unsafe.js", "setHTMLUnsafe"],
    ["srcdoc.js", "srcdoc"],
    ["eval.js", "eval"],
    ["new-function.js", "new Function"],
    ["style-attribute.js", "style attribute"],
    ["style-assign.js", "style attribute"],
    ["string-replace.js", "string-pattern replace"],
    ["string-replace-all.js", "string-pattern replace"],
    ["el-text.js", "text literal in el()"],
    ["text-content.js", "text literal as content"],
    ["aria-label.js", "text literal as label"],
    ["width-query.css", "width media query"],
    ["href-assign.js", "link without safeLink"],
    ["href-attribute.js", "link without safeLink"],
    ["window-open.js", "link without safeLink"],
    ["location-assign.js", "link without safeLink"],
    ["location-href.js", "link without safeLink"],
    ["location-replace.js", "link without safeLink"],
  ];
  const found = checkPageCode([path.join(fixtures, "bad")]);
  for (const [file, rule] of table) {
    it(`finds ${rule} in ${file} at line 3`, () => {
      const hits = found.filter((f) => path.basename(f.file) === file);
      assert.deepEqual(hits.map((h) => [h.line, h.rule]), [[3, rule]]);
    });
  }

  it("passes clean code, and the real page code", () => {
    assert.deepEqual(checkPageCode([path.join(fixtures, "clean")]), []);
    assert.deepEqual(checkPageCode([path.join(web, "src"), path.join(web, "styles")]), []);
  });

  it("fails from the command line, naming file and line", () => {
    const dir = mkdtempSync(path.join(tmpdir(), "ulvo-page-code-"));
    try {
      mkdirSync(path.join(dir, "kit"));
      writeFileSync(path.join(dir, "kit", "x.js"), "export function f(x, t) {\n  x.innerHTML = t;\n}\n");
      const run = spawnSync(process.execPath, [path.join(web, "tools/check-page-code.mjs"), dir], { cwd: dir, encoding: "utf8" });
      assert.equal(run.status, 1);
      assert.match(run.stdout, /^kit\/x\.js:2: innerHTML: x\.innerHTML = t;$/m);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
