// The record pill of the rail and the tab bar: "Record" while nothing records, else the recording's state,
// clock, and its pause and stop buttons.
import { el } from "../kit/el.js";
import { clockText } from "../kit/time.js";
import { textOf } from "../strings/index.js";

/** @typedef {import("../record/live.js").LiveRecording} LiveRecording */

/** @type {Record<LiveRecording["state"], import("../strings/index.js").TextKey>} */
const STATE_WORD = {
  recording: "cardRecordingShort",
  paused: "cardPausedShort",
  stalled: "cardStalledShort",
  stopping: "stopping",
};

const HOLD_GLYPH = "❙❙";

/**
 * @param {{ toRecord: () => unknown }} navigation
 * @returns {{ node: HTMLDivElement, draw: (live: LiveRecording | null) => void }}
 */
export function createPill({ toRecord }) {
  const node = el("div", "dock idle");
  const start = el("button", "dock-start");
  start.type = "button";
  const word = el("span", "dock-word");
  const clock = el("span", "dock-clock");
  const spoken = el("span", "spoken", textOf("openRecording"));
  start.append(el("span", "rec-dot"), word, clock, spoken);
  start.addEventListener("click", () => void toRecord());

  const hold = el("button", "dock-hold");
  hold.type = "button";
  const stop = el("button", "dock-stop", textOf("stop"));
  stop.type = "button";

  /** @type {LiveRecording | null} */
  let shown = null;
  // A pause or resume in flight keeps the button disabled across redraws until it settles.
  let holding = false;

  hold.addEventListener("click", () => {
    const live = shown;
    if (!live || holding) return;
    holding = true;
    hold.disabled = true;
    Promise.resolve()
      .then(() => live.hold())
      // The recording reports its own pause failures; the pill only waits for the outcome.
      .catch(() => {})
      .finally(() => {
        holding = false;
        hold.disabled = false;
      });
  });
  stop.addEventListener("click", () => {
    const live = shown;
    if (!live) return;
    Promise.resolve()
      .then(() => live.stop())
      .catch(() => {});
  });

  /** @param {LiveRecording | null} live */
  const draw = (live) => {
    shown = live;
    if (!live) {
      node.className = "dock idle";
      word.textContent = textOf("record");
      clock.hidden = true;
      spoken.hidden = true;
      hold.remove();
      stop.remove();
      return;
    }
    const stopping = live.state === "stopping";
    node.className = "dock live";
    node.classList.toggle("beating", live.state === "recording");
    node.classList.toggle("stopping", stopping);
    node.classList.toggle("held", live.held && !stopping);
    word.textContent = textOf(STATE_WORD[live.state] ?? "cardRecordingShort");
    spoken.hidden = false;
    clock.hidden = live.state !== "recording";
    clock.textContent = live.state === "recording" ? clockText(live.writtenSec) : "";
    if (stopping) {
      hold.remove();
      stop.remove();
      return;
    }
    if (live.held) {
      hold.textContent = textOf("resumeRecording");
      hold.setAttribute("aria-label", textOf("resumeRecording"));
    } else {
      hold.textContent = HOLD_GLYPH;
      hold.setAttribute("aria-label", textOf("pauseRecording"));
    }
    hold.disabled = holding;
    node.replaceChildren(hold, start, stop);
  };

  node.append(start);
  draw(null);
  return { node, draw };
}
