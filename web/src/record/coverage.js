// How much of a meeting its recording holds: the file's length against the wall-clock time the capture ran
// (pauses excluded). The Record screen judges a recording it has just stopped with these, and the meeting
// lists judge the recordings the service holds, so they take the two figures and not a record of either kind.
import { finiteNumber, roundTo } from "./values.js";

/** Below this share of the wall-clock time a recording counts as having lost its end. */
export const COVERAGE_FLOOR = 0.98;

/** Seconds of audio, on any one figure, that make a recording count as having lost audio. */
export const LOSS_THRESHOLD_SEC = 2;

/**
 * file / wall to 4 decimals; null when the file time is missing or not a finite number, or the wall-clock
 * time is missing, 0 or negative (nothing to compare against).
 * @param {unknown} fileSec @param {unknown} wallSec @returns {number | null}
 */
export function coverage(fileSec, wallSec) {
  const file = finiteNumber(fileSec);
  const wall = finiteNumber(wallSec);
  if (file === undefined || wall === undefined || wall <= 0) return null;
  return roundTo(file / wall, 4) ?? null;
}

/**
 * Strictly below the floor: 3528 s of a 3600 s meeting (0.98) still counts as whole.
 * @param {unknown} fileSec @param {unknown} wallSec @returns {boolean | null} null when coverage is unknown
 */
export function isTruncated(fileSec, wallSec) {
  const share = coverage(fileSec, wallSec);
  return share === null ? null : share < COVERAGE_FLOOR;
}

/**
 * A recording that lost its end without the service having said so (`announced` is the service's own mark).
 * @param {unknown} fileSec @param {unknown} wallSec @param {unknown} announced @returns {boolean}
 */
export function isUnannouncedTruncation(fileSec, wallSec, announced) {
  return isTruncated(fileSec, wallSec) === true && announced !== true;
}

/**
 * Wall-clock seconds the file does not hold, to 2 decimals; null when coverage is unknown.
 * @param {unknown} fileSec @param {unknown} wallSec @returns {number | null}
 */
export function missingSeconds(fileSec, wallSec) {
  if (coverage(fileSec, wallSec) === null) return null;
  const file = /** @type {number} */ (fileSec);
  const wall = /** @type {number} */ (wallSec);
  return roundTo(wall - file, 2) ?? null;
}

/**
 * Whether audio was lost: each figure is held to the threshold on its own, so 1.99 s missing and 1.5 s lost
 * is not a loss. An absent figure counts as 0.
 * @param {unknown} fileSec @param {unknown} wallSec @param {unknown} lostSec @param {unknown} lagMaxSec
 * @param {unknown} lagTotalSec @returns {boolean}
 */
export function isDegraded(fileSec, wallSec, lostSec, lagMaxSec, lagTotalSec) {
  const figures = [missingSeconds(fileSec, wallSec), lostSec, lagMaxSec, lagTotalSec];
  return figures.some((figure) => (finiteNumber(figure) ?? 0) >= LOSS_THRESHOLD_SEC);
}
