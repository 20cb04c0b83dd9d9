// The page's upload queue against the real test host and the fake service: records seeded into local storage
// as a stopped recording leaves them, their files in the host's recordings folder, and the native
// upload_recording and discard_local answering the page. The queue sends them at start, sorts what the
// native side refuses, survives a reload, gives up waiting after 30 minutes without losing the late answer,
// and shows the card of uploads that have waited too long.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { describe, test } from "node:test";

import { CLOCK_AT } from "../harness/browser.mjs";
import { meetings, seedMeetings } from "../harness/fake.js";
import { waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { ADA, account, screenShown, skip, spineRun } from "./support/app.js";

const KIB = 1024;
const SIZE = 300 * KIB;
const NOW = Date.parse(CLOCK_AT);
const PENDING = "ulvo.pending";

// Ids the page itself would mint: the queue rebuilds only UUID meetings under the same id.
const IDS = {
  lands: "5d0c8a51-3f0e-4b7a-9a43-0c6f0e1b2a01",
  deleted: "5d0c8a51-3f0e-4b7a-9a43-0c6f0e1b2a02",
  missing: "5d0c8a51-3f0e-4b7a-9a43-0c6f0e1b2a03",
  normal: "5d0c8a51-3f0e-4b7a-9a43-0c6f0e1b2a04",
  first: "5d0c8a51-3f0e-4b7a-9a43-0c6f0e1b2a05",
  second: "5d0c8a51-3f0e-4b7a-9a43-0c6f0e1b2a06",
  slow: "5d0c8a51-3f0e-4b7a-9a43-0c6f0e1b2a07",
};

/** The host's recordings folder, where the capture writes and the upload reads. */
function recordingsFolder(host) {
  return path.join(host.dir, "data", "org.korvanex.ulvo.desktop", "recordings");
}

/** Writes a recording of random bytes into the host's folder; answers {file, data}. */
async function recordingFile(host, name) {
  const folder = recordingsFolder(host);
  await mkdir(folder, { recursive: true });
  const file = path.join(folder, name);
  const data = randomBytes(SIZE);
  await writeFile(file, data);
  return { file, data };
}

/** A queued record as a stopped recording leaves it, queued `agoMs` before the page's clock. */
function pendingRecord(recordingId, audio, { agoMs = 60_000, attempts = 0, extra = {} } = {}) {
  const at = NOW - agoMs;
  return {
    recordingId,
    capture: {
      audio, fileDurationSec: 42.5, wallClockSec: 43, pausedSec: 0, pauses: 0, lostSec: 0, interruptions: 0,
      restartAttempts: 0, mime: "audio/ogg", client: { build: "test", source: "app:call" },
    },
    at,
    user: ADA.id,
    attempts,
    startedAt: new Date(at - 43_000).toISOString(),
    ...extra,
  };
}

const signedIn = { "ulvo.session": JSON.stringify({ token: "tok-ada", user: ADA }) };

/** The fake's stored audio of a recording, or null when it holds none. */
async function storedAudio(fake, recording) {
  const res = await fetch(`${fake.url}/_fake/audio?recording=${encodeURIComponent(recording)}&piece=0`);
  return res.status === 200 ? Buffer.from(await res.arrayBuffer()) : null;
}

/** The queue as the page keeps it: the parsed records, or null when the key is gone. */
async function pendingOf(app) {
  const stored = await app.storage();
  return PENDING in stored ? JSON.parse(stored[PENDING]) : null;
}

/** Waits (bounded) until the queue no longer holds the id. */
function waitGone(app, id, what) {
  return waitFor(async () => !((await pendingOf(app)) ?? []).some((r) => r.recordingId === id), { timeoutMs: 20000, what });
}

/** The host's calls of one command, in order, with their outcomes. */
async function callsOf(host, cmd) {
  return (await host.invokes()).filter((e) => e.cmd === cmd);
}

describe("the upload queue in the page", { skip }, () => {
  const run = spineRun();

  test("a waiting upload lands: the same bytes, the notes after them, the local file and the draft gone", async () => {
    let file, data;
    const draft = { id: IDS.lands, at: NOW - 60_000, text: "Budget agreed\nShip in May", lines: [{ at: 12, text: "Budget agreed" }, { at: null, text: "Ship in May" }] };
    await run.withApp({
      accounts: [account("tok-ada", ADA)],
      beforeOpen: async (host) => {
        ({ file, data } = await recordingFile(host, `${IDS.lands}.ogg`));
        await run.fake.config({ meetings: "strict" });
        await seedMeetings(run.fake, [{ id: IDS.lands, owner: ADA.id }]);
      },
      storage: () => ({
        ...signedIn,
        [PENDING]: JSON.stringify([pendingRecord(IDS.lands, file, { extra: { draftKey: IDS.lands } })]),
        "ulvo.notes": JSON.stringify([draft]),
      }),
    }, async ({ page, app, fake, host }) => {
      await screenShown(page, "meetings");
      await waitGone(app, IDS.lands, "the record leaving the queue");
      await waitFor(async () => (await meetings(fake)).find((m) => m.id === IDS.lands)?.patches?.length > 0,
                    { what: "the notes PATCH at the fake" });

      const stored = await storedAudio(fake, IDS.lands);
      assert.ok(stored?.equals(data), `the fake holds ${stored?.length ?? "no"} bytes of ${data.length}`);
      const put = (await fake.log()).find((e) => e.route === "audio-put" && e.status === 200);
      assert.ok(put, "no accepted audio PUT");
      const query = new URLSearchParams(put.target.slice(put.target.indexOf("?") + 1));
      assert.equal(Number(query.get("durationSec")), 42.5);
      assert.deepEqual(JSON.parse(query.get("client") ?? "null"), { build: "test", source: "app:call" });

      const meeting = (await meetings(fake)).find((m) => m.id === IDS.lands);
      assert.equal(meeting.status, "transcribing");
      assert.equal(meeting.audioBytes, SIZE);
      assert.deepEqual(meeting.patches.map((p) => JSON.parse(p)), [{ notes: draft.text, notesTimeline: draft.lines }]);

      // The upload, then the discard of the file, each answered.
      const order = (await host.invokes())
        .filter((e) => e.cmd === "upload_recording" || e.cmd === "plugin:capture|discard_local")
        .map((e) => `${e.cmd} ${e.outcome}`);
      assert.deepEqual(order, ["upload_recording resolved", "plugin:capture|discard_local resolved"]);
      assert.equal(existsSync(file), false, "the local file is still there");

      const after = await app.storage();
      assert.equal(PENDING in after, false, "the queue key is left");
      assert.ok(!(after["ulvo.notes"] ?? "").includes(IDS.lands), "the draft is left");
      assert.ok(JSON.parse(after["ulvo.uploaded"] ?? "[]").includes(`${IDS.lands}.ogg`));
      assert.ok(JSON.parse(after["ulvo.uploaded.ids"] ?? "[]").includes(IDS.lands));
    });
  });

  test("a 410 removes its record, a 410 only quoted in a path does not, and the pass goes on", async () => {
    const files = {};
    await run.withApp({
      accounts: [account("tok-ada", ADA)],
      beforeOpen: async (host) => {
        files.deleted = await recordingFile(host, `${IDS.deleted}.ogg`);
        files.normal = await recordingFile(host, `${IDS.normal}.ogg`);
        await run.fake.config({ meetings: "strict" });
        await seedMeetings(run.fake, [
          { id: IDS.deleted, owner: ADA.id, deleted: true },
          { id: IDS.missing, owner: ADA.id },
          { id: IDS.normal, owner: ADA.id },
        ]);
      },
      storage: (host) => ({
        ...signedIn,
        [PENDING]: JSON.stringify([
          pendingRecord(IDS.deleted, files.deleted.file, { agoMs: 90_000 }),
          pendingRecord(IDS.missing, path.join(recordingsFolder(host), "HTTP 410 x.ogg"), { agoMs: 80_000 }),
          pendingRecord(IDS.normal, files.normal.file, { agoMs: 70_000 }),
        ]),
      }),
    }, async ({ page, app, fake, host }) => {
      await screenShown(page, "meetings");
      await waitGone(app, IDS.normal, "the normal record sent");
      await host.waitInvokes("plugin:capture|discard_local", 2, { outcome: "resolved" });

      // One pass tried all three, in queue order: the deleted meeting's audio was refused with 410, the missing
      // file never left the host, and the last one was taken.
      const uploads = await callsOf(host, "upload_recording");
      assert.deepEqual(uploads.map((e) => e.outcome), ["rejected", "rejected", "resolved"]);
      const puts = (await fake.log()).filter((e) => e.route === "audio-put");
      assert.deepEqual(puts.map((e) => [IDS.deleted, IDS.normal].find((id) => e.target.includes(id)) + " " + e.status),
                       [`${IDS.deleted} 410`, `${IDS.normal} 200`]);

      const queue = await pendingOf(app);
      assert.deepEqual(queue.map((r) => r.recordingId), [IDS.missing]);
      assert.match(queue[0].lastError, /^no audio at .*HTTP 410 x\.ogg: /);
      assert.equal(queue[0].attempts, 1);
      assert.equal(queue[0].terminal, undefined);

      assert.equal(existsSync(files.deleted.file), false, "the deleted meeting's file is still there");
      assert.equal(existsSync(files.normal.file), false, "the sent file is still there");
      assert.ok((await storedAudio(fake, IDS.normal))?.equals(files.normal.data), "the normal recording was not stored");
      const refused = JSON.parse((await app.storage())["ulvo.refused.ids"] ?? "[]");
      assert.ok(refused.includes(IDS.deleted), `ulvo.refused.ids: ${JSON.stringify(refused)}`);
    });
  });

  test("the queue survives a reload, and the card lists what waits for a connection until it is sent", async () => {
    const files = {};
    await run.withApp({
      accounts: [account("tok-ada", ADA)],
      beforeOpen: async (host) => {
        files.first = await recordingFile(host, `${IDS.first}.ogg`);
        files.second = await recordingFile(host, `${IDS.second}.ogg`);
        await run.fake.config({ meetings: "strict" });
        await seedMeetings(run.fake, [{ id: IDS.first, owner: ADA.id }, { id: IDS.second, owner: ADA.id }]);
        // The first two audio PUTs are refused: the one of the first load and the one after the reload.
        await run.fake.rules([1, 2].map((n) => ({
          method: "PUT", route: "audio-put", fire: "nth", n,
          action: { kind: "status", code: 401, body: '{"error":"token expired"}' },
        })));
      },
      storage: () => ({
        ...signedIn,
        [PENDING]: JSON.stringify([
          pendingRecord(IDS.first, files.first.file, { agoMs: 6 * 60_000, attempts: 1 }),
          pendingRecord(IDS.second, files.second.file, { agoMs: 6 * 60_000 - 1000, attempts: 1 }),
        ]),
      }),
    }, async ({ page, app, fake, host }) => {
      await screenShown(page, "meetings");
      await host.waitInvokes("upload_recording", 1, { outcome: "rejected" });

      const card = page.locator(".asides .aside-card.stalled-uploads");
      await card.waitFor({ state: "visible", timeout: 10000 });
      assert.equal(await card.locator(".watch-head").textContent(), "2 recordings are waiting for a connection");
      assert.equal(await card.locator(".watch-row").count(), 2);
      // The 401 stopped the pass: the second record was not tried.
      assert.equal((await callsOf(host, "upload_recording")).length, 1);
      const puts = (await fake.log()).filter((e) => e.route === "audio-put");
      assert.deepEqual(puts.map((e) => e.target.includes(IDS.first) && e.status), [401]);
      const queued = await pendingOf(app);
      assert.deepEqual(queued.map((r) => [r.recordingId, r.attempts]), [[IDS.first, 2], [IDS.second, 1]]);
      assert.match(queued[0].lastError, /^upload rejected: HTTP 401 /);

      for (const width of [899, 1240]) {
        await page.setViewportSize({ width, height: 720 });
        await lookAt(page, `waiting-card-${width}`, { what: `the meetings list with the waiting card at ${width} px` });
      }

      await page.reload({ waitUntil: "load" });
      await screenShown(page, "meetings");
      await host.waitInvokes("upload_recording", 2, { outcome: "rejected" });
      await card.waitFor({ state: "visible", timeout: 10000 });
      assert.deepEqual((await pendingOf(app)).map((r) => [r.recordingId, r.attempts]), [[IDS.first, 3], [IDS.second, 1]]);

      // The refusals are used up. Two passes start with the page (the restored session's and the list's); the
      // second finds the first under way and sets the 120 s retry, which the first's shorter back-off does not
      // replace: no new timer while one is set.
      await page.clock.runFor(121_000);
      await waitGone(app, IDS.second, "both records sent after the back-off");
      assert.equal(await pendingOf(app), null);
      await card.waitFor({ state: "hidden", timeout: 10000 });
      for (const id of [IDS.first, IDS.second]) {
        const data = files[id === IDS.first ? "first" : "second"].data;
        assert.ok((await storedAudio(fake, id))?.equals(data), `${id} was not stored whole`);
      }
    });
  });

  test("an upload that has not answered in 30 minutes is given up on, and its late success still counts", async () => {
    let file;
    await run.withApp({
      accounts: [account("tok-ada", ADA)],
      beforeOpen: async (host) => {
        ({ file } = await recordingFile(host, `${IDS.slow}.ogg`));
        await run.fake.config({ meetings: "strict" });
        await seedMeetings(run.fake, [{ id: IDS.slow, owner: ADA.id }]);
        await run.fake.rules([{ method: "PUT", route: "audio-put", action: { kind: "hold", latch: "slow" } }]);
      },
      storage: () => ({ ...signedIn, [PENDING]: JSON.stringify([pendingRecord(IDS.slow, file)]) }),
    }, async ({ page, app, fake, host }) => {
      await screenShown(page, "meetings");
      await host.waitInvokes("upload_recording", 1, { outcome: "pending" });
      await page.clock.fastForward("30:01");
      const pending = await waitFor(async () => (await fake.diag()).find((d) => d.kind === "upload_pending"),
                                    { timeoutMs: 15000, what: "the upload_pending report" });
      assert.match(JSON.stringify(pending), /upload failed: no answer in /);
      assert.deepEqual((await pendingOf(app)).map((r) => r.recordingId), [IDS.slow]);

      await fake.release("slow");
      await waitGone(app, IDS.slow, "the record removed after the late success");
      await host.waitInvokes("plugin:capture|discard_local", 1, { outcome: "resolved" });
      assert.equal(existsSync(file), false, "the local file is still there");
      assert.equal(await pendingOf(app), null);
    });
  });
});
