// The Transcript tab with the meeting's audio: a transport and a scrub bar over turns of speakers whose
// chips, words and paragraphs play from their moment; the word being heard is lit and followed by scrolling.
import { platform, recordingsApi } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { el } from "../kit/el.js";
import { skipGlyph } from "../kit/glyphs.js";
import { clockText } from "../kit/time.js";
import { plainTurns, stampChip } from "../meeting/render.js";
import { fill, textOf } from "../strings/index.js";
import { namesOf, speakerName } from "./names.js";
import { whoPick } from "./who-pick.js";
import { wordAt, wordIndex } from "./words.js";

/**
 * @typedef {import("../meeting/transcript-seam.js").PlayerOptions} PlayerOptions
 * @typedef {import("../meeting/transcript-seam.js").SpeakerEntry} SpeakerEntry
 * @typedef {import("./words.js").WordEntry} WordEntry
 * @typedef {import("../meeting/transcript-seam.js").TranscriptPlayer & { playing: () => boolean }} Player
 * @typedef {{ makeAudio?: () => HTMLAudioElement }} PlayerParts
 */

const SKIP_SECONDS = 15;
/** How many audio addresses keep their "already reported" mark; the oldest is forgotten first. */
const REPORTED_KEPT = 50;

/** Addresses whose playback trouble was reported already, page-wide, oldest first. */
/** @type {Set<string>} */
const reported = new Set();

/**
 * One report per audio address. The address stays out of the report: it may carry a signature.
 * @param {string} address @param {string} text
 */
function reportOnce(address, text) {
  if (reported.has(address)) return;
  reported.add(address);
  if (reported.size > REPORTED_KEPT) {
    const oldest = reported.values().next().value;
    if (oldest !== undefined) reported.delete(oldest);
  }
  reportError("playback", text);
}

/** @param {unknown} value @returns {number} the value when it is a number above 0, else 0 */
function positive(value) {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** @param {unknown} value @returns {value is number} */
function isTime(value) {
  return typeof value === "number" && Number.isFinite(value) && value >= 0;
}

/** @param {unknown} words @returns {{ t: string, s: number | null }[]} */
function wordsOf(words) {
  if (!Array.isArray(words)) return [];
  return words.map((word) => {
    const t = word && typeof word === "object" && typeof word.t === "string" ? word.t : "";
    const s = word && typeof word === "object" && isTime(word.s) ? word.s : null;
    return { t, s };
  });
}

/**
 * @param {any} meeting the meeting as the screen shows it; `audioUrl` is what plays
 * @param {PlayerOptions} options
 * @param {PlayerParts} [parts] `makeAudio` gives the element that plays (tests hand in their own)
 * @returns {Player}
 */
export function transcriptPlayer(meeting, { startAt, onDrawn, speakers, onNames, canEdit }, { makeAudio } = {}) {
  const audio = makeAudio ? makeAudio() : document.createElement("audio");
  const address = typeof meeting?.audioUrl === "string" ? meeting.audioUrl : "";
  const transcript = typeof meeting?.transcript === "string" ? meeting.transcript : "";
  const meetingLength = () => positive(meeting?.durationSec);
  const invitees = Array.isArray(meeting?.invitees) ? meeting.invitees.filter((/** @type {unknown} */ n) => typeof n === "string") : [];

  let stopped = false;
  let following = true;
  let held = false;
  let max = 0;
  /** @type {WordEntry[]} */
  let index = [];
  /** @type {WordEntry | null} */
  let current = null;
  /** @type {HTMLElement | null} */
  let litTurn = null;
  /** @type {HTMLElement[]} */
  let turnAt = [];
  /** @type {HTMLElement[][]} */
  let spansAt = [];
  /** @type {{ button: HTMLButtonElement, label: string, editable: boolean }[]} */
  let whoButtons = [];
  let plain = false;
  /** @type {Map<string, string>} */
  let names = namesOf(speakers.showing() ?? meeting?.speakers);

  const node = el("div", "player");
  const bar = el("div", "play-bar");
  bar.setAttribute("data-chrome", "");
  const transport = el("div", "transport");
  transport.setAttribute("data-chrome", "");

  /** @param {string} classes @param {string} label @returns {HTMLButtonElement} */
  const transportButton = (classes, label) => {
    const button = el("button", classes);
    button.type = "button";
    button.setAttribute("aria-label", label);
    button.title = label;
    button.setAttribute("data-chrome", "");
    return button;
  };
  const back = transportButton("tbtn", fill(textOf("skipBack"), "{n}", String(SKIP_SECONDS)));
  back.append(skipGlyph("back", SKIP_SECONDS));
  const playButton = transportButton("tbtn play-btn", textOf("play"));
  const forward = transportButton("tbtn", fill(textOf("skipForward"), "{n}", String(SKIP_SECONDS)));
  forward.append(skipGlyph("forward", SKIP_SECONDS));
  transport.append(back, playButton, forward);

  const axis = el("div", "axis");
  axis.setAttribute("data-chrome", "");
  const scrub = el("input", "scrub");
  scrub.type = "range";
  scrub.min = "0";
  scrub.max = "0";
  scrub.step = "0.1";
  scrub.value = "0";
  scrub.setAttribute("aria-label", textOf("position"));
  scrub.setAttribute("data-chrome", "");
  const ends = el("div", "axis-ends");
  ends.setAttribute("data-chrome", "");
  const nowText = el("span", "axis-now", clockText(0));
  const totalText = el("span", "axis-total", clockText(meetingLength()));
  ends.append(nowText, totalText);
  axis.append(scrub, ends);
  bar.append(transport, axis);

  const turns = el("div", "turns");
  const loadingLine = el("p", "muted", textOf("loadingTranscript"));
  loadingLine.setAttribute("data-chrome", "");
  turns.append(loadingLine);

  const failedLine = el("p", "bad play-err", textOf("audioFailed"));
  failedLine.setAttribute("role", "alert");
  failedLine.setAttribute("data-chrome", "");
  failedLine.hidden = true;

  if (audio instanceof Node) node.append(audio);
  node.append(bar, turns, failedLine);

  const totalSeconds = () => (max > 0 ? max : meetingLength());

  /** @param {number} seconds */
  const setMax = (seconds) => {
    max = seconds;
    scrub.max = String(seconds);
  };

  /** @param {boolean} playing */
  const showPlaying = (playing) => {
    const label = textOf(playing ? "pause" : "play");
    playButton.textContent = playing ? "❚❚" : "▶";
    playButton.setAttribute("aria-label", label);
    playButton.title = label;
  };

  /** @param {WordEntry | null} entry */
  const light = (entry) => {
    if (entry === current) return;
    if (current) spansAt[current.seg]?.[current.word]?.classList.remove("on");
    current = entry;
    if (entry) spansAt[entry.seg]?.[entry.word]?.classList.add("on");
    const turn = entry ? (turnAt[entry.seg] ?? null) : null;
    if (turn === litTurn) return;
    litTurn?.classList.remove("on");
    litTurn = turn;
    if (!turn) return;
    turn.classList.add("on");
    if (following) turn.scrollIntoView?.({ block: "center", behavior: "smooth" });
  };

  /** @param {number} seconds */
  const drawPosition = (seconds) => {
    const at = Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
    if (!held) scrub.value = String(at);
    scrub.setAttribute("aria-valuetext", clockText(at));
    nowText.textContent = clockText(at);
    totalText.textContent = clockText(totalSeconds());
    if (index.length === 0) return;
    light(wordAt(index, at));
  };

  const showFailed = () => {
    failedLine.hidden = false;
  };

  /** @param {number} seconds @param {boolean} [play] @returns {boolean} whether the playback moved */
  const seek = (seconds, play = true) => {
    if (stopped) return false;
    const target = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
    try {
      audio.currentTime = target;
    } catch {
      return false;
    }
    following = true;
    if (play && audio.paused) {
      // A refusal here is the element's business; the play button is where the user hears about it.
      try {
        Promise.resolve(audio.play()).catch(() => {});
      } catch {
        // Refused at once.
      }
    }
    drawPosition(target);
    return true;
  };

  /** @param {unknown} failure */
  const playRefused = (failure) => {
    if (stopped) return;
    const code = audio.error?.code;
    const name = failure && typeof failure === "object" && typeof (/** @type {any} */ (failure).name) === "string" ? /** @type {any} */ (failure).name : "";
    reportOnce(address, code ? "media error " + code : "play refused" + (name ? " " + name : ""));
    showFailed();
  };

  playButton.addEventListener("click", () => {
    if (stopped) return;
    if (!audio.paused) {
      audio.pause();
      return;
    }
    recordEvent("playback_started", { at: Math.round(audio.currentTime || 0) });
    try {
      Promise.resolve(audio.play()).catch(playRefused);
    } catch (failure) {
      playRefused(failure);
    }
  });

  /** @param {number} by */
  const skip = (by) => {
    if (stopped) return;
    const from = Number.isFinite(audio.currentTime) ? audio.currentTime : 0;
    recordEvent("playback_skipped", { by, at: Math.round(Math.max(0, from + by)) });
    seek(from + by, false);
  };
  back.addEventListener("click", () => skip(-SKIP_SECONDS));
  forward.addEventListener("click", () => skip(SKIP_SECONDS));

  scrub.addEventListener("input", () => {
    if (stopped) return;
    held = true;
    drawPosition(Number(scrub.value));
  });
  scrub.addEventListener("change", () => {
    if (stopped) return;
    held = false;
    seek(Number(scrub.value), false);
  });

  turns.addEventListener("click", (event) => {
    if (stopped) return;
    const target = /** @type {Element | null} */ (event.target);
    if (!target || typeof target.closest !== "function") return;
    const word = /** @type {HTMLElement | null} */ (target.closest(".w"));
    if (word && turns.contains(word) && word.parentElement?.classList.contains("seek")) {
      const at = Number(word.dataset.at);
      recordEvent("playback_word_seeked", { at: Math.round(at) });
      seek(at, true);
      return;
    }
    const turn = /** @type {HTMLElement} */ (target);
    if (turn.parentElement === turns && turn.classList.contains("seek")) seek(Number(turn.dataset.at), true);
  });

  /** @type {[string, EventListener][]} */
  const audioListeners = [];
  /** @param {string} type @param {() => void} fn */
  const listen = (type, fn) => {
    const guarded = () => {
      if (!stopped) fn();
    };
    audio.addEventListener(type, guarded);
    audioListeners.push([type, guarded]);
  };
  const onLength = () => {
    const length = audio.duration;
    setMax(Number.isFinite(length) && length > 0 ? length : meetingLength());
    drawPosition(audio.currentTime);
  };
  listen("play", () => showPlaying(true));
  listen("pause", () => showPlaying(false));
  listen("timeupdate", () => {
    if (!held) drawPosition(audio.currentTime);
  });
  listen("durationchange", onLength);
  listen("loadedmetadata", onLength);
  listen("error", () => {
    reportOnce(address, "media error " + (audio.error?.code ?? 0));
    showFailed();
  });

  const stopFollowing = () => {
    following = false;
  };
  window.addEventListener("wheel", stopFollowing, { passive: true });
  window.addEventListener("touchmove", stopFollowing, { passive: true });

  /** @param {HTMLButtonElement} button @param {string} label */
  const openPick = (button, label) => {
    whoPick({
      host: button,
      meetingId: String(meeting?.id ?? ""),
      label,
      names: Object.fromEntries(namesOf(speakers.showing() ?? meeting?.speakers)),
      field: speakers,
      where: "transcript",
      invitees,
      apply: (/** @type {Record<string, string>} */ _names, /** @type {SpeakerEntry[]} */ list) => onNames(list),
      onClosed: () => {},
    });
  };

  /**
   * The shown name; a voice the user may name also says what pressing does. The label starts with the text
   * the button shows, so speech control and screen readers find it by what is on the screen.
   * @param {HTMLButtonElement} button @param {string} label @param {boolean} editable
   */
  const nameWho = (button, label, editable) => {
    const shown = speakerName(label, names);
    button.textContent = shown;
    if (editable) button.setAttribute("aria-label", shown + " — " + textOf("nameSpeaker"));
  };

  /** @param {string} label @returns {HTMLButtonElement} */
  const whoButton = (label) => {
    const button = el("button", "who");
    button.type = "button";
    button.setAttribute("data-chrome", "");
    const editable = label !== "" && canEdit;
    nameWho(button, label, editable);
    if (label !== "") {
      if (canEdit) {
        button.title = textOf("nameSpeaker");
        button.addEventListener("click", (event) => {
          // The turn around it would seek and play.
          event.stopPropagation();
          if (!stopped) openPick(button, label);
        });
      } else {
        button.disabled = true;
      }
    }
    whoButtons.push({ button, label, editable });
    return button;
  };

  const drawPlain = () => {
    plain = true;
    if (transcript.trim() !== "") {
      turns.replaceChildren(plainTurns(transcript, names));
    } else {
      const none = el("p", "muted", textOf("noText"));
      none.setAttribute("data-chrome", "");
      turns.replaceChildren(none);
    }
  };

  /** @param {any[]} segments */
  const drawTurns = (segments) => {
    plain = false;
    whoButtons = [];
    turnAt = [];
    spansAt = [];
    current = null;
    litTurn = null;
    /** @type {{ i: number, words: { s: number }[] }[]} */
    const timed = [];
    /** @type {string | null} */
    let previous = null;
    const fragment = document.createDocumentFragment();
    segments.forEach((segment, place) => {
      const words = wordsOf(segment.words);
      const firstTimed = words.find((w) => w.s !== null)?.s;
      const start = isTime(segment.start) ? segment.start : (firstTimed ?? 0);
      const label = typeof segment.speaker === "string" ? segment.speaker : "";
      const turn = el("p", "turn seek");
      turn.dataset.at = String(start);
      if (previous === null || label !== previous) turn.append(whoButton(label));
      previous = label;
      turn.append(stampChip(clockText(start), (seconds) => seek(seconds, true), start));
      /** @type {HTMLElement[]} */
      const spans = [];
      for (const word of words) {
        const span = el("span", "w", word.t);
        span.dataset.at = String(word.s ?? start);
        spans.push(span);
        turn.append(span, document.createTextNode(" "));
      }
      turnAt[place] = turn;
      spansAt[place] = spans;
      // Words are looked up by their segment's place in the answer, so a gap or a repeat in the service's
      // numbering cannot light a word of another turn.
      timed.push({ i: place, words: words.map((w) => ({ s: w.s ?? Number.NaN })) });
      fragment.append(turn);
    });
    index = wordIndex(timed);
    turns.replaceChildren(fragment);
  };

  /** @param {any} answer */
  const onSegments = (answer) => {
    const list = answer && typeof answer === "object" && Array.isArray(answer.speakers) ? answer.speakers : null;
    if (list && speakers.serverSaid(list, stamp)) onNames(list);
    if (stopped) return;
    names = namesOf(speakers.showing() ?? meeting?.speakers);
    const segments = answer && typeof answer === "object" && Array.isArray(answer.segments) ? answer.segments.filter((/** @type {unknown} */ s) => s && typeof s === "object") : [];
    if (segments.length === 0) {
      drawPlain();
    } else {
      drawTurns(segments);
      const length = audio.duration;
      if (!(Number.isFinite(length) && length > 0)) {
        const told = positive(answer.durationSec) || meetingLength();
        if (told > 0) setMax(told);
      }
      drawPosition(audio.currentTime);
    }
    if (isTime(startAt)) seek(startAt, true);
    onDrawn?.();
  };

  audio.preload = "metadata";
  if (address !== "") audio.src = address;
  showPlaying(!audio.paused);
  try {
    Promise.resolve(platform().preparePlayback?.()).catch(() => {});
  } catch {
    // A platform without the call plays as it is.
  }

  const stamp = speakers.at();
  recordingsApi()
    .segmentsOf(String(meeting?.id ?? ""))
    .then(
      (answer) => {
        if (!stopped) onSegments(answer);
      },
      () => {
        if (stopped) return;
        drawPlain();
        if (isTime(startAt)) seek(startAt, true);
        onDrawn?.();
      },
    );

  return {
    node,
    seek,
    setNames(list) {
      if (stopped) return;
      names = namesOf(list);
      for (const { button, label, editable } of whoButtons) nameWho(button, label, editable);
      if (plain) {
        drawPlain();
        onDrawn?.();
      }
    },
    playing: () => !stopped && !audio.paused,
    stop() {
      if (stopped) return;
      stopped = true;
      for (const [type, fn] of audioListeners.splice(0)) audio.removeEventListener(type, fn);
      window.removeEventListener("wheel", stopFollowing);
      window.removeEventListener("touchmove", stopFollowing);
      try {
        audio.pause();
        audio.removeAttribute("src");
        audio.load();
      } catch {
        // An element that will not reset is dropped with the player all the same.
      }
    },
  };
}
