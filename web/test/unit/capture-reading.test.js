import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { captureRecordOf } from "../../src/platform/capture-record.js";
import {
  captureLoss,
  captureNote,
  captureNoteText,
  coverage,
  createMeter,
  fellBackNote,
  isDegraded,
  isTruncated,
  isUnannouncedTruncation,
  levelFloor,
  meterLevel,
  missingSeconds,
  pauseTransition,
  stallKey,
  stopSummary,
} from "../../src/record/reading.js";
import { finiteNumber, flag, nonEmptyText, percentage, roundTo, toTenth, whole } from "../../src/record/values.js";
import { initLanguage } from "../../src/strings/index.js";
import { MemoryStorage } from "../fakes/storage.js";

before(() => {
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});

/** Both channels on, live and heard. @param {Record<string, unknown>} [over] */
function sources(over = {}) {
  return { mic: true, sys: true, micLive: true, sysLive: true, micSilent: false, sysSilent: false, micFaint: false, ...over };
}
const DEVICES = { mic: "Desk mic", output: "Speakers", micFellBack: false, outputFellBack: false };

describe("captureNote", () => {
  const cases = [
    {
      name: "both channels on and silent: nothing is heard",
      sources: sources({ micSilent: true, sysSilent: true }),
      note: { key: "nothingHeard", bad: true, silent: true, loss: true },
      text: "Ulvo cannot hear anything — neither the microphone nor the meeting audio. Check System Settings → Privacy: Microphone, and System Audio Recording.",
    },
    {
      name: "a dead microphone beside a silent system channel is still nothing heard",
      sources: sources({ micLive: false, sysSilent: true }),
      note: { key: "nothingHeard", bad: true, silent: true, loss: true },
      text: "Ulvo cannot hear anything — neither the microphone nor the meeting audio. Check System Settings → Privacy: Microphone, and System Audio Recording.",
    },
    {
      name: "the microphone is on but delivers nothing",
      sources: sources({ micLive: false }),
      note: { key: "captureMicDied", bad: true, silent: false, loss: true },
      text: "The microphone stopped. Only the meeting audio is being recorded.",
    },
    {
      name: "the system channel is on but delivers nothing",
      sources: sources({ sysLive: false }),
      note: { key: "captureSystemDied", bad: true, silent: false, loss: true },
      text: "The meeting audio stopped. Only the microphone is being recorded.",
    },
    {
      name: "a silent microphone beside heard system audio names the microphone",
      sources: sources({ micSilent: true }),
      note: { key: "micSilent", device: "Desk mic", bad: true, silent: true, loss: true },
      text: "Ulvo cannot hear the microphone (Desk mic). System Settings → Privacy → Microphone.",
    },
    {
      name: "silent system audio beside a heard microphone names the output",
      sources: sources({ sysSilent: true }),
      note: { key: "sysSilent", device: "Speakers", bad: true, silent: true, loss: true },
      text: "Ulvo cannot hear the meeting audio (Speakers). System Settings → Privacy → System Audio Recording.",
    },
    {
      name: "a faint microphone",
      sources: sources({ micFaint: true }),
      note: { key: "micFaint", device: "Desk mic", bad: true, silent: false, loss: true },
      text: "Ulvo can barely hear you (Desk mic). Turn the microphone level up.",
    },
    {
      name: "both channels heard",
      sources: sources(),
      note: { key: "capturingBoth", bad: false, silent: false, loss: false },
      text: "Recording the microphone and the meeting audio.",
    },
    {
      name: "only the system channel on: no warning, but audio is lost",
      sources: sources({ mic: false, micLive: false }),
      note: { key: "micDeniedDesktop", bad: false, silent: false, loss: true },
      text: "No microphone access. System Settings → Privacy → Microphone.",
    },
    {
      name: "only the microphone on",
      sources: sources({ sys: false, sysLive: false }),
      note: { key: "capturingMicOnly", bad: false, silent: false, loss: true },
      text: "Recording the microphone only. For meeting audio: System Settings → Privacy → System Audio Recording.",
    },
    {
      name: "an empty device name counts as absent",
      sources: sources({ micSilent: true }),
      devices: { ...DEVICES, mic: "" },
      note: { key: "micSilent", bad: true, silent: true, loss: true },
      text: "Ulvo cannot hear the microphone. System Settings → Privacy → Microphone.",
    },
    {
      name: "no devices at all",
      sources: sources({ micFaint: true }),
      devices: null,
      note: { key: "micFaint", bad: true, silent: false, loss: true },
      text: "Ulvo can barely hear you. Turn the microphone level up.",
    },
    {
      name: "a faint flag without the microphone on is not read",
      sources: sources({ mic: false, micLive: false, micFaint: true }),
      note: { key: "micDeniedDesktop", bad: false, silent: false, loss: true },
      text: "No microphone access. System Settings → Privacy → Microphone.",
    },
    { name: "both channels dead: the state line speaks", sources: sources({ micLive: false, sysLive: false }), note: null, text: "" },
    { name: "neither channel on", sources: sources({ mic: false, sys: false }), note: null, text: "" },
    { name: "flags that are not booleans", sources: sources({ mic: "true", sys: 1 }), note: null, text: "" },
    { name: "no sources", sources: undefined, note: null, text: "" },
    { name: "sources that are no record", sources: "mic", note: null, text: "" },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const note = captureNote(c.sources, "devices" in c ? c.devices : DEVICES);
      assert.deepEqual(note, c.note);
      assert.equal(captureNoteText(note), c.text);
    });
  }
});

describe("stallKey", () => {
  const cases = [
    { paused: false, recovering: true, key: "captureStalled" },
    { paused: true, recovering: true, key: "captureStalledHeld" },
    { paused: false, recovering: false, key: "captureStuck" },
    { paused: true, recovering: false, key: "captureStuck" },
    { paused: false, recovering: undefined, key: "captureStalled" },
    { paused: true, recovering: undefined, key: "captureStalledHeld" },
  ];
  for (const c of cases) {
    it(`paused ${c.paused}, recovering ${c.recovering} → ${c.key}`, () => {
      assert.equal(stallKey(c.paused, c.recovering), c.key);
    });
  }
});

describe("pauseTransition", () => {
  const run = { paused: false, stalled: false };
  const cases = [
    { name: "running on", prev: run, next: run, want: { pause: null, counted: false, stalled: false } },
    { name: "the user pauses", prev: run, next: { paused: true, stalled: false }, want: { pause: "paused", counted: true, stalled: false } },
    { name: "the user resumes", prev: { paused: true, stalled: false }, next: run, want: { pause: "resumed", counted: false, stalled: false } },
    {
      name: "a pause that comes with an interruption is not counted",
      prev: run,
      next: { paused: true, stalled: true },
      want: { pause: "paused", counted: false, stalled: true },
    },
    { name: "an interruption begins", prev: run, next: { paused: false, stalled: true }, want: { pause: null, counted: false, stalled: true } },
    {
      name: "an interruption goes on",
      prev: { paused: false, stalled: true },
      next: { paused: false, stalled: true },
      want: { pause: null, counted: false, stalled: false },
    },
    { name: "an interruption ends", prev: { paused: false, stalled: true }, next: run, want: { pause: null, counted: false, stalled: false } },
    { name: "staying paused", prev: { paused: true, stalled: false }, next: { paused: true }, want: { pause: null, counted: false, stalled: false } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      assert.deepEqual(pauseTransition(c.prev, c.next), c.want);
    });
  }
});

describe("the level meter", () => {
  it("rests at 0.12, falls to 0 after a silent note and rises to the floor once the sound is heard", () => {
    const meter = createMeter();
    /** @param {Record<string, unknown>} over */
    const status = (over) => ({ paused: false, stalled: false, level: 0, sources: sources(), devices: DEVICES, ...over });
    const steps = [
      { name: "running, heard, silent room", status: status({}), value: 0.12, key: null },
      { name: "a silent microphone note", status: status({ level: 0.05, sources: sources({ micSilent: true }) }), value: 0.05, key: "micSilent" },
      { name: "no level at all", status: status({ level: undefined, sources: sources({ micSilent: true }) }), value: 0, key: "micSilent" },
      { name: "stalled: the key is kept", status: status({ stalled: true }), value: 0, key: "micSilent" },
      { name: "paused: nothing to show, the key is kept", status: status({ paused: true }), value: null, key: "micSilent" },
      { name: "heard again: the floor is back", status: status({ level: 0.03 }), value: 0.12, key: null },
      { name: "a loud peak is held to full scale", status: status({ level: 1.7 }), value: 1, key: null },
      { name: "a faint note is not a silent one", status: status({ level: 0.5, sources: sources({ micFaint: true }) }), value: 0.5, key: null },
    ];
    for (const step of steps) {
      assert.equal(meterLevel(meter, step.status), step.value, step.name);
      assert.equal(meter.silentKey, step.key, step.name);
      assert.equal(levelFloor(meter.silentKey), step.key ? 0 : 0.12, step.name);
    }
  });

  it("takes the caller's note when given, and reads an odd answer as a silent room", () => {
    const meter = createMeter();
    const silent = /** @type {const} */ ({ key: "nothingHeard", bad: true, silent: true, loss: true });
    assert.equal(meterLevel(meter, { level: 0.01 }, silent), 0.01);
    assert.equal(meter.silentKey, "nothingHeard");
    assert.equal(meterLevel(meter, null), 0.12);
    assert.equal(meterLevel(meter, { level: "0.9" }), 0.12);
  });
});

describe("fellBackNote", () => {
  const cases = [
    { name: "neither fell back", devices: DEVICES, text: "" },
    {
      name: "the microphone fell back",
      devices: { ...DEVICES, micFellBack: true, mic: "MacBook Microphone" },
      text: "The microphone you picked is not available. Recording through MacBook Microphone.",
    },
    {
      name: "the output fell back",
      devices: { ...DEVICES, outputFellBack: true },
      text: "The output device you picked is not available. Listening through Speakers.",
    },
    {
      name: "both fell back",
      devices: { ...DEVICES, micFellBack: true, outputFellBack: true },
      text: "The microphone you picked is not available. Recording through Desk mic. The output device you picked is not available. Listening through Speakers.",
    },
    { name: "flags that are not booleans", devices: { ...DEVICES, micFellBack: "true", outputFellBack: 1 }, text: "" },
    { name: "no devices", devices: undefined, text: "" },
  ];
  for (const c of cases) {
    it(c.name, () => {
      assert.equal(fellBackNote(c.devices), c.text);
    });
  }
});

describe("coverage and loss", () => {
  const cases = [
    {
      name: "3528 s of 3600 s is whole, but 72 s missing is a loss",
      file: 3528, wall: 3600, lost: 0,
      coverage: 0.98, truncated: false, missing: 72, degraded: true,
      why: "lost 72s of a 3600s meeting — 98% written",
    },
    {
      name: "3527 s of 3600 s is truncated",
      file: 3527, wall: 3600, lost: 0,
      coverage: 0.9797, truncated: true, missing: 73, degraded: true,
      why: "lost 73s of a 3600s meeting — 98% written",
    },
    {
      name: "missing 1.99 s and 1.5 s lost: each figure is under the threshold",
      file: 598.01, wall: 600, lost: 1.5,
      coverage: 0.9967, truncated: false, missing: 1.99, degraded: false,
      why: null,
    },
    {
      name: "a wall time of 0 with 2.0 s lost alone",
      file: 100, wall: 0, lost: 2.0,
      coverage: null, truncated: null, missing: null, degraded: true,
      why: "lost 2s",
    },
    {
      name: "no wall time with 2.0 s lost alone",
      file: 100, wall: undefined, lost: 2.0,
      coverage: null, truncated: null, missing: null, degraded: true,
      why: "lost 2s",
    },
    {
      name: "no wall time and nothing lost",
      file: 100, wall: undefined, lost: undefined,
      coverage: null, truncated: null, missing: null, degraded: false,
      why: null,
    },
    {
      name: "a negative wall time",
      file: 10, wall: -5, lost: 0,
      coverage: null, truncated: null, missing: null, degraded: false,
      why: null,
    },
    {
      name: "a file time that is no finite number",
      file: Number.NaN, wall: 3600, lost: 0,
      coverage: null, truncated: null, missing: null, degraded: false,
      why: null,
    },
    {
      name: "a file time given as text",
      file: "3528", wall: 3600, lost: 0,
      coverage: null, truncated: null, missing: null, degraded: false,
      why: null,
    },
    {
      name: "the lost seconds outweigh the missing ones",
      file: 597, wall: 600, lost: 4.26,
      coverage: 0.995, truncated: false, missing: 3, degraded: true,
      why: "lost 4.3s of a 600s meeting — 100% written",
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      assert.equal(coverage(c.file, c.wall), c.coverage);
      assert.equal(isTruncated(c.file, c.wall), c.truncated);
      assert.equal(missingSeconds(c.file, c.wall), c.missing);
      assert.equal(isDegraded(c.file, c.wall, c.lost, undefined, undefined), c.degraded);
      const loss = captureLoss({ fileDurationSec: c.file, wallClockSec: c.wall, lostSec: c.lost, client: {} }, "m-1");
      assert.equal(loss?.why ?? null, c.why);
    });
  }

  const unannounced = [
    { file: 3500, wall: 3600, announced: undefined, want: true },
    { file: 3500, wall: 3600, announced: true, want: false },
    { file: 3500, wall: 3600, announced: "true", want: true },
    { file: 3528, wall: 3600, announced: false, want: false },
    { file: 3500, wall: 0, announced: false, want: false },
  ];
  for (const c of unannounced) {
    it(`isUnannouncedTruncation(${c.file}, ${c.wall}, ${c.announced}) → ${c.want}`, () => {
      assert.equal(isUnannouncedTruncation(c.file, c.wall, c.announced), c.want);
    });
  }

  const lags = [
    { lagMax: 2, lagTotal: undefined, want: true },
    { lagMax: undefined, lagTotal: 2.5, want: true },
    { lagMax: 1.99, lagTotal: 1.99, want: false },
    { lagMax: Number.POSITIVE_INFINITY, lagTotal: "9", want: false },
  ];
  for (const c of lags) {
    it(`isDegraded on resume lags ${c.lagMax} / ${c.lagTotal} → ${c.want}`, () => {
      assert.equal(isDegraded(3600, 3600, 0, c.lagMax, c.lagTotal), c.want);
    });
  }
});

/** A desktop stop report: a 3600 s meeting with a 3540 s file. */
const STOP_REPORT = {
  path: "/data/recordings/m-1.ogg",
  fileDurationSec: 3540,
  wallClockSec: 3600,
  pausedSec: 30.4,
  pauses: 1,
  lostSec: 0.04,
  bytes: 28_320_000,
  stalls: 2,
  restarts: 1,
  restartsRecovered: 1,
  gaps: 3,
  longestGapSec: 12.44,
  micSec: 3538.2,
  sysSec: 3540,
  deviceChanges: 0,
  mime: "audio/ogg",
  micBuffers: 354_000,
  sysBuffers: 354_000,
  micMeanDb: -20.04,
  micPeakDb: -1.2,
  sysMeanDb: -120,
  sysPeakDb: -120,
  source: "system",
  microphone: true,
  system: true,
};

describe("captureLoss", () => {
  const record = captureRecordOf(STOP_REPORT, { build: "b", ua: "ua" });

  it("writes the loss line and the properties of a stop that lost a minute", () => {
    const loss = captureLoss(record, "m-1");
    assert.equal(
      loss?.why,
      "lost 60s of a 3600s meeting — 98% written — 2 interruption(s), 1 restart(s), 1 recovered, worst gap 12.4s, mic 3538.2s / system 3540s",
    );
    const props = {
      recording: "m-1",
      missing_sec: 60,
      restarts_recovered: 1,
      stalls: 2,
      gaps: 3,
      longest_gap_sec: 12.4,
      mic_sec: 3538.2,
      sys_sec: 3540,
      device_changes: 0,
    };
    assert.deepEqual(loss?.props, props);
    assert.deepEqual(Object.keys(loss?.props ?? {}), Object.keys(props));
  });

  const variants = [
    {
      name: "no restarts, no interruptions, device changes and a restart error",
      record: { ...record, interruptions: 0, restartAttempts: 0, client: { ...record.client, deviceChanges: 2, lastRestartError: "device vanished" } },
      why: "lost 60s of a 3600s meeting — 98% written — worst gap 12.4s, 2 device change(s), mic 3538.2s / system 3540s",
      props: { device_changes: 2, last_restart_error: "device vanished" },
    },
    {
      name: "restarts none of which recovered",
      record: { ...record, restartAttempts: 3, client: { ...record.client, restartsRecovered: undefined } },
      why: "lost 60s of a 3600s meeting — 98% written — 2 interruption(s), 3 restart(s), 0 recovered, worst gap 12.4s, mic 3538.2s / system 3540s",
      props: { restarts_recovered: undefined },
    },
    {
      name: "no gap figures at all",
      record: { fileDurationSec: 3540, wallClockSec: 3600, client: {} },
      why: "lost 60s of a 3600s meeting — 98% written",
      props: {},
    },
    {
      name: "only the system seconds",
      record: { fileDurationSec: 3540, wallClockSec: 3600, client: { sysSec: 3540 } },
      why: "lost 60s of a 3600s meeting — 98% written — mic 0s / system 3540s",
      props: { sys_sec: 3540 },
    },
    {
      name: "one resume lag",
      record: { fileDurationSec: 3600, wallClockSec: 3600, client: { resumeLagMaxSec: 3.04, resumeLagTotalSec: 3.04 } },
      why: "lost 3s of a 3600s meeting — 100% written — worst resume 3s",
      props: {},
    },
    {
      name: "resumes that cost more than the worst one",
      record: { fileDurationSec: 3600, wallClockSec: 3600, client: { resumeLagMaxSec: 1.5, resumeLagTotalSec: 4.25, watchdogTicks: 2 } },
      why: "lost 4.3s of a 3600s meeting — 100% written — resumes cost 4.3s, worst 1.5s, 2 watchdog tick(s)",
      props: {},
    },
  ];
  for (const v of variants) {
    it(v.name, () => {
      const loss = captureLoss(v.record, "m-2");
      assert.equal(loss?.why, v.why);
      const keys = ["recording", "missing_sec", "restarts_recovered", "stalls", "gaps", "longest_gap_sec", "mic_sec", "sys_sec", "device_changes", "last_restart_error"];
      const client = /** @type {Record<string, unknown>} */ (v.record.client);
      const base = {
        recording: "m-2",
        missing_sec: missingSeconds(v.record.fileDurationSec, v.record.wallClockSec) ?? undefined,
        restarts_recovered: client.restartsRecovered,
        stalls: client.stalls,
        gaps: client.gaps,
        longest_gap_sec: client.longestGapSec,
        mic_sec: client.micSec,
        sys_sec: client.sysSec,
        device_changes: client.deviceChanges,
        last_restart_error: client.lastRestartError,
      };
      /** @type {Record<string, unknown>} */
      const merged = { ...base, ...v.props };
      const want = Object.fromEntries(keys.filter((k) => merged[k] !== undefined).map((k) => [k, merged[k]]));
      assert.deepEqual(loss?.props, want);
    });
  }

  const odd = [
    { name: "no record", record: undefined },
    { name: "a record that is text", record: "lost" },
    { name: "a record with nothing measured", record: { client: null } },
    { name: "figures of the wrong types", record: { fileDurationSec: "1", wallClockSec: "3600", lostSec: "9", client: "x" } },
    { name: "figures that are not finite", record: { fileDurationSec: Number.NaN, wallClockSec: Infinity, lostSec: -Infinity } },
  ];
  for (const o of odd) {
    it(`answers null for ${o.name}`, () => {
      assert.equal(captureLoss(o.record, "m-3"), null);
    });
  }

  it("leaves out a recording id that is not a text", () => {
    assert.equal("recording" in (captureLoss({ lostSec: 5, client: {} }, 42)?.props ?? { recording: 1 }), false);
  });
});

describe("stopSummary", () => {
  const record = captureRecordOf(STOP_REPORT, { build: "b", ua: "ua" });

  it("gives the stop's figures in their order, and with the loss's properties makes the report", () => {
    const summary = stopSummary(record, {
      stoppedBy: "pill",
      row: "ready",
      notes: "agenda\nbudget",
      noteLines: [{ at: 12.5, text: "agenda" }, { at: null, text: "" }, { at: 300, text: "budget" }],
      leftScreen: 2,
      offScreenSec: 95.6,
    });
    const want = {
      wall_clock_sec: 3600,
      file_duration_sec: 3540,
      coverage: 0.9833,
      truncated: false,
      interruptions: 2,
      stopped_by: "pill",
      row: "ready",
      pauses: 1,
      paused_sec: 30,
      lost_sec: 0,
      restart_attempts: 1,
      restarts_recovered: 1,
      mic_mean_db: -20,
      sys_mean_db: -120,
      mic_captured: true,
      system_captured: true,
      notes_chars: 13,
      note_lines_timed: 2,
      left_screen: 2,
      off_screen_sec: 96,
    };
    assert.deepEqual(summary, want);
    assert.deepEqual(Object.keys(summary), Object.keys(want));
    const props = { ...summary, ...captureLoss(record, "m-1")?.props };
    assert.deepEqual(Object.keys(props).slice(-8), ["recording", "missing_sec", "stalls", "gaps", "longest_gap_sec", "mic_sec", "sys_sec", "device_changes"]);
  });

  const cases = [
    { name: "no record and no context", record: undefined, context: undefined, want: { truncated: false } },
    {
      name: "a truncated recording with empty notes",
      record: { fileDurationSec: 50.4, wallClockSec: 100.5, client: {} },
      context: { notes: "", noteLines: [] },
      want: { wall_clock_sec: 101, file_duration_sec: 50, coverage: 0.5015, truncated: true, notes_chars: 0, note_lines_timed: 0 },
    },
    {
      name: "odd context values are left out",
      record: { client: { microphone: "yes", micMeanDb: Number.NaN } },
      context: { stoppedBy: "", row: 3, notes: 5, noteLines: "x", leftScreen: "2", offScreenSec: Infinity },
      want: { truncated: false },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      assert.deepEqual(stopSummary(c.record, /** @type {any} */ (c.context)), c.want);
    });
  }
});

describe("value readers", () => {
  const cases = [
    { value: Number.NaN, number: undefined, text: undefined, flag: undefined, tenth: undefined, round2: undefined, pct: undefined },
    { value: Infinity, number: undefined, text: undefined, flag: undefined, tenth: undefined, round2: undefined, pct: undefined },
    { value: -Infinity, number: undefined, text: undefined, flag: undefined, tenth: undefined, round2: undefined, pct: undefined },
    { value: "12", number: undefined, text: "12", flag: undefined, tenth: undefined, round2: undefined, pct: undefined },
    { value: "", number: undefined, text: undefined, flag: undefined, tenth: undefined, round2: undefined, pct: undefined },
    { value: null, number: undefined, text: undefined, flag: undefined, tenth: undefined, round2: undefined, pct: undefined },
    { value: undefined, number: undefined, text: undefined, flag: undefined, tenth: undefined, round2: undefined, pct: undefined },
    { value: false, number: undefined, text: undefined, flag: false, tenth: undefined, round2: undefined, pct: undefined },
    { value: 0, number: 0, text: undefined, flag: undefined, tenth: 0, round2: 0, pct: 0 },
    { value: -0.004, number: -0.004, text: undefined, flag: undefined, tenth: 0, round2: 0, pct: undefined },
    { value: -120, number: -120, text: undefined, flag: undefined, tenth: -120, round2: -120, pct: undefined },
    { value: -20.04, number: -20.04, text: undefined, flag: undefined, tenth: -20, round2: -20.04, pct: undefined },
    { value: 55.55, number: 55.55, text: undefined, flag: undefined, tenth: 55.6, round2: 55.55, pct: 55.6 },
    { value: 100, number: 100, text: undefined, flag: undefined, tenth: 100, round2: 100, pct: 100 },
    { value: 100.04, number: 100.04, text: undefined, flag: undefined, tenth: 100, round2: 100.04, pct: undefined },
    { value: 12.345, number: 12.345, text: undefined, flag: undefined, tenth: 12.3, round2: 12.35, pct: 12.3 },
  ];
  for (const c of cases) {
    it(`reads ${typeof c.value === "string" ? JSON.stringify(c.value) : String(c.value)}`, () => {
      assert.equal(finiteNumber(c.value), c.number);
      assert.equal(nonEmptyText(c.value), c.text);
      assert.equal(flag(c.value), c.flag);
      assert.equal(toTenth(c.value), c.tenth);
      assert.equal(roundTo(c.value, 2), c.round2);
      assert.equal(percentage(c.value), c.pct);
    });
  }

  it("rounds to the places asked, and whole numbers by halves upward", () => {
    assert.equal(roundTo(0.983333, 4), 0.9833);
    assert.equal(roundTo(1.99000000001, 2), 1.99);
    assert.equal(whole(95.5), 96);
    assert.equal(whole(-0.4), 0);
    assert.equal(roundTo(7.26, Number.NaN), 7);
  });
});

describe("captureRecordOf on odd reports", () => {
  it("keeps the page's own texts and leaves out every figure it cannot read", () => {
    const record = captureRecordOf(
      { path: "", micMeanDb: Number.NaN, micSec: "12", stalls: Infinity, microphone: "yes", source: "", lastRestartError: null, mime: 4 },
      { build: "b", ua: "" },
    );
    assert.deepEqual(record, { client: { build: "b", ua: "" } });
  });

  const reports = [undefined, null, "stopped", 7];
  for (const report of reports) {
    it(`builds an empty record from ${String(report)}`, () => {
      assert.deepEqual(captureRecordOf(/** @type {any} */ (report), { build: "b", ua: "u" }), { client: { build: "b", ua: "u" } });
    });
  }

  it("keeps silence at −120 dB and rounds −20.04 dB to −20", () => {
    const { client } = captureRecordOf(STOP_REPORT, { build: "b", ua: "ua" });
    assert.equal(client.micMeanDb, -20);
    assert.equal(client.sysMeanDb, -120);
    assert.equal(client.longestGapSec, 12.4);
  });
});
