// A recording made by a real page on the real sound-server backend: a private PulseAudio daemon in a folder of
// its own (as the C++ harness starts it, stopped by its pid), 440 Hz played to the fake microphone and 1000 Hz
// to the speakers, the test host ulvo-loopback-pulse pointed at the daemon through PULSE_SERVER, and Chromium
// on the host's fixture page calling the capture plug-in. The file is decoded by opusdec.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";

import { browserMissing, launchBrowser, openFixture } from "../../../web/test/harness/browser.mjs";
import { missingTool, waitFor, withHost } from "../../../web/test/harness/loopback_host.mjs";
import { onPath, opusdecFloat, toneOverOther } from "../../../web/test/browser/support/ogg-opus.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const hostPulse = process.env.ULVO_LOOPBACK_PULSE || path.resolve(here, "../../../build/dev/app/ulvo-loopback-pulse");
const tool = (name) => onPath(name) ?? name;
const skip = missingTool(hostPulse) ?? browserMissing() ??
  ["pulseaudio", "pactl", "paplay", "sox", "opusdec"].map((t) => missingTool(tool(t))).find((m) => m) ?? false;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A child started by this test: its pid, and a bounded stop by that pid. */
function child(command, args, env) {
  const p = spawn(command, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  p.stderr.setEncoding("utf8");
  p.stderr.on("data", (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => p.on("exit", (code, signal) => resolve({ code, signal })));
  let ended = null;
  exited.then((e) => { ended = e; });
  return {
    pid: p.pid,
    get ended() { return ended; },
    get stderr() { return stderr; },
    async stop() {
      if (ended) return;
      const settle = (ms) => Promise.race([exited, sleep(ms)]);
      try { process.kill(p.pid, "SIGTERM"); } catch { /* already gone */ }
      await settle(3000);
      if (!ended) {
        try { process.kill(p.pid, "SIGKILL"); } catch { /* already gone */ }
        await settle(3000);
      }
    },
  };
}

/** A PulseAudio daemon of this test's own: $RUN, its config, its socket, its pid. */
async function startPulseAudio() {
  const run = await mkdtemp(path.join(os.tmpdir(), "ulvo-sound-"));
  await mkdir(`${run}/xdg`, { recursive: true, mode: 0o700 });
  await mkdir(`${run}/home`, { recursive: true });
  const socket = `${run}/xdg/native`;
  await writeFile(`${run}/test.pa`, [
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    "load-module module-null-sink sink_name=speakers rate=48000 channels=2 sink_properties=device.description=Speakers",
    "load-module module-null-sink sink_name=micfeed rate=48000 channels=1 sink_properties=device.description=MicFeed",
    "load-module module-remap-source source_name=mic master=micfeed.monitor channels=1 channel_map=mono " +
      "source_properties=device.description=TestMic",
    "set-default-sink speakers",
    "set-default-source mic",
    "",
  ].join("\n"));
  const daemonEnv = { ...process.env, XDG_RUNTIME_DIR: `${run}/xdg`, HOME: `${run}/home` };
  delete daemonEnv.PULSE_SERVER;
  const daemon = child(tool("pulseaudio"), ["-n", "-F", `${run}/test.pa`, "--daemonize=no", "--exit-idle-time=-1",
    "--use-pid-file=no", "--disallow-exit=no", `--log-target=file:${run}/pa.log`], daemonEnv);
  const clientEnv = { ...process.env, PULSE_SERVER: `unix:${socket}`, PULSE_COOKIE: `${run}/cookie`, HOME: `${run}/home` };
  const players = [];
  const server = {
    run, clientEnv, daemon,
    play(file, device) {
      const p = child(tool("paplay"), [`--device=${device}`, file], clientEnv);
      players.push(p);
      return p;
    },
    async stop() {
      for (const p of players) await p.stop();
      await daemon.stop();
      await rm(run, { recursive: true, force: true });
    },
  };
  try {
    await waitFor(() => {
      if (daemon.ended) throw new Error(`pulseaudio ended: ${JSON.stringify(daemon.ended)} ${daemon.stderr}`);
      return spawnSync(tool("pactl"), ["info"], { env: clientEnv, timeout: 2000 }).status === 0;
    }, { timeoutMs: 5000, stepMs: 50, what: "the sound server to answer" });
  } catch (e) {
    await server.stop();
    throw e;
  }
  return server;
}

/** A -6 dBFS sine of sox's: mono for micfeed (so that no server mixes it down), stereo for the speakers. */
function tone(run, hz, channels) {
  const file = path.join(run, `t${hz}_${channels}.wav`);
  const r = spawnSync(tool("sox"), ["-n", "-r", "48000", "-c", String(channels), "-b", "16", "-e", "signed", file,
    "synth", "60", "sine", String(hz), "gain", "-6"], { timeout: 30000 });
  assert.equal(r.status, 0, `sox: ${r.stderr}`);
  return file;
}

describe("a recording on the sound server through the page bridge", { skip }, () => {
  let browser;
  let server;
  const saved = {};
  before(async () => {
    server = await startPulseAudio();
    // The host reads these through libpulse; nothing else in this process talks to a sound server.
    for (const key of ["PULSE_SERVER", "PULSE_COOKIE"]) {
      saved[key] = process.env[key];
      process.env[key] = server.clientEnv[key];
    }
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key]; else process.env[key] = value;
    }
    await server?.stop();
  });

  test("start, the status shows both sources live, stop: 440 Hz left and 1000 Hz right", () => withHost((host) =>
    withWitnesses(host, () => recordBothSources(host)), { binary: hostPulse }));

  /** A failure carries what the host and the daemon said, since a CI log is all there is to go on. */
  async function withWitnesses(host, body) {
    try {
      return await body();
    } catch (e) {
      const daemonLog = await readFile(`${server.run}/pa.log`, "utf8").catch(() => "");
      e.message += `\n--- host stderr ---\n${host.stderr.slice(-4000)}` +
        `\n--- pulseaudio log (end) ---\n${daemonLog.slice(-4000)}`;
      throw e;
    }
  }

  async function recordBothSources(host) {
    server.play(tone(server.run, 440, 1), "micfeed");
    server.play(tone(server.run, 1000, 2), "speakers");
    await waitFor(() => {
      const r = spawnSync(tool("pactl"), ["list", "short", "sink-inputs"], { env: server.clientEnv, timeout: 2000 });
      return r.status === 0 && String(r.stdout).trim().split("\n").filter(Boolean).length === 2;
    }, { timeoutMs: 10000, stepMs: 50, what: "both players' streams" });

    const page = await openFixture(browser.context, host.fixtureUrl("index.html"));
    const call = (cmd, args = {}) => page.evaluate(async ([c, a]) => {
      try {
        return { ok: true, value: await window.__ULVO_SHELL__.invoke(c, a) };
      } catch (e) {
        return { ok: false, error: String(e?.message ?? e) };
      }
    }, [cmd, args]);
    const capture = async (name, args) => {
      const answer = await call(`plugin:capture|${name}`, args);
      assert.equal(answer.ok, true, `${name}: ${JSON.stringify(answer)}`);
      return answer.value;
    };

    const started = await capture("start_capture", { payload: { meetingId: randomUUID() } });
    assert.deepEqual(started.devices, { mic: "TestMic", output: "Speakers", micFellBack: false, outputFellBack: false });
    assert.equal(started.microphone, true);
    assert.equal(started.system, true);

    // Polled as the page polls, until both sources are live (a server's first data may come a few seconds late).
    const live = await waitFor(async () => {
      const s = await capture("capture_status");
      return s.recording && s.level > 0 && s.sources.micLive && s.sources.sysLive ? s : null;
    }, { timeoutMs: 15000, stepMs: 250, what: "both sources live" });
    assert.equal(live.sources.mic, true);
    assert.equal(live.sources.sys, true);
    assert.equal(live.stalled, false);
    // Long enough that the judged stretch below lies wholly after both sources went live.
    await sleep(3000);

    const report = await capture("stop_capture");
    assert.equal(report.microphone, true);
    assert.equal(report.system, true);
    await page.close();
    const decoded = opusdecFloat(report.path, path.join(host.dir, "decoded.raw"));
    assert.equal(decoded.status, 0, decoded.output);
    // The last two seconds, where both sources deliver for certain.
    const frames = 2 * 48000;
    const first = decoded.frames - frames - 9600;
    assert.ok(first > 0, `${decoded.frames} frames`);
    const left = toneOverOther(decoded.pcm, 0, first, frames, 440, 1000);
    const right = toneOverOther(decoded.pcm, 1, first, frames, 1000, 440);
    assert.ok(left >= 30, `left: 440 Hz over 1000 Hz by ${left.toFixed(1)} dB`);
    assert.ok(right >= 30, `right: 1000 Hz over 440 Hz by ${right.toFixed(1)} dB`);
  }
});
