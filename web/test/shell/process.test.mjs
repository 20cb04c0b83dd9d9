// The test host as a process: how it ends, how it restarts, and how its start-up seams fail. The calls are
// made over the loopback protocol from node, as a page would make them.
import assert from "node:assert/strict";
import { chmod, copyFile, mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";

import { openEventStream, request } from "../harness/http.mjs";
import { hostBinary, missingTool, startHost, waitFor, withHost } from "../harness/loopback_host.mjs";
import { openPage } from "../harness/page_client.mjs";

const skip = missingTool(hostBinary()) ?? false;
const FDS = "ulvo-loopback fds ";

const fdLines = (host) => host.stdoutLines.filter((l) => l.startsWith(FDS)).map((l) => JSON.parse(l.slice(FDS.length)));

describe("the host process", { skip }, () => {
  test("request_quit exits 0", async () => {
    const host = await startHost();
    try {
      const page = await openPage(host, host.ready.main);
      assert.deepEqual(await page.invoke("request_quit"), { ok: true, value: null });
      assert.deepEqual(await host.waitExit(), { code: 0, signal: null });
      page.close();
    } finally {
      await host.stop();
    }
  });

  test("SIGTERM exits 0", async () => {
    const host = await startHost();
    try {
      process.kill(host.pid, "SIGTERM");
      assert.deepEqual(await host.waitExit(), { code: 0, signal: null });
    } finally {
      await host.stop();
    }
  });

  test("request_restart starts a new process with the same argv and no inherited descriptor", () =>
    withHost(async (host) => {
      const [firstFds] = fdLines(host);
      assert.ok(firstFds, "the host listed its descriptors first");
      const page = await openPage(host, host.ready.main);
      assert.deepEqual(await page.invoke("request_restart"), { ok: true, value: null });
      page.close();
      assert.deepEqual(await host.waitExit(), { code: 0, signal: null });

      // The new process writes to the same stdout: its descriptor list, then its own ready line.
      const second = await host.waitReady(2, { restarted: true });
      assert.notEqual(second.port, host.readies[0].port);
      const fds = fdLines(host);
      assert.equal(fds.length, 2);
      assert.deepEqual(fds[1].filter((fd) => fd > 2), [], `the restarted host inherited ${fds[1]}`);

      const family = await host.family();
      assert.equal(family.length, 1, `processes of this host: ${family}`);
      const [pid] = family;
      assert.notEqual(pid, host.pid);
      const argv = (await readFile(`/proc/${pid}/cmdline`, "utf8")).split("\0").filter(Boolean);
      assert.deepEqual(argv, [host.binary, "--list-fds"]);
      // It is a working host: its control endpoint answers with the new key.
      assert.ok((await host.windows()).some((w) => w.label === "main"));
    }, { args: ["--list-fds"] }));

  test("request_restart after the binary was deleted names it and keeps running", async () => {
    const dir = await mkdtemp(path.join(os.tmpdir(), "ulvo-host-"));
    await mkdir(path.join(dir, "bin"));
    const copy = path.join(dir, "bin", "ulvo-loopback");
    await copyFile(hostBinary(), copy);
    await chmod(copy, 0o755);
    const host = await startHost({ binary: copy, dir });
    try {
      await rm(copy);
      const page = await openPage(host, host.ready.main);
      assert.deepEqual(await page.invoke("request_restart"), { ok: false, value: `${copy} is no longer there` });
      assert.equal(host.exited, null);
      assert.ok(!(await host.acts()).some((e) => e.startsWith("exit")));
      // Still a working host, which can still quit.
      assert.deepEqual(await page.invoke("request_quit"), { ok: true, value: null });
      assert.deepEqual(await host.waitExit(), { code: 0, signal: null });
      page.close();
    } finally {
      await host.stop();
    }
  });

  const seams = [
    ["context-thread", /^unable to create thread with 8MiB stack/],
    ["context", /./],
    ["main-window", /Failed to setup app: /],
    ["setup", /Failed to setup app: /],
  ];
  for (const [seam, text] of seams) {
    test(`--fail=${seam} exits 101 with its text`, async () => {
      const host = await startHost({ args: [`--fail=${seam}`], waitReady: false });
      try {
        assert.deepEqual(await host.waitExit(), { code: 101, signal: null });
        await waitFor(() => host.child.stderr.readableEnded || host.child.stderr.destroyed, { what: "stderr to end" });
        assert.match(host.stderr, text);
        assert.equal(host.readies.length, 0, "no ready line after a failed start-up");
        if (seam === "context") assert.equal(host.stderr.split("\n").filter(Boolean).length, 1, host.stderr);
      } finally {
        await host.stop();
      }
    });
  }
});

describe("the loopback protocol", { skip }, () => {
  /** Loads the main window's document and answers its load secret and stream path, connecting nothing. */
  async function load(host) {
    const u = new URL(host.ready.main);
    const doc = await request({ port: host.port, path: u.pathname + u.search, headers: { "sec-fetch-dest": "document" } });
    assert.equal(doc.status, 200);
    assert.equal(doc.headers["cache-control"], "no-store");
    // The init scripts are the first element of <head>.
    assert.match(doc.body, /<head[^>]*><script>/);
    return { secret: /"secret":"([0-9a-f]{32})"/.exec(doc.body)[1], stream: /"stream":"([^"]+)"/.exec(doc.body)[1] };
  }
  const post = (host, secret, body) => request({
    port: host.port, method: "POST", path: "/__shell/invoke",
    headers: { origin: host.origin, "x-ulvo-secret": secret, "content-type": "application/json" }, body,
  });
  const call = (host, secret, n, event) =>
    post(host, secret, JSON.stringify({ call: n, cmd: "early_take", args: JSON.stringify({ event }) }));

  test("answers wait for the stream, and a reconnect gets only what it missed", () => withHost(async (host) => {
    const { secret, stream } = await load(host);
    for (const n of [1, 2, 3]) assert.equal((await call(host, secret, n, `ulvo://e${n}`)).status, 202);

    const seen = [];
    const first = openEventStream({ port: host.port, path: stream, onMessage: (m) => seen.push(m) });
    await waitFor(() => seen.length >= 3, { what: "the queued answers" });
    assert.deepEqual(seen.map((m) => JSON.parse(m.data).call), [1, 2, 3]);
    assert.deepEqual(seen.map((m) => Number(m.id)), [1, 2, 3]);
    assert.deepEqual(JSON.parse(seen[0].data), { kind: "answer", call: 1, ok: true, value: [] });
    first.close();

    assert.equal((await call(host, secret, 4, "ulvo://e4")).status, 202);
    const again = [];
    const second = openEventStream({ port: host.port, path: stream, headers: { "last-event-id": "3" },
                                     onMessage: (m) => again.push(m) });
    await waitFor(() => again.length >= 1, { what: "the missed answer" });
    assert.deepEqual(again.map((m) => [Number(m.id), JSON.parse(m.data).call]), [[4, 4]]);
    second.close();
  }));

  test("a new document load ends the old load's stream and secret", () => withHost(async (host) => {
    const old = await load(host);
    const oldStream = openEventStream({ port: host.port, path: old.stream, onMessage: () => {} });
    assert.equal(await oldStream.opened, 200);
    const fresh = await load(host);
    assert.notEqual(fresh.secret, old.secret);
    const ended = await oldStream.ended;
    assert.equal(ended.status, 200);
    const gone = await request({ port: host.port, path: old.stream });
    assert.equal(gone.status, 404);
    assert.equal((await call(host, old.secret, 1, "ulvo://x")).status, 403);
    assert.equal((await call(host, fresh.secret, 2, "ulvo://x")).status, 202);
  }));

  test("malformed calls are refused with a text, and the host lives on", () => withHost(async (host) => {
    const { secret } = await load(host);
    const cases = [
      ["not json", /^malformed call: /],
      ["[1,2]", /^malformed call: /],
      [JSON.stringify({ call: -1, cmd: "early_take", args: "{}" }), /`call`/],
      [JSON.stringify({ call: 1, cmd: 5, args: "{}" }), /`cmd`/],
      [JSON.stringify({ call: 1, cmd: "early_take", args: { event: "x" } }), /`args`/],
      ['{"call":1,"cmd":"\\ud800","args":"{}"}', /^malformed call: /],  // a lone surrogate
    ];
    for (const [body, text] of cases) {
      const res = await post(host, secret, body);
      assert.equal(res.status, 400, body);
      assert.match(res.body, text, body);
    }
    assert.equal((await post(host, "0".repeat(32), JSON.stringify({ call: 1, cmd: "x", args: "{}" }))).status, 403);
    assert.ok((await host.windows()).some((w) => w.label === "main"));
  }));
});
