import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const scratch = mkdtempSync(path.join(tmpdir(), "ulvo-web-build-"));

/** @param {string} out @param {Record<string, unknown> | null} settings @param {Record<string, string>} [env] */
function build(out, settings, env = {}) {
  const args = [path.join(web, "build.mjs"), "--out", out];
  if (settings) {
    const file = out + ".settings.json";
    writeFileSync(file, JSON.stringify(settings));
    args.push("--settings", file);
  }
  const cleanEnv = { ...process.env, ...env };
  if (!("ULVO_API" in env)) delete cleanEnv.ULVO_API;
  return spawnSync(process.execPath, args, { cwd: web, encoding: "utf8", env: cleanEnv });
}

/** @param {string} dir @returns {string[]} */
function files(dir, prefix = "") {
  return readdirSync(dir)
    .sort()
    .flatMap((n) => (statSync(path.join(dir, n)).isDirectory() ? files(path.join(dir, n), prefix + n + "/") : [prefix + n]));
}

/** @param {string} dir @param {string} prefix @param {string} [ext] */
const assetNamed = (dir, prefix, ext = ".js") =>
  /** @type {string} */ (files(dir).find((f) => f.startsWith("assets/" + prefix) && f.endsWith(ext)));

const a = path.join(scratch, "a");
const b = path.join(scratch, "b");

before(() => {
  for (const out of [a, b]) {
    const run = build(out, { api: "", build: "0.1.144-096b35fc" });
    assert.equal(run.status, 0, run.stderr);
  }
});
after(() => rmSync(scratch, { recursive: true, force: true }));

describe("page build", () => {
  it("writes the same seven files twice", () => {
    const names = files(a);
    assert.equal(names.length, 7);
    assert.deepEqual(files(b), names);
    for (const pattern of [/^assets\/main-\w+\.js$/, /^assets\/card-\w+\.js$/, /^assets\/shared-\w+\.js$/, /^assets\/main-\w+\.css$/, /^assets\/card-\w+\.css$/, /^index\.html$/, /^card\.html$/]) {
      assert.equal(names.filter((n) => pattern.test(n)).length, 1, String(pattern));
    }
    for (const name of names) assert.ok(readFileSync(path.join(a, name)).equals(readFileSync(path.join(b, name))), name);
  });

  it("writes the documents with existing assets", () => {
    const index = readFileSync(path.join(a, "index.html"), "utf8");
    const card = readFileSync(path.join(a, "card.html"), "utf8");
    const shared = "/" + assetNamed(a, "shared-");
    assert.match(index, /<html lang="en">/);
    assert.match(index, /<title>Ulvo<\/title>/);
    assert.match(index, /<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/);
    assert.match(index, new RegExp(`<script type="module" src="/${assetNamed(a, "main-").replace(".", "\\.")}"></script>`));
    assert.match(index, new RegExp(`<link rel="modulepreload" href="${shared}" />`));
    assert.match(index, new RegExp(`<link rel="stylesheet" href="/${assetNamed(a, "main-", ".css")}" />`));
    assert.match(card, new RegExp(`<script type="module" src="/${assetNamed(a, "card-")}"></script>`));
    assert.match(card, new RegExp(`<link rel="stylesheet" href="/${assetNamed(a, "card-", ".css")}" />`));
    assert.match(index, /<body>\s*<div class="titlebar" data-drag-region><\/div>\s*<main id="app"><\/main>\s*<\/body>/);
    assert.match(card, /<html lang="en">/);
    assert.doesNotMatch(card, /viewport|titlebar/);
    assert.match(card, /<body>\s*<main id="card"><\/main>\s*<\/body>/, "the card has its main landmark");
    assert.match(card, new RegExp(`<link rel="modulepreload" href="${shared}" />`));
    for (const doc of [index, card]) {
      for (const m of doc.matchAll(/(?:src|href)="([^"]+)"/g)) assert.ok(existsSync(path.join(a, m[1])), m[1]);
    }
  });

  it("puts the text tables in the shared chunk only", () => {
    const shared = path.basename(assetNamed(a, "shared-"));
    for (const name of files(a).filter((n) => n.endsWith(".js"))) {
      const text = readFileSync(path.join(a, name), "utf8");
      if (path.basename(name) === shared) assert.ok(text.includes("Улво"));
      else {
        assert.ok(!text.includes("Улво"), name);
        assert.ok(text.includes("./" + shared), name + " imports the shared chunk");
      }
      assert.doesNotMatch(text, /import\(/, "no dynamic import");
    }
  });

  /** @param {string} dir @returns {string} the main script */
  const mainScript = (dir) => readFileSync(path.join(dir, assetNamed(dir, "main-")), "utf8");

  it("takes the API base from the settings without trailing slashes, and from the environment", () => {
    const out = path.join(scratch, "api");
    assert.equal(build(out, { api: "https://api.test//", build: "0.1.144-096b35fc" }).status, 0);
    assert.ok(mainScript(out).includes('"https://api.test"'));
    assert.ok(!mainScript(out).includes('"https://api.test/"') && !mainScript(out).includes("https://api.test//"));
    assert.notEqual(assetNamed(out, "main-"), assetNamed(a, "main-"), "the tag of the script with the API base changes");
    const fromEnv = path.join(scratch, "env");
    assert.equal(build(fromEnv, null, { ULVO_API: "http://127.0.0.1:8080/" }).status, 0);
    assert.ok(mainScript(fromEnv).includes('"http://127.0.0.1:8080"'));
    const unset = path.join(scratch, "unset");
    assert.equal(build(unset, null).status, 0);
    assert.doesNotMatch(mainScript(unset), /https?:\/\/127|api\.test/);
  });

  const refused = [
    ["file:///x", /must be an absolute http:\/\/ or https:\/\/ address/],
    ["api.test", /must be an absolute http:\/\/ or https:\/\/ address/],
    ["ftp://api.test", /must be an absolute http:\/\/ or https:\/\/ address/],
    ["https://", /must be an absolute http:\/\/ or https:\/\/ address/],
    ["javascript:alert(1)", /must be an absolute http:\/\/ or https:\/\/ address/],
    ["https://user:secret@api.test", /must not carry credentials/],
    ["https://user@api.test/v", /must not carry credentials/],
    ["https://@api.test", /must not carry credentials/],
    ["https://api.test/base?key=1", /must not carry a query/],
    ["https://api.test?", /must not carry a query/],
    ["https://api.test/#top", /must not carry a fragment/],
    ["https://api.test#", /must not carry a fragment/],
  ];
  for (const [bad, why] of refused) {
    it(`refuses ULVO_API ${bad}`, () => {
      const run = build(path.join(scratch, "bad"), { api: bad, build: "x" });
      assert.equal(run.status, 1, run.stderr);
      assert.match(run.stderr, /** @type {RegExp} */ (why));
    });
  }

  it("gives the deployment's other addresses their defaults from the API base, or keeps those given", () => {
    const defaults = path.join(scratch, "addr-default");
    assert.equal(build(defaults, { api: "https://api.test/v2/", build: "0.1.144-096b35fc" }).status, 0);
    for (const want of ['"https://api.test/v2/mcp"', '"https://api.test"', '"https://claude.ai"', '"https://chatgpt.com"']) {
      assert.ok(mainScript(defaults).includes(want), want);
    }
    const given = path.join(scratch, "addr-given");
    const settings = { api: "https://api.test", mcp: "https://m.test/x/", site: "https://site.test/", claude: "https://c.test",
                       chatgpt: "https://g.test", build: "0.1.144-096b35fc" };
    assert.equal(build(given, settings).status, 0);
    for (const want of ['"https://m.test/x"', '"https://site.test"', '"https://c.test"', '"https://g.test"']) {
      assert.ok(mainScript(given).includes(want), want);
    }
    assert.ok(!mainScript(given).includes("claude.ai"));
    // Without a service the pages only say they are not configured: no address of the deployment ships.
    const bare = path.join(scratch, "addr-bare");
    assert.equal(build(bare, { api: "", site: "https://site.test", build: "0.1.144-096b35fc" }).status, 0);
    assert.doesNotMatch(mainScript(bare), /site\.test|claude\.ai|chatgpt\.com/);
  });

  for (const [key, name] of [["mcp", "ULVO_MCP"], ["site", "ULVO_SITE"], ["claude", "ULVO_CLAUDE"], ["chatgpt", "ULVO_CHATGPT"]]) {
    it(`refuses a ${name} that is not a plain http(s) address`, () => {
      const run = build(path.join(scratch, "bad-" + key), { api: "https://api.test", [key]: "https://x.test/?a=1", build: "x" });
      assert.equal(run.status, 1, run.stderr);
      assert.match(run.stderr, new RegExp(name + " must not carry a query"));
    });
  }

  it("keeps an address with a path, a port and an @ further on", () => {
    const out = path.join(scratch, "at");
    const run = build(out, { api: "http://127.0.0.1:8080/v/@team/", build: "0.1.144-096b35fc" });
    assert.equal(run.status, 0, run.stderr);
    assert.ok(mainScript(out).includes('"http://127.0.0.1:8080/v/@team"'));
  });
});
