// The README is a newcomer's first stop: every file it links must be in a clone of this repository, and the test
// host's ready line it shows must be the one the host prints (the shape the harness reads).
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const readme = readFileSync(path.join(top, "README.md"), "utf8");

describe("README", () => {
  const links = [...readme.matchAll(/\]\(([^)#]+)(?:#[^)]*)?\)/g)].map((m) => m[1]).filter((l) => !/^[a-z]+:/i.test(l));

  it("links the project's own map of the code", () => assert.ok(links.includes("docs/architecture.md"), links.join(", ")));

  for (const link of links) {
    it(`links ${link}, which a clone has`, () => {
      const target = path.resolve(top, link);
      assert.ok(target.startsWith(top + path.sep), "a link out of the repository");
      assert.ok(existsSync(target));
    });
  }

  it("shows the test host's ready line as the host prints it", () => {
    const line = readme.split("\n").map((l) => l.trim()).find((l) => l.startsWith("ulvo-loopback ready "));
    assert.ok(line, "no ready line");
    const info = JSON.parse(line.slice("ulvo-loopback ready ".length));
    assert.deepEqual(Object.keys(info), ["port", "key", "main"]);
    assert.ok(Number.isInteger(info.port));
    assert.match(info.key, /^[0-9a-f]{32}$/);
    assert.equal(info.main, `http://127.0.0.1:${info.port}/index.html?w=${new URL(info.main).searchParams.get("w")}`);
  });

  it("says how to stop the host", () => assert.match(readme, /Stop the host[^.]*(?:Ctrl-C|SIGTERM)/));

  it("keeps the two set-up commands", () => {
    for (const command of ["scripts/run", "scripts/test"]) assert.match(readme, new RegExp(`^    ${command}$`, "m"));
  });
});
