// An upload made by a real page: Chromium on the fixture page of the test host calls upload_recording through
// __ULVO_SHELL__, and the host sends the file to the fake service, which takes it in 1 MiB parts because it
// refuses a single PUT above 1 MiB. The page hears every step of the progress before the answer; the fake's
// copy is then compared byte for byte, and discard_local removes the file and its pieces folder. A recording
// the page pushed live while it grew is completed from its chunks instead.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { appendFile, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { browserMissing, launchBrowser, openFixture } from "../harness/browser.mjs";
import { fakeBinary, startFake } from "../harness/fake.js";
import { hostBinary, missingTool, withHost } from "../harness/loopback_host.mjs";

const skip = missingTool(hostBinary()) ?? missingTool(fakeBinary()) ?? browserMissing() ?? false;

const MIB = 1024 * 1024;
const SIZE = 2.5 * MIB;  // two whole parts and a short third
const RECORDING = "browser-r1";
const REACH = "ulvo://upload-reach";

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

/** The fake's stored audio of a recording's piece (0: the recording itself), as bytes; throws unless 200. */
async function storedAudio(fake, recording, piece = 0) {
  const res = await fetch(`${fake.url}/_fake/audio?recording=${encodeURIComponent(recording)}&piece=${piece}`);
  if (res.status !== 200) throw new Error(`the fake stored no audio for ${recording}: HTTP ${res.status}: ${await res.text()}`);
  return Buffer.from(await res.arrayBuffer());
}

describe("an upload through the page bridge", { skip }, () => {
  /** @type {import("../harness/fake.js").FakeService | undefined} */
  let fake;
  /** @type {Awaited<ReturnType<typeof launchBrowser>> | undefined} */
  let browser;
  before(async () => {
    fake = await startFake({ token: "T" });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await fake?.stop();
  });

  test("a multipart upload: progress in order, then the answer; the same bytes stored; discard", () => withHost(async (host) => {
    const service = /** @type {import("../harness/fake.js").FakeService} */ (fake);
    await service.reset();
    await service.config({ partSize: MIB, singlePutLimit: MIB });
    const dir = await mkdtemp(path.join(os.tmpdir(), "ulvo-page-upload-"));
    let page;
    try {
      // The recording, and a pieces folder whose only file is no piece: discard has a folder to remove while
      // the upload still sends one file.
      const file = path.join(dir, `${RECORDING}.ogg`);
      const data = randomBytes(SIZE);
      await writeFile(file, data);
      const pieces = path.join(dir, "segments", RECORDING);
      await mkdir(pieces, { recursive: true });
      await writeFile(path.join(pieces, "notes.txt"), "not audio\n");

      page = await openFixture(/** @type {NonNullable<typeof browser>} */ (browser).context, host.fixtureUrl("index.html"));
      const req = {
        apiBase: service.url, token: "T", recordingId: RECORDING, path: file, interruptions: 0, mime: "audio/ogg",
        client: "{}", lang: "en",
      };
      // One timeline of what the page heard, events and answer alike, in the order the page heard them. The
      // events are read again after the answer, so one that came late would show too.
      const heard = await page.evaluate(async ([event, req]) => {
        const shell = window.__ULVO_SHELL__;
        const timeline = [];
        Object.defineProperty(window, "__uploadHeard", { value: timeline });
        await shell.listen(event, (record) => {
          timeline.push({ kind: "event", keys: Object.keys(record.payload), payload: record.payload });
        });
        let timer;
        const late = new Promise((resolve) => {
          timer = setTimeout(() => resolve({ kind: "timeout" }), 60000);
        });
        const call = shell.invoke("upload_recording", { req }).then(
          (value) => ({ kind: "answer", value }),
          (error) => ({ kind: "rejected", error: String(error) }));
        timeline.push(await Promise.race([call, late]));
        clearTimeout(timer);
        return [...timeline];
      }, [REACH, req]);

      const seen = JSON.stringify(heard);
      const last = heard[heard.length - 1];
      assert.equal(last.kind, "answer", `the call did not answer: ${seen}`);
      assert.equal(JSON.stringify(last.value), JSON.stringify({ bytes: SIZE, status: "uploaded" }));
      const events = heard.slice(0, -1);
      assert.ok(events.every((e) => e.kind === "event"), seen);
      for (const e of events) assert.deepEqual(e.keys, ["recordingId", "sent", "total"], seen);
      assert.deepEqual(events.map((e) => e.payload), [0, MIB, 2 * MIB, SIZE].map((sent) =>
        ({ recordingId: RECORDING, sent, total: SIZE })), seen);

      // The fake holds what was on disk, and it came in parts.
      const stored = await storedAudio(service, RECORDING);
      assert.ok(stored.equals(data),
        `stored ${stored.length} bytes, sha256 ${sha256(stored)}; the file has ${data.length}, sha256 ${sha256(data)}`);
      const parts = (await service.log()).filter((e) => e.route === "mp-part" && e.status === 200);
      assert.deepEqual(parts.map((e) => e.bodyLength), [MIB, MIB, SIZE - 2 * MIB]);

      // No event after the answer.
      const later = await page.evaluate(() => (/** @type {any} */ (window)).__uploadHeard.length);
      assert.equal(later, heard.length, "events arrived after the answer");

      // Discarding removes the file and its pieces folder.
      const discarded = await page.evaluate((p) => window.__ULVO_SHELL__.invoke("discard_local", { path: p })
        .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) })), file);
      assert.deepEqual(discarded, { ok: true, value: null });
      assert.equal(existsSync(file), false, "the recording is still there");
      assert.equal(existsSync(pieces), false, "its pieces folder is still there");
    } finally {
      await page?.close().catch(() => {});
      await rm(dir, { recursive: true, force: true });
    }
  }));

  test("pushed live while it grows, then completed from the chunks: only the tail goes after the stop", () => withHost(async (host) => {
    const service = /** @type {import("../harness/fake.js").FakeService} */ (fake);
    await service.reset();
    const dir = await mkdtemp(path.join(os.tmpdir(), "ulvo-page-live-"));
    let page;
    try {
      const file = path.join(dir, "browser-live.ogg");
      const first = randomBytes(1.5 * MIB);
      const tail = randomBytes(300000);
      await writeFile(file, first);
      page = await openFixture(/** @type {NonNullable<typeof browser>} */ (browser).context, host.fixtureUrl("index.html"));
      const live = { apiBase: service.url, token: "T", recordingId: "browser-live", path: file, lang: "en" };
      const invoke = (cmd, args) => /** @type {import("playwright").Page} */ (page).evaluate(([cmd, args]) =>
        window.__ULVO_SHELL__.invoke(cmd, args).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) })),
      [cmd, args]);

      assert.deepEqual(await invoke("push_live", { req: live }),
        { ok: true, value: { sent: 2, held: 1.5 * MIB, before: 0, reach: 1.5 * MIB, failed: null } });
      await appendFile(file, tail);
      const upload = { ...live, interruptions: 0, mime: "audio/ogg", client: "{}" };
      const from = (await service.log()).length;
      assert.deepEqual(await invoke("upload_recording", { req: upload }),
        { ok: true, value: { bytes: 1.5 * MIB + tail.length, status: "uploaded" } });

      const after = (await service.log()).slice(from);
      assert.deepEqual(after.map((e) => `${e.method} ${e.route} ${e.bodyLength}`),
        ["POST chunks-open 0", `PUT chunk-put ${tail.length}`, `POST join ${after[2]?.bodyLength}`]);
      const stored = await storedAudio(service, "browser-live");
      assert.ok(stored.equals(Buffer.concat([first, tail])), `stored ${stored.length} bytes`);
    } finally {
      await page?.close().catch(() => {});
      await rm(dir, { recursive: true, force: true });
    }
  }));
});
