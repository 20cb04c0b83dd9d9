// The real pages built for a test run: build.mjs into a temporary folder, once per API base, with the build
// mark of the settings file CMake writes, so the stamp on screen reads as it does in the product.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = path.resolve(here, "../..");

/** The settings file CMake writes: $ULVO_WEB_SETTINGS (ctest sets it), else the dev build's. */
export function settingsFile() {
  return process.env.ULVO_WEB_SETTINGS || path.resolve(WEB_DIR, "../build/dev/web/web-settings.json");
}

/** The build mark CMake chose, or "" when its settings file is missing or names none. */
export function cmakeBuildMark() {
  const file = settingsFile();
  if (!existsSync(file)) return "";
  try {
    return String(JSON.parse(readFileSync(file, "utf8")).build ?? "");
  } catch {
    return "";
  }
}

/** The project's version from the top CMakeLists.txt: every build mark starts with it. */
export function projectVersion() {
  const cmake = readFileSync(path.resolve(WEB_DIR, "../CMakeLists.txt"), "utf8");
  const version = /project\(\s*ulvo\s+VERSION\s+([0-9.]+)/i.exec(cmake)?.[1];
  if (!version) throw new Error("the top CMakeLists.txt names no project version");
  return version;
}

/** @type {Map<string, {dir: string, build: string}>} */
const built = new Map();
let cleanupInstalled = false;

/**
 * Builds the pages with apiBase as their service address (the site and the assistant endpoint under it, at
 * /site and /mcp), once per address in this process, and answers
 * {dir, build}: the folder for `ulvo-loopback --pages=DIR` and the build mark the pages carry.
 */
export function buildPages(apiBase) {
  const known = built.get(apiBase);
  if (known) return known;
  const scratch = mkdtempSync(path.join(os.tmpdir(), "ulvo-pages-"));
  if (!cleanupInstalled) {
    cleanupInstalled = true;
    process.on("exit", () => {
      for (const { dir } of built.values()) rmSync(path.dirname(dir), { recursive: true, force: true });
    });
  }
  const dir = path.join(scratch, "dist");
  const settings = path.join(scratch, "settings.json");
  const mark = cmakeBuildMark();
  // Without CMake's mark build.mjs makes its own from the version and the commit, as a build without CMake does.
  // The web site and the assistant endpoint are addresses on the fake too, so that a test knows the exact
  // addresses the pages open and show; the site's differs from its default, the API's origin.
  const addresses = apiBase ? { site: apiBase + "/site", mcp: apiBase + "/mcp" } : {};
  writeFileSync(settings, JSON.stringify(mark ? { api: apiBase, ...addresses, build: mark } : { api: apiBase, ...addresses }));
  const run = spawnSync(process.execPath, [path.join(WEB_DIR, "build.mjs"), "--out", dir, "--settings", settings],
                        { cwd: WEB_DIR, encoding: "utf8", timeout: 120000, env: { ...process.env, ULVO_API: "" } });
  if (run.status !== 0) {
    rmSync(scratch, { recursive: true, force: true });
    throw new Error(`build.mjs failed (${run.status ?? run.signal}): ${run.stderr}`);
  }
  const build = mark || markInBundle(dir);
  const entry = { dir, build };
  built.set(apiBase, entry);
  return entry;
}

/** The mark build.mjs put into the scripts, read back: "<version>-<8 hex>". */
function markInBundle(dir) {
  const mark = new RegExp(`"(${projectVersion().replace(/\./g, "\\.")}-[0-9a-f]{8})"`);
  const assets = path.join(dir, "assets");
  for (const name of readdirSync(assets).filter((n) => n.endsWith(".js"))) {
    const m = mark.exec(readFileSync(path.join(assets, name), "utf8"));
    if (m) return m[1];
  }
  throw new Error(`no build mark found in the scripts in ${assets}`);
}
