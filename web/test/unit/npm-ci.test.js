// The install step that scripts/setup and the build both run: npm ci goes once per lock file, whoever comes
// first, and a failed install is tried again next time. npm is a stand-in that logs its calls and, like npm ci,
// empties node_modules.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const script = path.join(web, "tools", "npm_ci.cmake");
const scratch = mkdtempSync(path.join(tmpdir(), "ulvo-npm-ci-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

/** A web folder with a lock file and an npm that logs "ci" into calls.log and exits with the code in fail-code. */
function fakeWeb(/** @type {string} */ name) {
  const dir = path.join(scratch, name);
  mkdirSync(dir);
  writeFileSync(path.join(dir, "package-lock.json"), '{"lockfileVersion": 3}\n');
  const npm = path.join(dir, "fake-npm");
  writeFileSync(npm, `#!/bin/sh
code=$(cat "${dir}/fail-code" 2>/dev/null || echo 0)
echo "$1" >> "${dir}/calls.log"
rm -rf "${dir}/node_modules" && mkdir "${dir}/node_modules"
exit "$code"
`);
  chmodSync(npm, 0o755);
  const calls = () => (existsSync(path.join(dir, "calls.log")) ? readFileSync(path.join(dir, "calls.log"), "utf8").split("\n").filter(Boolean) : []);
  /** @param {string} [stamp] the build's stamp, absent for setup */
  const run = (stamp) => spawnSync("cmake", [`-DNPM=${npm}`, `-DWEB_DIR=${dir}`, ...(stamp ? [`-DSTAMP=${stamp}`] : []), "-P", script], { encoding: "utf8" });
  return { dir, calls, run };
}

describe("npm ci step", () => {
  it("installs once in setup, and the build's run after it reuses the install", () => {
    const w = fakeWeb("fresh");
    assert.equal(w.run().status, 0, "setup");
    const stamp = path.join(w.dir, "build-stamp");
    assert.equal(w.run(stamp).status, 0, "build");
    assert.deepEqual(w.calls(), ["ci"]);
    assert.ok(existsSync(stamp), "the build's stamp is written even when nothing was installed");

    writeFileSync(path.join(w.dir, "package-lock.json"), '{"lockfileVersion": 3, "packages": {}}\n');
    assert.equal(w.run(stamp).status, 0);
    assert.equal(w.run().status, 0);
    assert.deepEqual(w.calls(), ["ci", "ci"], "a changed lock file installs once more");
  });

  it("fails on a failed install and tries again next time", () => {
    const w = fakeWeb("failing");
    writeFileSync(path.join(w.dir, "fail-code"), "1");
    const failed = w.run(path.join(w.dir, "build-stamp"));
    assert.notEqual(failed.status, 0);
    assert.match(failed.stderr, /npm ci failed/);
    assert.ok(!existsSync(path.join(w.dir, "build-stamp")));
    writeFileSync(path.join(w.dir, "fail-code"), "0");
    assert.equal(w.run().status, 0);
    assert.equal(w.run().status, 0);
    assert.deepEqual(w.calls(), ["ci", "ci"]);
  });
});
