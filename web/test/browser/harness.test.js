// The page-test harness itself: the fake service it starts and ends, the page build it makes, and the browser
// it opens on the test host (clock, time zone, agent, width, storage seeded once, both themes, screenshots).
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { CLOCK_AT, openApp } from "../harness/browser.mjs";
import { headerOf } from "../harness/fake.js";
import { startHost } from "../harness/loopback_host.mjs";
import { buildPages, projectVersion } from "../harness/pages.js";
import { inBothThemes, shot, themeOf } from "../harness/shots.js";
import { skip, spineRun } from "./support/app.js";

describe("the page-test harness", { skip }, () => {
  const run = spineRun();

  test("the fake logs what it is sent, forgets it on reset, and ends when its input closes", async () => {
    const fake = /** @type {import("../harness/fake.js").FakeService} */ (run.fake);
    await fake.reset();
    const res = await fake.call("GET", "/v1/nothing-here", undefined, { authorization: `Bearer ${fake.token}`, "x-probe": "one" });
    assert.equal(res.status, 404);
    const log = await fake.log();
    assert.equal(log.length, 1, JSON.stringify(log));
    assert.equal(log[0].target, "/v1/nothing-here");
    assert.equal(headerOf(log[0], "X-Probe"), "one");
    await fake.reset();
    assert.deepEqual(await fake.log(), []);
  });

  test("the pages are built once per address, with the service address and a build mark of this version", () => {
    const pages = /** @type {{dir: string, build: string}} */ (run.pages);
    assert.equal(buildPages(run.fake?.origin ?? ""), pages, "a second build for the same address");
    assert.match(pages.build, new RegExp(`^${projectVersion().replace(/\./g, "\\.")}-[0-9a-f]{8}$`));
    const assets = path.join(pages.dir, "assets");
    const scripts = readdirSync(assets).filter((n) => n.endsWith(".js")).map((n) => readFileSync(path.join(assets, n), "utf8"));
    assert.ok(scripts.some((s) => s.includes(JSON.stringify(run.fake?.origin))), "no script names the fake's address");
    assert.ok(existsSync(path.join(pages.dir, "index.html")));
  });

  test("the browser starts on the fixed clock, in Sofia, with Chromium's own agent, at the width asked", async () => {
    const host = await startHost({ pages: run.pages?.dir });
    let app = null;
    try {
      app = await openApp(host, { width: 899, storage: { "ulvo.test.note": "seeded", "ulvo.test.object": { a: 1 } } });
      const seen = await app.page.evaluate(() => ({
        now: new Date().toISOString(),
        zone: Intl.DateTimeFormat().resolvedOptions().timeZone,
        localDay: new Date().toLocaleDateString("en-GB"),
        agent: navigator.userAgent,
        language: navigator.language,
        width: innerWidth,
        height: innerHeight,
        origin: location.origin,
      }));
      // The clock runs on from the install: the minute is all that is certain.
      assert.equal(seen.now.slice(0, 15), CLOCK_AT.slice(0, 15));
      assert.equal(seen.zone, "Europe/Sofia");
      assert.equal(seen.localDay, "29/03/2026", "in Sofia it is Sunday already");
      assert.match(seen.agent, /HeadlessChrome\/\d+/);
      assert.doesNotMatch(seen.agent, /Windows|Macintosh|Mac OS X/);
      assert.equal(seen.language, "en-US");
      assert.deepEqual([seen.width, seen.height], [899, 720]);
      assert.equal(seen.origin, host.origin);

      const stored = await app.storage();
      assert.equal(stored["ulvo.test.note"], "seeded");
      assert.equal(stored["ulvo.test.object"], '{"a":1}');
      // What the page makes of its storage survives a reload: the seed goes in once per tab.
      await app.page.evaluate(() => {
        localStorage.setItem("ulvo.test.note", "changed");
        localStorage.removeItem("ulvo.test.object");
      });
      await app.page.reload({ waitUntil: "load" });
      const reloaded = await app.storage();
      assert.equal(reloaded["ulvo.test.note"], "changed");
      assert.equal("ulvo.test.object" in reloaded, false);
    } finally {
      await app?.close();
      await host.stop();
    }
  });

  test("both themes follow the system preference, and each gets its screenshot", async () => {
    const host = await startHost({ pages: run.pages?.dir });
    let app = null;
    try {
      app = await openApp(host, { colorScheme: "light" });
      assert.equal(await themeOf(app.page), "light");
      const seen = [];
      const files = [];
      await inBothThemes(app.page, async (theme) => {
        seen.push([theme, await themeOf(app.page)]);
        files.push(await shot(app.page, "probe"));
      });
      assert.deepEqual(seen, [["dark", "dark"], ["light", "light"]]);
      assert.deepEqual(files.map((f) => path.basename(f)), ["harness-probe-dark.png", "harness-probe-light.png"]);
      for (const f of files) {
        const png = readFileSync(f);
        assert.equal(png.subarray(1, 4).toString("latin1"), "PNG", f);
        assert.ok(statSync(f).size > 1000, `${f} is nearly empty`);
      }
    } finally {
      await app?.close();
      await host.stop();
    }
  });
});
