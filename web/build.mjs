// Builds the pages: esbuild bundles the two entry points with one shared chunk, then the two documents are
// written from their templates with the content-tagged asset names. The output must be exactly seven files.
//
//   node build.mjs --out DIR [--settings FILE] [--list FILE] [--dev]
//
// FILE is JSON {"api", "mcp", "site", "claude", "chatgpt", "build"} (CMake writes it; every member may be missing). Without it, ULVO_API comes from the
// environment and the build mark is the project's version and the short commit. --dev marks the build "dev".
// --list writes the names of the seven files (a named output for CMake).
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const here = path.dirname(fileURLToPath(import.meta.url));

/** @param {string} message */
function fail(message) {
  process.stderr.write("build.mjs: " + message + "\n");
  process.exit(1);
}

/** @param {string[]} argv */
function parseArgs(argv) {
  const args = { out: "", settings: "", list: "", dev: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === "--out") args.out = argv[++i] ?? "";
    else if (a === "--settings") args.settings = argv[++i] ?? "";
    else if (a === "--list") args.list = argv[++i] ?? "";
    else if (a === "--dev") args.dev = true;
    else fail("unknown option " + JSON.stringify(a));
  }
  if (!args.out) fail("--out DIR is required");
  return args;
}

/**
 * One of the deployment's addresses (the API base, the assistant endpoint, the web site, the assistants' sites):
 * every trailing "/" removed; "" when unset. Anything else than an absolute http(s) address fails the build, so a
 * typo cannot ship pages that talk to the wrong place. Credentials, a query or a fragment fail it too: the pages
 * join paths to the address, which would put them after "?" or "#", and a password would ship inside every script.
 * @param {string} raw @param {string} name the setting's name in the messages
 */
export function normaliseAddress(raw, name = "ULVO_API") {
  const value = String(raw ?? "").trim().replace(/\/+$/, "");
  if (value === "") return "";
  let url;
  try {
    url = new URL(value);
  } catch {
    url = null;
  }
  if (!url || (url.protocol !== "http:" && url.protocol !== "https:") || url.host === "" || !/^https?:\/\/[^/]/i.test(value)) {
    fail(name + " must be an absolute http:// or https:// address, not " + JSON.stringify(raw));
  }
  if (/^[a-z]+:\/\/[^/?#]*@/i.test(value)) fail(name + " must not carry credentials: " + JSON.stringify(raw));
  if (value.includes("?")) fail(name + " must not carry a query: " + JSON.stringify(raw));
  if (value.includes("#")) fail(name + " must not carry a fragment: " + JSON.stringify(raw));
  return value;
}

/**
 * The addresses the pages open or show besides the API. Each left empty takes its default: the assistant
 * endpoint under the API base, the web site at the API's origin, the assistants at their public sites. A build
 * without an API base shows only the not-configured screen, so it keeps all four empty.
 * @param {string} api the normalised API base @param {Record<string, unknown>} given
 */
export function deploymentAddresses(api, given) {
  const read = (/** @type {string} */ key, /** @type {string} */ name) => normaliseAddress(String(given[key] ?? ""), name);
  const addresses = {
    mcp: read("mcp", "ULVO_MCP"),
    site: read("site", "ULVO_SITE"),
    claude: read("claude", "ULVO_CLAUDE"),
    chatgpt: read("chatgpt", "ULVO_CHATGPT"),
  };
  if (api === "") return { mcp: "", site: "", claude: "", chatgpt: "" };
  return {
    mcp: addresses.mcp || api + "/mcp",
    site: addresses.site || new URL(api).origin,
    claude: addresses.claude || "https://claude.ai",
    chatgpt: addresses.chatgpt || "https://chatgpt.com",
  };
}

function defaultMark() {
  const cmake = readFileSync(path.join(here, "..", "CMakeLists.txt"), "utf8");
  const version = /project\(\s*ulvo\s+VERSION\s+([0-9.]+)/i.exec(cmake)?.[1] ?? "0.0.0";
  let commit = "00000000";
  try {
    commit = execFileSync("git", ["rev-parse", "--short=8", "HEAD"], { cwd: here, encoding: "utf8" }).trim();
  } catch {
    // Outside a work tree the mark keeps the version and a zero commit.
  }
  return version + "-" + commit;
}

/** @param {string} dir @returns {string[]} every file below dir, relative, with "/" separators */
function listFiles(dir, prefix = "") {
  /** @type {string[]} */
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    const rel = prefix ? prefix + "/" + name : name;
    if (statSync(full).isDirectory()) out.push(...listFiles(full, rel));
    else out.push(rel);
  }
  return out;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  let api = process.env.ULVO_API ?? "";
  let mark = "";
  /** @type {Record<string, unknown>} */
  let given = {};
  if (args.settings) {
    let settings;
    try {
      settings = JSON.parse(readFileSync(args.settings, "utf8"));
    } catch (error) {
      fail("cannot read the settings file " + args.settings + ": " + String(error));
    }
    api = String(settings.api ?? "");
    mark = String(settings.build ?? "");
    given = settings;
  }
  api = normaliseAddress(api);
  const addresses = deploymentAddresses(api, given);
  if (args.dev) mark = "dev";
  if (!mark) mark = defaultMark();

  const out = path.resolve(args.out);
  mkdirSync(out, { recursive: true });
  for (const name of ["assets", "index.html", "card.html"]) rmSync(path.join(out, name), { recursive: true, force: true });

  const result = await esbuild.build({
    absWorkingDir: here,
    entryPoints: ["src/main.js", "src/card.js", "styles/main.css", "styles/card.css"],
    bundle: true,
    splitting: true,
    format: "esm",
    minify: true,
    metafile: true,
    target: "es2022",
    charset: "utf8",
    legalComments: "none",
    outdir: out,
    entryNames: "assets/[name]-[hash]",
    chunkNames: "assets/shared-[hash]",
    define: {
      __ULVO_API__: JSON.stringify(api),
      __ULVO_BUILD__: JSON.stringify(mark),
      __ULVO_MCP__: JSON.stringify(addresses.mcp),
      __ULVO_SITE__: JSON.stringify(addresses.site),
      __ULVO_CLAUDE__: JSON.stringify(addresses.claude),
      __ULVO_CHATGPT__: JSON.stringify(addresses.chatgpt),
    },
    logLevel: "warning",
  });

  const outputs = result.metafile.outputs;
  /** @param {string} entry */
  const outputOf = (entry) => {
    const found = Object.entries(outputs).find(([, o]) => o.entryPoint === entry);
    if (!found) fail("esbuild wrote no output for " + entry);
    return /** @type {[string, any]} */ (found);
  };
  const [mainJs, mainOut] = outputOf("src/main.js");
  const [cardJs, cardOut] = outputOf("src/card.js");
  const [mainCss] = outputOf("styles/main.css");
  const [cardCss] = outputOf("styles/card.css");
  const chunks = Object.entries(outputs).filter(([file, o]) => !o.entryPoint && file.endsWith(".js"));
  if (chunks.length !== 1) fail("expected one shared chunk, esbuild wrote " + chunks.length);
  const [sharedJs] = chunks[0];
  for (const [name, o] of [["main", mainOut], ["card", cardOut]]) {
    if (!o.imports.some((/** @type {{ path: string }} */ i) => i.path === sharedJs)) fail(name + " does not import the shared chunk");
  }

  /** @param {string} file the output path esbuild reports @returns {string} the page's absolute path */
  const served = (file) => "/" + path.relative(out, path.resolve(here, file)).split(path.sep).join("/");
  const names = {
    "{{main.js}}": served(mainJs),
    "{{card.js}}": served(cardJs),
    "{{shared.js}}": served(sharedJs),
    "{{main.css}}": served(mainCss),
    "{{card.css}}": served(cardCss),
  };
  for (const doc of ["index.html", "card.html"]) {
    let text = readFileSync(path.join(here, "pages", doc), "utf8");
    for (const [slot, value] of Object.entries(names)) text = text.split(slot).join(value);
    if (text.includes("{{")) fail(doc + " holds a slot that was not filled");
    writeFileSync(path.join(out, doc), text);
  }

  const files = listFiles(out);
  if (files.length !== 7) fail("expected exactly seven files in " + out + ", found " + files.length + ": " + files.join(", "));
  if (args.list) writeFileSync(args.list, files.join("\n") + "\n");
  else process.stdout.write(files.join("\n") + "\n");
}

await main();
