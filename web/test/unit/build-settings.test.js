// The settings step the build runs every time: the mark follows each new commit of the work tree it builds, and
// the file is left untouched while nothing changed, so the bundle that depends on it is not rebuilt for nothing.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, utimesSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const script = path.join(web, "tools", "web_settings.cmake");
const scratch = mkdtempSync(path.join(tmpdir(), "ulvo-web-settings-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

/** @param {string} dir @param {string[]} args */
const git = (dir, ...args) =>
  execFileSync("git", ["-c", "user.name=t", "-c", "user.email=t@example.org", "-c", "commit.gpgsign=false", ...args],
               { cwd: dir, encoding: "utf8" }).trim();

/**
 * Runs the step as the build does; answers the settings it wrote.
 * @param {string} dir @param {string} out @param {string} api @param {Record<string, string>} [more] -D names
 */
function writeSettings(dir, out, api = "", more = {}) {
  const defines = Object.entries(more).map(([name, value]) => `-D${name}=${value}`);
  const run = spawnSync("cmake", [`-DWEB_DIR=${dir}`, "-DVERSION=0.1.144", `-DAPI=${api}`, ...defines, `-DOUT=${out}`, "-P", script],
                        { encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(readFileSync(out, "utf8"));
}

describe("build settings", () => {
  const blank = { mcp: "", site: "", claude: "", chatgpt: "" };
  it("marks the build with the commit at build time, and rewrites the file only when it changes", () => {
    const repo = path.join(scratch, "repo");
    mkdirSync(repo);
    git(repo, "init", "-q");
    git(repo, "commit", "-q", "--allow-empty", "-m", "one");
    const out = path.join(scratch, "web-settings.json");
    const first = git(repo, "rev-parse", "--short=8", "HEAD");
    assert.deepEqual(writeSettings(repo, out, "https://api.test"), { api: "https://api.test", ...blank, build: "0.1.144-" + first });

    const old = new Date("2020-01-01T00:00:00Z");
    utimesSync(out, old, old);
    writeSettings(repo, out, "https://api.test");
    assert.equal(statSync(out).mtimeMs, old.getTime(), "an unchanged mark leaves the file alone");

    git(repo, "commit", "-q", "--allow-empty", "-m", "two");
    const second = git(repo, "rev-parse", "--short=8", "HEAD");
    assert.notEqual(second, first);
    assert.deepEqual(writeSettings(repo, out, "https://api.test"), { api: "https://api.test", ...blank, build: "0.1.144-" + second });
    assert.notEqual(statSync(out).mtimeMs, old.getTime());
  });

  // [what, the API base, the other addresses, the settings], in a folder outside any work tree
  /** @type {[string, string, Record<string, string>, Record<string, string>][]} */
  const table = [
    ["a zero commit outside a work tree", "", {}, { api: "", ...blank, build: "0.1.144-00000000" }],
    ["an API base with quotes and backslashes", 'http://a.test/x"y\\z', {},
     { api: 'http://a.test/x"y\\z', ...blank, build: "0.1.144-00000000" }],
    ["the deployment's other addresses, each as given", "https://api.test",
     { MCP: "https://api.test/m", SITE: "https://s.test", CLAUDE: "https://c.test", CHATGPT: 'https://g.test/"\\' },
     { api: "https://api.test", mcp: "https://api.test/m", site: "https://s.test", claude: "https://c.test",
       chatgpt: 'https://g.test/"\\', build: "0.1.144-00000000" }],
  ];
  for (const [name, api, more, want] of table) {
    it(name, () => {
      const dir = mkdtempSync(path.join(scratch, "plain-"));
      assert.deepEqual(writeSettings(dir, path.join(dir, "settings.json"), api, more), want);
    });
  }
});
