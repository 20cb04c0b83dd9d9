// A signal never loses a recording: SIGTERM to the test host in the middle of one (a log-out, say) ends it with
// 0, and the plug-in's exit finishes the file first, so it decodes whole, its buffered tail included.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { hostBinary, missingTool, waitFor, withHost } from "../../web/test/harness/loopback_host.mjs";
import { openPage } from "../../web/test/harness/page_client.mjs";
import { oggPages, onPath, opusdecFloat, opusinfoProblems, preSkip } from "../../web/test/browser/support/ogg-opus.js";

const skip = missingTool(hostBinary()) ?? missingTool(onPath("opusdec") ?? "opusdec") ??
  missingTool(onPath("opusinfo") ?? "opusinfo") ?? false;

// What the page has done before the signal comes.
const cases = [
  { name: "while recording", before: [] },
  { name: "while paused", before: ["pause_capture"] },
];

describe("SIGTERM during a recording", { skip }, () => {
  for (const { name, before } of cases) {
    test(`${name}: exits 0 and the file decodes whole`, () => withHost(async (host) => {
      const page = await openPage(host, host.ready.main);
      const capture = async (command, args = {}) => {
        const answer = await page.invoke(`plugin:capture|${command}`, args);
        assert.equal(answer.ok, true, `${command}: ${JSON.stringify(answer)}`);
        return answer.value;
      };
      const meetingId = randomUUID();
      const file = (await capture("start_capture", { payload: { meetingId } })).path;
      assert.equal(file, path.join(host.dir, "data", "org.korvanex.ulvo.desktop", "recordings", `${meetingId}.ogg`));
      // Two seconds of audio, still in the writer's buffers: only the finish at exit can put them on disk.
      await waitFor(async () => (await capture("capture_status")).writtenSec >= 2, { timeoutMs: 15000, stepMs: 100,
                                                                                    what: "2 s written" });
      for (const command of before) assert.equal(await capture(command), null);
      const written = (await capture("capture_status")).writtenSec;
      page.close();

      process.kill(host.pid, "SIGTERM");
      assert.deepEqual(await host.waitExit(), { code: 0, signal: null });
      await waitFor(() => host.child.stderr.readableEnded || host.child.stderr.destroyed, { what: "stderr to end" });
      assert.ok(host.stderr.split("\n").includes(`[ulvo] the recording was finished at exit: ${file}`), host.stderr);

      // Whole pages from the first byte to the last, the last one ending the stream.
      const { pages, trailing } = oggPages(readFileSync(file));
      assert.equal(trailing, 0, "bytes after the last whole page");
      assert.ok(pages.length >= 3, `${pages.length} pages`);
      assert.equal(pages[0].flags & 2, 2, "the first page begins the stream");
      assert.equal(pages.at(-1).flags & 4, 4, "the last page ends the stream");
      const samples = Number(pages.at(-1).granule) - preSkip(pages[0]);

      const decoded = opusdecFloat(file, path.join(host.dir, "decoded.raw"));
      assert.equal(decoded.status, 0, decoded.output);
      assert.equal(decoded.frames, samples);
      // Everything the last poll counted as written reached the file.
      assert.ok(decoded.frames >= Math.round(written * 48000), `${decoded.frames} frames, ${written} s written`);
      assert.deepEqual(opusinfoProblems(file), []);
    }));
  }
});
