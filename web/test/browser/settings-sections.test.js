// The settings' own sections in Chromium against the real test host and the fake service: the devices signed
// out, a public link stopped, the privacy switch, the legal and release-notes pages opened in Bulgarian, and the
// problem report with and without a picture. Device names and link titles that are markup and replacement
// patterns reach the screen as written.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { seedMeetings } from "../harness/fake.js";
import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { account, screenShown, skip, spineRun } from "./support/app.js";
import { EN, openSettings, openedAddresses, settingsState } from "./support/calendar.js";
import { routeCalls } from "./support/meetings.js";

const HOSTILE = "<img src=x onerror=alert(1)>";
const COSTS = "Q3 $& costs";
const CLOCK_AT = "2026-03-28T09:00:00Z";
const WIDE = 1240;

const ANN = { id: "u-ann", name: "Ann Example", email: "ann@example.com" };
const TOKEN = "tok-ann";
const SESSION = { "ulvo.session": JSON.stringify({ token: TOKEN, user: ANN }) };

/** A section of the settings, found by its place's glyph. */
const sectionOf = (/** @type {string} */ glyph) => `.set-section:has(> .set-head[data-glyph="${glyph}"])`;

/** A section's lines as a user reads them: [name, value, hint, button], and its notes. */
const sectionFacts = (page, glyph) => page.evaluate((selector) => {
  const sec = document.querySelector(selector);
  if (!sec) return null;
  const text = (/** @type {Element | null} */ e) => e?.textContent ?? null;
  return {
    load: sec.getAttribute("data-load"),
    lines: [...sec.querySelectorAll(".set-act")].map((l) => [
      text(l.querySelector(".set-name")), text(l.querySelector(".set-sub")), text(l.querySelector(".set-hint")),
      text(l.querySelector(":scope > button")),
    ]),
    notes: [...sec.querySelectorAll(".set-group > p")].map((p) => p.textContent),
  };
}, sectionOf(glyph));

/** Waits (bounded) until the section has loaded and pred accepts its facts. */
function sectionShown(page, glyph, pred, what) {
  return waitFor(async () => {
    const f = await sectionFacts(page, glyph);
    return f && f.load === "ok" && pred(f) ? f : null;
  }, { what: `the ${glyph} section ${what}` }).catch(async (e) => {
    throw new Error(`${e.message}; it reads ${JSON.stringify(await sectionFacts(page, glyph))}`);
  });
}

/** The fake's accepted problem reports, in order. */
const reports = (fake) => fake.control("GET", "/_fake/feedback");

/** Opens the settings overlay and waits for it. */
async function overlayOpen(page) {
  await screenShown(page, "meetings");
  assert.equal(await openSettings(page), "overlay");
}

/** What Chromium makes of a JPEG: its size and its top-left pixel. */
const decoded = (page, base64) => page.evaluate(async (b64) => {
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = /** @type {OffscreenCanvasRenderingContext2D} */ (canvas.getContext("2d"));
  context.drawImage(bitmap, 0, 0);
  return { width: bitmap.width, height: bitmap.height, corner: [...context.getImageData(0, 0, 1, 1).data] };
}, base64);

/** A transparent PNG of the given size, as Chromium encodes it. */
const transparentPng = async (page, width, height) => Buffer.from(await page.evaluate(([w, h]) => {
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  return canvas.toDataURL("image/png").slice("data:image/png;base64,".length);
}, [width, height]), "base64");

/** Fills the problem report's sheet and sends it. */
async function sendReport(page, note, picture) {
  await page.locator(sectionOf("info")).locator(".set-row", { hasText: EN.reportProblem }).click();
  await page.waitForSelector(".sheet-back.on .sheet-note");
  if (picture) {
    await page.setInputFiles(".sheet input.sheet-pick", { name: "wide.png", mimeType: "image/png", buffer: picture });
    await page.waitForSelector(".sheet img.sheet-shot", { timeout: 10000 });
  }
  await page.fill(".sheet .sheet-note", note);
  await page.click(".sheet .sheet-card > .sheet-btn.plain");
  await page.waitForSelector(".sheet-back", { state: "detached", timeout: 10000 });
}

/** The content type the fake logged for each problem report. */
const reportTypes = async (fake) => (await routeCalls(fake, "feedback", "POST")).map((e) =>
  String(e.headers.find(([n]) => n.toLowerCase() === "content-type")?.[1] ?? "").split(";")[0]);

describe("the settings sections", { skip }, () => {
  const run = spineRun();
  const fake = () => /** @type {import("../harness/fake.js").FakeService} */ (run.fake);
  const site = () => fake().url + "/site";

  const rows = [
    {
      name: "three devices: the others signed out at once",
      accounts: [{
        ...account(TOKEN, ANN),
        sessions: [
          { id: "s-here", name: "Windows · 2026-03-01", current: true, last_seen_at: "2026-03-28T08:00:00Z" },
          { id: "s-phone", name: HOSTILE + " " + COSTS, current: false, last_seen_at: "2026-03-27T08:30:00Z" },
          { id: "s-old", name: "iPhone", current: false },
        ],
      }],
      async check({ page }) {
        const before = await sectionShown(page, "monitor-smartphone", (f) => f.lines.length === 3, "with three devices");
        assert.deepEqual(before.lines, [
          ["Windows · 2026-03-01", EN.thisDevice, null, null],
          [HOSTILE + " " + COSTS, "Yesterday 10:30", null, EN.revokeDevice],
          ["iPhone", EN.neverSeen, null, EN.revokeDevice],
        ]);
        await page.locator(sectionOf("monitor-smartphone")).scrollIntoViewIfNeeded();
        await lookAt(page, "devices", { what: "the devices section with three devices" });
        const others = page.locator(sectionOf("monitor-smartphone")).locator(".set-actions button");
        await others.click();
        assert.equal(await others.textContent(), EN.signOutOthersAsk);
        await others.click();
        await waitFor(async () => (await settingsState(page))?.[1] === "Devices signed out: 2", { what: "the count said" });
        const after = await sectionShown(page, "monitor-smartphone", (f) => f.lines.length === 1, "with this device alone");
        assert.deepEqual(after.notes, [EN.noOtherDevices]);
        assert.deepEqual((await routeCalls(fake(), "sessions-delete", "DELETE")).map((e) => e.status), [200]);
      },
    },
    {
      name: "a public link stopped through the sheet, with its token",
      accounts: [account(TOKEN, ANN)],
      async seed() {
        await seedMeetings(fake(), [{
          id: "m-linked", owner: ANN.id, title: HOSTILE + " " + COSTS, startedAt: "2026-03-27T07:00:00Z", status: "done",
          durationSec: 900, visibility: "own",
          link: { url: "http://127.0.0.1:9/s/abc", opens: 3, level: "summary", token: "tk-linked", createdAt: "2026-03-27T08:30:00Z" },
        }]);
      },
      async check({ page }) {
        const shown = await sectionShown(page, "link", (f) => f.lines.length === 1, "with the link");
        assert.deepEqual(shown.lines, [[
          HOSTILE + " " + COSTS, "Yesterday 09:00", "Published Yesterday 10:30. Opened 3 times.", EN.linkStop,
        ]]);
        await page.locator(sectionOf("link")).scrollIntoViewIfNeeded();
        await lookAt(page, "links", { what: "the public links with one link" });
        await page.locator(sectionOf("link")).locator("button.rm").click();
        await page.waitForSelector(".sheet-back.on .sheet-ask");
        assert.equal(await page.textContent(".sheet .sheet-ask"), `Stop the link to “${HOSTILE} ${COSTS}” from Yesterday 09:00?`);
        await page.click(".sheet .sheet-btn.danger");
        const gone = await sectionShown(page, "link", (f) => f.notes.includes(EN.nothingShared), "empty");
        assert.deepEqual(gone.lines, []);
        assert.deepEqual(await fake().bodies("link-stop"), [{ token: "tk-linked" }]);
      },
    },
    {
      name: "the privacy switch",
      accounts: [{ ...account(TOKEN, ANN), me: { privacy: { improve: false } } }],
      async check({ page }) {
        const toggle = page.locator(`${sectionOf("shield")} [data-setting="improve"]`);
        await toggle.waitFor({ timeout: 10000 });
        assert.equal(await toggle.getAttribute("aria-checked"), "false");
        await toggle.click();
        await waitFor(async () => (await toggle.getAttribute("aria-checked")) === "true", { what: "the switch on" });
        assert.deepEqual(await fake().bodies("me-privacy"), [{ improve: true }]);
      },
    },
    {
      name: "About in Bulgarian opens the Bulgarian legal pages and the release notes",
      accounts: [account(TOKEN, ANN)],
      storage: { lang: "bg" },
      async check({ page, host }) {
        const about = page.locator(sectionOf("info")).locator(".set-row");
        await about.first().waitFor({ timeout: 10000 });
        assert.equal(await about.count(), 5);
        assert.match(String(await about.nth(0).textContent()), /0\.1\.|dev/);
        await page.locator(sectionOf("info")).scrollIntoViewIfNeeded();
        await lookAt(page, "about-bg", { what: "About in Bulgarian" });
        for (const at of [3, 4, 1]) await about.nth(at).click();
        const want = [`${site()}/privacy-bg`, `${site()}/terms-bg`, `${site()}/release-notes`];
        const opened = await waitFor(async () => {
          const list = (await openedAddresses(host)).filter((a) => a.startsWith(site()));
          return list.length >= 3 ? list : null;
        }, { what: "the three pages opened" });
        assert.deepEqual(opened, want);
      },
    },
    {
      name: "the problem report, with a picture as a form and without one as JSON",
      accounts: [account(TOKEN, ANN)],
      async check({ page }) {
        await sendReport(page, "The list is empty", await transparentPng(page, 3000, 1000));
        await sendReport(page, "And again " + COSTS);
        const [withShot, plain] = await waitFor(async () => {
          const got = await reports(fake());
          return got.length >= 2 ? got : null;
        }, { what: "two reports at the fake" });
        assert.deepEqual(Object.keys(withShot.report), ["note", "screen", "recordingId", "build", "surface", "crumbs"]);
        assert.equal(withShot.report.note, "The list is empty");
        assert.equal(withShot.report.screen, "profile");
        assert.equal(withShot.report.surface, "windows");
        assert.equal(withShot.report.recordingId, null);
        assert.equal(typeof withShot.report.crumbs, "string");
        assert.ok(withShot.report.crumbs.length > 0, "the trail goes with it");
        assert.equal(withShot.shot.filename, "shot.jpg");
        assert.equal(withShot.shot.type, "image/jpeg");
        const picture = await decoded(page, withShot.shot.base64);
        assert.equal(picture.width, 2000);
        assert.equal(picture.height, 667);
        for (const channel of picture.corner.slice(0, 3)) assert.ok(channel >= 250, `a white corner: ${picture.corner}`);
        assert.equal(picture.corner[3], 255);
        assert.equal(plain.report.note, "And again " + COSTS);
        assert.equal(plain.shot, undefined);
        assert.deepEqual(await reportTypes(fake()), ["multipart/form-data", "application/json"]);
      },
    },
  ];

  test("each section against the service", async (t) => {
    for (const row of rows) {
      await t.test(row.name, () => run.withApp({
        accounts: row.accounts, storage: { ...SESSION, ...row.storage }, width: WIDE, clockAt: CLOCK_AT,
        beforeOpen: row.seed,
      }, async (ctx) => {
        await overlayOpen(ctx.page);
        await row.check(ctx);
        assert.equal(await ctx.page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0,
                     "a text became markup");
      }));
    }
  });
});
