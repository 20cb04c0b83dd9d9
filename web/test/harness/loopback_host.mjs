// Starts the test host ulvo-loopback for one test: its own HOME and XDG_DATA_HOME in a temporary folder, its
// ready line read from stdout, the control endpoint at hand, and at the end a kill by its PID (and by the PID
// of any process it restarted into).
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { request } from "./http.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

/** The host binary: $ULVO_LOOPBACK (ctest sets it), else the dev build's. */
export function hostBinary() {
  return process.env.ULVO_LOOPBACK || path.resolve(here, "../../../build/dev/app/ulvo-loopback");
}

/** Under CI a missing tool fails the test; elsewhere the test may skip with this reason. */
export function missingTool(file) {
  if (existsSync(file)) return null;
  if (process.env.CI === "true") throw new Error(`${file} is missing`);
  return `${file} is missing`;
}

const READY = "ulvo-loopback ready ";

/** Waits (bounded) until pred() is true; answers the last value. */
export async function waitFor(pred, { timeoutMs = 10000, stepMs = 25, what = "a condition" } = {}) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

/** True when every entry of wanted appears in log, in this order (others may come between). */
export function inOrder(log, wanted) {
  let at = -1;
  for (const entry of wanted) {
    at = log.indexOf(entry, at + 1);
    if (at < 0) return false;
  }
  return true;
}

/**
 * Ports the kernel handed out on 127.0.0.1, all held until every one is chosen, for a host's
 * `--loopback-ports`.
 * @param {number} [count]
 */
export async function freePorts(count = 5) {
  const servers = [];
  try {
    for (let i = 0; i < count; i++) {
      const server = net.createServer();
      await new Promise((resolve, reject) => server.once("error", reject).listen(0, "127.0.0.1", resolve));
      servers.push(server);
    }
    return servers.map((s) => /** @type {import("node:net").AddressInfo} */ (s.address()).port);
  } finally {
    await Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve))));
  }
}

export class LoopbackHost {
  constructor(child, dir, binary, args) {
    this.child = child;
    this.dir = dir;
    this.binary = binary;
    this.args = args;
    this.pid = child.pid;
    this.stdoutLines = [];
    this.stderr = "";
    this.readies = [];   // every ready line's record, in order (a restarted host adds one)
    this.exit = new Promise((resolve) => {
      child.on("exit", (code, signal) => resolve({ code, signal }));
      child.on("error", (error) => resolve({ code: null, signal: null, error: String(error) }));
    });
    this.exited = null;
    this.exit.then((e) => { this.exited = e; });
    let partial = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      partial += chunk;
      let nl;
      while ((nl = partial.indexOf("\n")) >= 0) {
        const line = partial.slice(0, nl);
        partial = partial.slice(nl + 1);
        this.stdoutLines.push(line);
        if (line.startsWith(READY)) this.readies.push(JSON.parse(line.slice(READY.length)));
      }
    });
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk) => { this.stderr += chunk; });
  }

  /** The latest ready record: {port, key, main}. */
  get ready() { return this.readies[this.readies.length - 1]; }
  get port() { return this.ready.port; }
  get origin() { return `http://127.0.0.1:${this.port}`; }
  /** The window token of the main window's address. */
  get mainToken() { return new URL(this.ready.main).searchParams.get("w"); }

  /** The address of a fixture page in a window (the main window unless a token is given). */
  fixtureUrl(name, token = this.mainToken) { return `${this.origin}/__fixture/${name}?w=${token}`; }

  /**
   * Waits for ready line number n (1-based). Gives up early when the host ends, unless it is expected to have
   * restarted into a new process that writes to the same stdout (restarted: true).
   */
  async waitReady(n = 1, { timeoutMs = 20000, restarted = false } = {}) {
    await waitFor(() => this.readies.length >= n || (!restarted && this.exited), { timeoutMs, what: `ready line ${n}` });
    if (this.readies.length < n)
      throw new Error(`the host ended (${JSON.stringify(this.exited)}) before its ready line; stderr: ${this.stderr}`);
    return this.readies[n - 1];
  }

  /** Answers the exit of the host within the bound, or throws. */
  async waitExit(timeoutMs = 15000) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`the host did not end within ${timeoutMs} ms`)), timeoutMs);
    });
    try { return await Promise.race([this.exit, timeout]); } finally { clearTimeout(timer); }
  }

  /** A control request whatever its answer: {status, body} (body as text). A text body is sent as it is. */
  controlRaw(method, what, body) {
    return request({
      port: this.port, method, path: `/__shell/control/${what}`,
      headers: { "x-ulvo-key": this.ready.key, ...(body === undefined ? {} : { "content-type": "application/json" }) },
      body: body === undefined || typeof body === "string" ? body : JSON.stringify(body),
    });
  }
  async control(method, what, body) {
    const res = await this.controlRaw(method, what, body);
    if (res.status !== 200) throw new Error(`control ${what}: HTTP ${res.status}: ${res.body}`);
    return JSON.parse(res.body);
  }
  log() { return this.control("GET", "log"); }
  windows() { return this.control("GET", "windows"); }
  async window(label) { return (await this.windows()).find((w) => w.label === label); }

  /** The invoke entries of the control log, in routing order: [{label, cmd, outcome, args?}]. */
  async invokes() { return (await this.log()).filter((e) => e !== null && typeof e === "object"); }
  /** The log's text entries (the window, tray and opener acts). */
  async acts() { return (await this.log()).filter((e) => typeof e === "string"); }
  /** A click on the tray menu's item id ("record", "stop", "quit", ...). */
  trayMenu(id) { return this.control("POST", "tray/menu", { id }); }
  /** The user closes a window: answers {prevented}. */
  userClose(label = "main") { return this.control("POST", "close", { label }); }
  userMinimize(label = "main") { return this.control("POST", "minimize", { label }); }
  /** The desktop's monitors ({x, y, w, h, scale, primary?}, physical px) and pointer ([x, y] or null) from now on. */
  setScreen(monitors, pointer) { return this.control("POST", "screen", { monitors, pointer }); }
  /**
   * The next calls of cmd take these answers in order: {resolve: v}, {reject: "text"}, {hold: true} (with
   * resolve or reject, or alone to run the real command on release).
   */
  script(cmd, answers) { return this.control("POST", "script", { cmd, answers }); }
  /**
   * The next save panel's answer: save("path", "/tmp/x") or save("uri", "smb://host/x") picks a place,
   * save("cancel") cancels, save("drop") drops the panel unanswered. Answers {answeredWaitingPanel}.
   */
  save(answer, value) { return this.control("POST", "save", value === undefined ? { answer } : { answer, value }); }
  /** Releases the oldest (or newest) held call of cmd: answers {released: 0|1}. */
  release(cmd, { newest = false } = {}) { return this.control("POST", "release", newest ? { cmd, newest } : { cmd }); }

  /** Waits (bounded) until n calls of cmd were routed, and answers them. */
  async waitInvokes(cmd, n = 1, { timeoutMs = 10000, outcome } = {}) {
    const calls = () => this.invokes().then((all) => all.filter((e) => e.cmd === cmd && (!outcome || e.outcome === outcome)));
    await waitFor(async () => (await calls()).length >= n, { timeoutMs, what: `${n} call(s) of ${cmd}${outcome ? ` ${outcome}` : ""}` });
    return calls();
  }

  /** Processes whose environment names this host's data folder: the host and whatever it restarted into. */
  async family() {
    const tag = `XDG_DATA_HOME=${this.dir}/data`;
    const pids = [];
    for (const name of await readdir("/proc")) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const env = (await readFile(`/proc/${name}/environ`)).toString("utf8").split("\0");
        if (env.includes(tag)) pids.push(Number(name));
      } catch { /* gone, or not ours to read */ }
    }
    return pids;
  }

  /** Kills the host and every process it restarted into, by PID, then removes the temporary folder. */
  async stop() {
    const pids = new Set(await this.family());
    if (!this.exited) pids.add(this.pid);
    for (const pid of pids) {
      try { process.kill(pid, "SIGKILL"); } catch { /* already gone */ }
    }
    if (!this.exited) await this.waitExit(5000).catch(() => {});
    await rm(this.dir, { recursive: true, force: true });
  }
}

/** Runs fn(host) with a host of its own, and always stops it. */
export async function withHost(fn, options) {
  const host = await startHost(options);
  try {
    return await fn(host);
  } finally {
    await host.stop();
  }
}

/**
 * Starts the host. options.args: its flags; options.binary: another copy of the binary; options.waitReady:
 * false to not wait for the ready line (a start-up that is meant to fail); options.pages: a folder of built
 * pages served in place of the built-in ones; options.fakeAudio: the paced fake sound system's settings file.
 */
export async function startHost({ args = [], binary = hostBinary(), waitReady = true, dir, pages, fakeAudio } = {}) {
  args = [...(pages ? [`--pages=${pages}`] : []), ...(fakeAudio ? [`--fake-audio=${fakeAudio}`] : []), ...args];
  dir ??= await mkdtemp(path.join(os.tmpdir(), "ulvo-host-"));
  await mkdir(`${dir}/home`, { recursive: true });
  await mkdir(`${dir}/data`, { recursive: true });
  const env = { ...process.env, HOME: `${dir}/home`, XDG_DATA_HOME: `${dir}/data` };
  const child = spawn(binary, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const host = new LoopbackHost(child, dir, binary, args);
  if (waitReady) {
    try {
      await host.waitReady(1);
    } catch (e) {
      await host.stop();
      throw e;
    }
  }
  return host;
}
