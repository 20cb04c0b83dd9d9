// What a stopped capture hands to the upload queue, built from the capture plug-in's stop report.
import { finiteNumber, flag, nonEmptyText, toTenth, withoutAbsent } from "../record/values.js";

/**
 * The capture figures sent to the service as the upload's client text, keys in the order they are sent:
 * build, ua, source, microphone, system, micBuffers, sysBuffers, micMeanDb, micPeakDb, sysMeanDb, sysPeakDb,
 * bytes, stalls, restartsRecovered, longestGapSec, gaps, micSec, sysSec, deviceChanges, lastRestartError.
 * A figure the report lacks (or carries in the wrong type) is left out.
 * @typedef {Record<string, unknown>} CaptureClient
 */

/**
 * @typedef {Record<string, any>} RecordingReport
 * @typedef {{ audio?: string, fileDurationSec?: number, wallClockSec?: number, pausedSec?: number,
 *             pauses?: number, lostSec?: number, interruptions?: number, restartAttempts?: number,
 *             mime?: string, client: CaptureClient }} CaptureRecord
 */

/**
 * The decibel and second figures go to one decimal: the plug-in's floats carry noise beyond it, and the
 * service keeps no more.
 * @param {RecordingReport} report @param {{ build: string, ua: string }} page
 * @returns {CaptureRecord}
 */
export function captureRecordOf(report, { build, ua }) {
  const r = report && typeof report === "object" ? report : {};
  const client = withoutAbsent({
    build,
    ua,
    source: nonEmptyText(r.source),
    microphone: flag(r.microphone),
    system: flag(r.system),
    micBuffers: finiteNumber(r.micBuffers),
    sysBuffers: finiteNumber(r.sysBuffers),
    micMeanDb: toTenth(r.micMeanDb),
    micPeakDb: toTenth(r.micPeakDb),
    sysMeanDb: toTenth(r.sysMeanDb),
    sysPeakDb: toTenth(r.sysPeakDb),
    bytes: finiteNumber(r.bytes),
    stalls: finiteNumber(r.stalls),
    restartsRecovered: finiteNumber(r.restartsRecovered),
    longestGapSec: toTenth(r.longestGapSec),
    gaps: finiteNumber(r.gaps),
    micSec: toTenth(r.micSec),
    sysSec: toTenth(r.sysSec),
    deviceChanges: finiteNumber(r.deviceChanges),
    lastRestartError: nonEmptyText(r.lastRestartError),
  });
  return {
    ...withoutAbsent({
      audio: nonEmptyText(r.path),
      fileDurationSec: finiteNumber(r.fileDurationSec),
      wallClockSec: finiteNumber(r.wallClockSec),
      pausedSec: finiteNumber(r.pausedSec),
      pauses: finiteNumber(r.pauses),
      lostSec: finiteNumber(r.lostSec),
      interruptions: finiteNumber(r.stalls),
      restartAttempts: finiteNumber(r.restarts),
      mime: nonEmptyText(r.mime),
    }),
    client,
  };
}
