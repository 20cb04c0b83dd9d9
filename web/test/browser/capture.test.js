// A recording made by a real page: Chromium on the fixture page of the test host, calling the capture plug-in
// through __ULVO_SHELL__, with the paced fake playing 440 Hz on the microphone and 1000 Hz on the system sound.
// The file it leaves is decoded by opusdec and its two tones told apart here.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { existsSync, statSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { browserMissing, launchBrowser, openFixture } from "../harness/browser.mjs";
import { hostBinary, missingTool, waitFor, withHost } from "../harness/loopback_host.mjs";
import { onPath, opusdecFloat, toneOverOther } from "./support/ogg-opus.js";

const skip = missingTool(hostBinary()) ?? browserMissing() ?? missingTool(onPath("opusdec") ?? "opusdec") ?? false;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What capture_status answers with no recording open, key for key.
const IDLE = JSON.stringify({
  recording: false, paused: false, elapsedSec: 0, writtenSec: 0, level: 0, stalled: false, recovering: true,
  pendingStop: false,
  sources: { mic: false, sys: false, micLive: false, sysLive: false, micSilent: false, sysSilent: false, micFaint: false },
  devices: { mic: "", output: "", micFellBack: false, outputFellBack: false },
});

// The report's keys, in the order the page reads them.
const REPORT_KEYS = [
  "path", "fileDurationSec", "wallClockSec", "pausedSec", "pauses", "lostSec", "bytes", "stalls", "restarts",
  "restartsRecovered", "gaps", "longestGapSec", "micSec", "sysSec", "deviceChanges", "lastRestartError", "mime",
  "micBuffers", "sysBuffers", "micMeanDb", "micPeakDb", "sysMeanDb", "sysPeakDb", "source", "microphone", "system",
];

describe("a recording through the page bridge", { skip }, () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(() => browser?.close());

  test("start, poll, pause, stop, decode, discard", () => withHost(async (host) => {
    const page = await openFixture(browser.context, host.fixtureUrl("index.html"));
    /** One call as the page makes it: {ok, value} or {ok: false, error}. */
    const call = (cmd, args = {}) => page.evaluate(async ([c, a]) => {
      try {
        return { ok: true, value: await window.__ULVO_SHELL__.invoke(c, a) };
      } catch (e) {
        return { ok: false, error: e };
      }
    }, [cmd, args]);
    const capture = async (name, args) => {
      const answer = await call(`plugin:capture|${name}`, args);
      assert.equal(answer.ok, true, `${name}: ${JSON.stringify(answer)}`);
      return answer.value;
    };
    const status = () => capture("capture_status");

    // 1. The start answers where the file goes and what the fake opened.
    const meetingId = randomUUID();
    const startedBefore = Date.now();
    const started = await capture("start_capture", { payload: { meetingId } });
    const file = path.join(host.dir, "data", "org.korvanex.ulvo.desktop", "recordings", `${meetingId}.ogg`);
    assert.deepEqual(Object.keys(started), ["path", "devices", "microphone", "system"]);
    assert.equal(started.path, file);
    assert.deepEqual(Object.entries(started.devices),
      [["mic", "Fake Microphone"], ["output", "Fake Output"], ["micFellBack", false], ["outputFellBack", false]]);
    assert.equal(started.microphone, true);
    assert.equal(started.system, true);

    // 2. Two seconds of polls: the recording runs, and what is written keeps up with the running time. They begin
    // once the first sound is written: on a loaded machine the first poll can come before the capture's first read.
    await waitFor(async () => (await status()).writtenSec > 0, { timeoutMs: 5000, what: "the first sound written" });
    const polls = [];
    for (let i = 0; i < 9; i++) {
      if (i) await sleep(250);
      polls.push(await status());
    }
    for (const [i, s] of polls.entries()) {
      const seen = JSON.stringify(s);
      assert.equal(s.recording, true, seen);
      assert.equal(s.paused, false, seen);
      assert.equal(s.stalled, false, seen);
      assert.ok(s.level > 0, seen);
      assert.deepEqual(s.sources, { mic: true, sys: true, micLive: true, sysLive: true, micSilent: false,
                                    sysSilent: false, micFaint: false }, seen);
      assert.equal(s.meetingId, meetingId, seen);
      assert.ok(Math.abs(s.startedAt - startedBefore) <= 5000, `startedAt ${s.startedAt}, test clock ${startedBefore}`);
      assert.equal(s.path, file, seen);
      assert.ok(Math.abs(s.elapsedSec - s.writtenSec) < 0.5, seen);
      if (i) {
        assert.ok(s.elapsedSec > polls[i - 1].elapsedSec, `elapsedSec stood still: ${seen}`);
        assert.ok(s.writtenSec > polls[i - 1].writtenSec, `writtenSec stood still: ${seen}`);
      }
    }

    // 3. One recording at a time.
    assert.deepEqual(await call("plugin:capture|start_capture", { payload: { meetingId: randomUUID() } }),
      { ok: false, error: "a recording is already open" });

    // 4. A pause of a second holds both figures; after the resume they rise again.
    assert.equal(await capture("pause_capture"), null);
    const pausedFirst = await status();
    await sleep(1000);
    const pausedLast = await status();
    assert.equal(pausedFirst.paused, true);
    assert.equal(pausedLast.paused, true);
    assert.equal(pausedLast.elapsedSec, pausedFirst.elapsedSec);
    assert.equal(pausedLast.writtenSec, pausedFirst.writtenSec);
    assert.equal(await capture("resume_capture"), null);
    await sleep(500);
    const resumed = await status();
    assert.equal(resumed.paused, false);
    assert.ok(resumed.elapsedSec > pausedLast.elapsedSec, JSON.stringify(resumed));
    assert.ok(resumed.writtenSec > pausedLast.writtenSec, JSON.stringify(resumed));

    // 5. The stop's report.
    const report = await capture("stop_capture");
    const seen = JSON.stringify(report);
    assert.deepEqual(Object.keys(report), REPORT_KEYS);
    assert.equal(report.path, file);
    assert.equal(report.pauses, 1);
    assert.ok(report.pausedSec >= 1 && report.pausedSec < 2, seen);
    assert.ok(Math.abs(report.fileDurationSec - report.wallClockSec) <= 0.3, seen);
    assert.equal(report.bytes, statSync(file).size);
    assert.equal(report.mime, "audio/ogg");
    assert.equal(report.source, "system");
    assert.equal(report.lastRestartError, "");
    assert.equal(report.microphone, true);
    assert.equal(report.system, true);

    // 6. The file as a listener hears it: every frame the report counts, the microphone's tone on the left
    // and the system's on the right.
    const decoded = opusdecFloat(file, path.join(host.dir, "decoded.raw"));
    assert.equal(decoded.status, 0, decoded.output);
    assert.equal(decoded.frames, Math.round(report.fileDurationSec * 48000));
    const first = 12000;  // past the encoder's start
    const frames = 48000;
    assert.ok(decoded.frames >= first + frames, `only ${decoded.frames} frames`);
    const left = toneOverOther(decoded.pcm, 0, first, frames, 440, 1000);
    const right = toneOverOther(decoded.pcm, 1, first, frames, 1000, 440);
    assert.ok(left >= 20, `left: 440 Hz only ${left.toFixed(1)} dB over 1000 Hz`);
    assert.ok(right >= 20, `right: 1000 Hz only ${right.toFixed(1)} dB over 440 Hz`);

    // 7. Discarding removes the file, and the plug-in is idle again.
    assert.equal(await capture("discard_local", { path: file }), null);
    assert.equal(existsSync(file), false);
    assert.equal(JSON.stringify(await status()), IDLE);
    await page.close();
  }));
});
