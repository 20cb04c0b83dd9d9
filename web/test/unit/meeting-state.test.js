import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { failureBox, stateBox } from "../../src/meeting/state.js";
import { initLanguage } from "../../src/strings/index.js";
import { installDom } from "../fakes/dom.js";
import { MemoryStorage } from "../fakes/storage.js";

/** @type {ReturnType<typeof installDom>} */
let dom;
before(() => {
  dom = installDom();
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});
after(async () => {
  await dom.close();
});

const settle = () => new Promise((resolve) => setImmediate(resolve));
const noRetry = async () => {};

/** @param {Element} box */
function read(box) {
  const lines = [...box.querySelectorAll("p")].map((p) => p.textContent);
  return { title: lines[0] ?? null, hint: lines[1] ?? null, retry: box.querySelector("button") !== null };
}

describe("failureBox", () => {
  const SUMMARY = "The summary was not written";
  const SUMMARY_HINT = "The text of the meeting is ready, on the Transcript tab.";
  /**
   * @type {{ kind?: string, transcript: string, retryable?: boolean, split: boolean, own: boolean,
   *          title: string, hint: string | null, retry: boolean }[]}
   */
  const cases = [
    { kind: "vendor_timeout", transcript: "Hi", split: false, own: true, title: SUMMARY, hint: SUMMARY_HINT, retry: true },
    { kind: "vendor_timeout", transcript: "Hi", split: true, own: true, title: SUMMARY, hint: null, retry: true },
    {
      kind: "vendor_timeout",
      transcript: "Hi",
      retryable: false,
      split: false,
      own: true,
      title: "Transcription did not finish in time",
      hint: "It took too long this time. You can try again.",
      retry: false,
    },
    { kind: "summary", transcript: "Hi", retryable: false, split: false, own: true, title: SUMMARY, hint: SUMMARY_HINT, retry: false },
    {
      kind: "summary",
      transcript: "  \n ",
      split: false,
      own: true,
      title: "Something went wrong while processing this",
      hint: "Our side failed, not yours. You can try again.",
      retry: true,
    },
    {
      kind: "internal",
      transcript: "",
      split: true,
      own: true,
      title: "Something went wrong while processing this",
      hint: "Our side failed, not yours. You can try again.",
      retry: true,
    },
    {
      kind: "no_audio",
      transcript: "",
      split: false,
      own: false,
      title: "The audio for this meeting is missing",
      hint: "It never reached us, so there is nothing to transcribe. You can delete the meeting.",
      retry: false,
    },
    {
      kind: "cut_off",
      transcript: "",
      retryable: true,
      split: false,
      own: true,
      title: "The recording was cut off before it was saved",
      hint: "The file is incomplete and cannot be transcribed. You can delete the meeting.",
      retry: true,
    },
    {
      kind: "bad_format",
      transcript: "",
      retryable: false,
      split: false,
      own: true,
      title: "Ulvo cannot read this file",
      hint: "That format is not supported. If you still have the file, upload it again as m4a, mp3 or wav.",
      retry: false,
    },
    { kind: "melted", transcript: "", split: false, own: true, title: "This meeting could not be transcribed.", hint: null, retry: true },
    { transcript: "", split: false, own: true, title: "This meeting could not be transcribed.", hint: null, retry: true },
  ];
  for (const { kind, transcript, retryable, split, own, title, hint, retry } of cases) {
    const name = [kind ?? "no kind", transcript.trim() ? "with text" : "no text", "retryable " + retryable, split ? "split" : "tabbed", own ? "own" : "theirs"];
    it(name.join(", "), () => {
      const meeting = { id: "m", status: "failed", failureKind: kind, transcript, retryable };
      const box = failureBox(meeting, { split, own, onRetry: noRetry });
      assert.deepEqual(read(box), { title, hint, retry });
      // The state box gives the same box for a failed meeting.
      assert.deepEqual(read(stateBox(meeting, { local: null, progress: null, split, own, onRetry: noRetry })), { title, hint, retry });
    });
  }

  it("Retry stays disabled until the meeting has loaded again, and a failure does not keep it so", async () => {
    /** @type {{ resolve: () => void, reject: (e: unknown) => void }[]} */
    const runs = [];
    const onRetry = () =>
      new Promise((resolve, reject) => {
        runs.push({ resolve: () => resolve(undefined), reject });
      });
    const box = failureBox({ status: "failed", failureKind: "internal" }, { split: false, own: true, onRetry });
    const retry = /** @type {HTMLButtonElement} */ (box.querySelector("button.btn"));
    assert.equal(retry.textContent, "Retry");
    retry.click();
    await settle();
    retry.click();
    await settle();
    assert.equal(runs.length, 1);
    assert.equal(retry.disabled, true);
    runs[0].reject(new Error("offline"));
    await settle();
    assert.equal(retry.disabled, false);
  });
});

describe("stateBox", () => {
  /** @param {Element} box */
  const marked = (box) => [box, ...box.querySelectorAll("*")].every((n) => n.hasAttribute("data-chrome"));
  const cases = [
    { name: "no audio here", local: "noaudio", meeting: { status: "recording" }, lines: ["The audio is not on this device", "The recording’s file is not here, so there is nothing to upload. You can delete the meeting."] },
    { name: "refused", local: "refused", meeting: { status: "created" }, lines: ["The recording was not accepted", "Update Ulvo and sign in again. The recording is still on this device."] },
    { name: "waiting, nothing sent", local: "waiting", meeting: { status: "created" }, lines: ["Waiting for a connection…"], spinner: true },
    { name: "uploading with progress", local: "uploading", progress: { sent: 1_048_577, total: 3_145_728 }, meeting: { status: "created" }, lines: ["Uploading…"], reach: "1 of 3 MB" },
    { name: "the audio reached the service", local: "waiting", meeting: { status: "transcribing", audioBytes: 12 }, lines: ["Transcribing…"], spinner: true },
    { name: "lost", local: null, meeting: { status: "failed", lost: true, failureKind: "no_audio" }, lines: ["This meeting was not recorded", "Recording stopped before anything reached us. There is nothing to transcribe — you can delete the meeting."] },
    { name: "summarising", local: null, meeting: { status: "summarising" }, lines: ["Summarising…"], spinner: true },
    { name: "an unknown status as it comes", local: null, meeting: { status: "thinking" }, lines: ["thinking…"], spinner: true },
  ];
  for (const { name, local, meeting, progress, lines, spinner, reach } of cases) {
    it(name, () => {
      const box = stateBox(
        { id: "m-1", ...meeting },
        { local: /** @type {any} */ (local), progress: progress ?? null, split: false, own: true, onRetry: noRetry },
      );
      assert.deepEqual([...box.querySelectorAll("p")].map((p) => p.textContent), lines);
      assert.equal(box.querySelector(".spinner") !== null, spinner === true);
      assert.equal(box.querySelector(".reach-pct")?.textContent ?? null, reach ?? null);
      assert.ok(marked(box), "every element is chrome");
    });
  }
});
