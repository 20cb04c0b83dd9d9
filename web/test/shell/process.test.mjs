// The test host as a process: how it ends, how it restarts, and how its start-up seams fail. The calls are
// made over the loopback protocol from node, as a page would make them.
import assert from "node:assert/strict";
import { chmod, copyFile, mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";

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
      assert.ok(!(await host.log()).some((e) => e.startsWith("exit")));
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
