// What a stopped capture hands to the upload queue, built from the capture plug-in's stop report.

/**
 * @typedef {Record<string, any>} RecordingReport
 * @typedef {{ audio: unknown, fileDurationSec: unknown, wallClockSec: unknown, pausedSec: unknown, pauses: unknown,
 *             lostSec: unknown, interruptions: unknown, restartAttempts: unknown, mime: unknown,
 *             client: Record<string, unknown> }} CaptureRecord
 */

/** Figures the service keeps to one decimal: the plug-in's floats carry noise beyond it. */
/** @param {unknown} value */
function tenth(value) {
  return typeof value === "number" && Number.isFinite(value) ? Math.round(value * 10) / 10 : value;
}

/**
 * @param {RecordingReport} report @param {{ build: string, ua: string }} page
 * @returns {CaptureRecord}
 */
export function captureRecordOf(report, { build, ua }) {
  const r = report && typeof report === "object" ? report : {};
  /** @type {Record<string, unknown>} */
  const client = {
    build,
    ua,
    source: r.source,
    microphone: r.microphone,
    system: r.system,
    micBuffers: r.micBuffers,
    sysBuffers: r.sysBuffers,
    micMeanDb: tenth(r.micMeanDb),
    micPeakDb: tenth(r.micPeakDb),
    sysMeanDb: tenth(r.sysMeanDb),
    sysPeakDb: tenth(r.sysPeakDb),
    bytes: r.bytes,
    stalls: r.stalls,
    restartsRecovered: r.restartsRecovered,
    longestGapSec: tenth(r.longestGapSec),
    gaps: r.gaps,
    micSec: tenth(r.micSec),
    sysSec: tenth(r.sysSec),
    deviceChanges: r.deviceChanges,
  };
  if (r.lastRestartError !== undefined) client.lastRestartError = r.lastRestartError;
  return {
    audio: r.path,
    fileDurationSec: r.fileDurationSec,
    wallClockSec: r.wallClockSec,
    pausedSec: r.pausedSec,
    pauses: r.pauses,
    lostSec: r.lostSec,
    interruptions: r.stalls,
    restartAttempts: r.restarts,
    mime: r.mime,
    client,
  };
}
