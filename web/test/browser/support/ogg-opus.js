// Looks at a recording the way a listener's tools would: opusdec and opusinfo as programs, our own walk over
// the Ogg pages, and a Goertzel filter for telling which channel holds which tone.
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

/** The program's path on PATH, or null. @param {string} name */
export function onPath(name) {
  for (const dir of (process.env.PATH ?? "").split(":")) {
    if (dir && existsSync(path.join(dir, name))) return path.join(dir, name);
  }
  return null;
}

/**
 * opusdec --float at 48 kHz into rawOut: its exit status and text, and the interleaved stereo it wrote.
 * @param {string} file @param {string} rawOut
 */
export function opusdecFloat(file, rawOut) {
  const run = spawnSync("opusdec", ["--quiet", "--float", "--rate", "48000", file, rawOut],
                        { encoding: "utf8", timeout: 60000 });
  const bytes = run.status === 0 ? readFileSync(rawOut) : Buffer.alloc(0);
  const pcm = new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
  return { status: run.status, output: `${run.stdout ?? ""}${run.stderr ?? ""}`, pcm, frames: pcm.length / 2 };
}

/**
 * The lines of an opusinfo run that are errors or warnings, less the two every file of ours draws: the low
 * pre-skip (ours is 0) and the muxing delay of a full page of about 5 s.
 * @param {string} file
 */
export function opusinfoProblems(file) {
  const run = spawnSync("opusinfo", [file], { encoding: "utf8", timeout: 60000 });
  const lines = `${run.stdout ?? ""}${run.stderr ?? ""}`.split("\n");
  const problems = lines.filter((l) => /ERROR|WARNING|Warning/.test(l))
    .filter((l) => /ERROR/.test(l) || !/Implausibly low preskip|high muxing delay/.test(l));
  if (run.error) problems.push(String(run.error));
  return problems;
}

/**
 * The Ogg pages of a file, as far as they are whole: each with its flags (2 begins the stream, 4 ends it),
 * its granule position and its body.
 * @param {Buffer} bytes
 */
export function oggPages(bytes) {
  const pages = [];
  let at = 0;
  while (at + 27 <= bytes.length && bytes.toString("latin1", at, at + 4) === "OggS") {
    const segments = bytes[at + 26];
    const lacing = bytes.subarray(at + 27, at + 27 + segments);
    const bodyLength = lacing.reduce((sum, n) => sum + n, 0);
    const end = at + 27 + segments + bodyLength;
    if (end > bytes.length) break;
    pages.push({ flags: bytes[at + 5], granule: bytes.readBigInt64LE(at + 6),
                 body: bytes.subarray(at + 27 + segments, end) });
    at = end;
  }
  return { pages, trailing: bytes.length - at };
}

/** The pre-skip of the OpusHead packet on the first page. @param {{body: Buffer}} firstPage */
export function preSkip(firstPage) {
  if (firstPage.body.toString("latin1", 0, 8) !== "OpusHead") throw new Error("the first page is not an OpusHead");
  return firstPage.body.readUInt16LE(10);
}

/**
 * Power at hz of x[first], x[first + stride], … (count samples), normalised by count².
 * @param {Float32Array} x @param {number} first @param {number} stride @param {number} count @param {number} hz
 */
export function goertzel(x, first, stride, count, hz) {
  const coeff = 2 * Math.cos((2 * Math.PI * hz) / 48000);
  let s1 = 0;
  let s2 = 0;
  for (let i = 0; i < count; i++) {
    const s0 = x[first + i * stride] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (count * count);
}

/** How many dB the power at `hz` stands over the power at `other`, in one channel of interleaved stereo. */
export function toneOverOther(pcm, channel, firstFrame, frames, hz, other) {
  const wanted = goertzel(pcm, 2 * firstFrame + channel, 2, frames, hz);
  const unwanted = goertzel(pcm, 2 * firstFrame + channel, 2, frames, other);
  return 10 * Math.log10(wanted / Math.max(unwanted, 1e-30));
}
