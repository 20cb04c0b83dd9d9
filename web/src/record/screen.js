// The Record screen: it creates the meeting on the service and starts the capture at once, shows the running
// time, the level and the channel and device notes, keeps the typed notes with their times, guesses which
// calendar meeting is being recorded, pauses and resumes, and at the end hands the recording to the upload
// queue, or throws it away. It also takes over a capture that outlived a reload of the page.
import { backButton } from "../app/back.js";
import { errorText } from "../platform/bridge.js";
import { confirmSheet } from "../kit/sheet.js";
import { clockText, dayAndTime } from "../kit/time.js";
import { el } from "../kit/el.js";
import { isBlank } from "../shared/text.js";
import { textOf } from "../strings/index.js";
import { createDock } from "./dock.js";
import { createInviteChoice } from "./invite-choice.js";
import {
  START_CANCELLED_OPENED,
  callTitle,
  deniedDetail,
  isStartCancellation,
  mayDeleteMeeting,
  mayDiscard,
  mergeNoteLines,
  startRefusal,
  stopRow,
} from "./logic.js";
import {
  captureLoss,
  captureNote,
  captureNoteText,
  createMeter,
  fellBackNote,
  meterLevel,
  pauseTransition,
  stallKey,
  stopSummary,
} from "./reading.js";
import { finiteNumber } from "./values.js";

/**
 * @typedef {import("./attach.js").AttachInfo} AttachInfo
 * @typedef {import("./live.js").LiveRecording} LiveRecording
 * @typedef {import("./invite.js").InviteChoice} InviteChoice
 * @typedef {import("./logic.js").NoteLine} NoteLine
 * @typedef {import("../platform/capture-record.js").CaptureRecord} CaptureRecord
 * @typedef {import("../kit/scheduler.js").Scheduler} Scheduler
 * @typedef {import("../app/stand-ins.js").Screen} Screen
 * @typedef {(kind: string, failure: unknown, properties?: Record<string, unknown>) => unknown} Report
 * @typedef {(name: string, properties?: Record<string, unknown>) => unknown} RecordEvent
 */

/**
 * What the screen uses besides its four arguments. main.js passes the page's own; tests pass fakes.
 * @typedef {{
 *   hostRecordDevices: ((say: (text: string, bad?: boolean) => void) =>
 *                        { node: HTMLElement, using: (devices: unknown) => void, stop: () => void }) | null,
 *   callApp: () => string | null | undefined,
 *   discard: (record: CaptureRecord) => Promise<unknown>,
 *   queue: {
 *     enqueueUpload: (id: string, record: CaptureRecord, notes: { text: string, timeline: NoteLine[], draftKey: string },
 *                     keepPrivate: boolean) => unknown,
 *     removeFromQueue: (id: string) => Promise<unknown>,
 *     deleteRecording: (id: string) => Promise<unknown>,
 *     rememberDone: (record: CaptureRecord) => unknown,
 *     currentRecordingId: (id: string) => string | null | undefined,
 *     saveDraft: (id: string, text: string, lines: NoteLine[]) => unknown,
 *     readDraft: (id: string) => { text: string, timeline: unknown[] } | null,
 *     dropDrafts: (...ids: (string | null | undefined)[]) => unknown,
 *   },
 *   live: { startLive: (id: string) => unknown, stopLive: () => unknown, abandonLive: (id: string) => Promise<unknown> },
 *   recordings: {
 *     createRecording: (startedAt: string, notes: string, extra: null, id: string, startedAtSource: null,
 *                       autoTitle: string | null, keepPrivate: boolean) => Promise<any>,
 *     markRecording: (id: string) => Promise<unknown>,
 *     patchRecording: (id: string, body: Record<string, unknown>) => Promise<unknown>,
 *   },
 *   newUuid: () => string,
 *   publishLive: (live: LiveRecording | null) => void,
 *   upcoming: {
 *     readUpcoming: () => Promise<{ events?: unknown[] }>,
 *     takeUpcomingChoice: () => InviteChoice | null,
 *     noteRecordedEvent: (recordingId: string, key: string) => unknown,
 *     forgetRecordedEvent: (recordingId: string) => unknown,
 *   },
 *   nextPrivate: { take: () => boolean, giveBack: () => void },
 *   settleOffersAtStart: () => unknown,
 *   report: Report,
 *   record: RecordEvent,
 *   scheduler: Scheduler,
 * }} RecordCollab
 */

/**
 * @typedef {{ toList: () => unknown, toRecord: () => unknown, toDetail: (id: string) => unknown }} Navigation
 * @typedef {{ start: (id: string, texts?: unknown) => Promise<unknown>, status: () => Promise<any>,
 *             pause: () => Promise<unknown>, resume: () => Promise<unknown>, stop: () => Promise<CaptureRecord> }} Recorder
 * @typedef {{ showing: (node: Node) => boolean, ended: () => void, reopen: () => void }} RecordHost
 */

/** The status is asked again this long after each answer or failure. */
export const POLL_MS = 250;
/** Typed notes go to the service this long after the last keystroke. */
export const NOTES_SAVE_MS = 1500;
/** Written audio from which the stop button keeps the recording instead of cancelling it. */
export const LONG_ENOUGH_SEC = 10;

/** @param {unknown} answer @returns {string | null} */
function idOf(answer) {
  const id = /** @type {{ id?: unknown } | null} */ (answer)?.id;
  return typeof id === "string" && id !== "" ? id : null;
}

/** @param {RecordCollab} collab */
export function createRecordScreen(collab) {
  const { queue, live, recordings, upcoming, report, record, scheduler } = collab;

  /**
   * @param {Navigation} navigation @param {Recorder} recorder @param {RecordHost} host @param {AttachInfo} [attach]
   * @returns {Screen}
   */
  return function recordScreen(navigation, recorder, host, attach) {
    const attaching = attach !== undefined && attach !== null;
    const madeAt = scheduler.now();
    const s = {
      minted: attaching && attach.meetingId ? attach.meetingId : collab.newUuid(),
      /** @type {string | null} */
      confirmed: null,
      createFailed: false,
      attached: attaching,
      startedAt: new Date(attaching ? attach.startedAt : madeAt).toISOString(),
      started: false,
      captureStarted: false,
      startFailed: false,
      stopping: false,
      stopFailed: false,
      discarded: false,
      paused: false,
      stalled: false,
      recovering: true,
      pauses: 0,
      elapsedSec: 0,
      writtenSec: attaching ? attach.writtenSec : 0,
      longEnough: attaching ? attach.writtenSec >= LONG_ENOUGH_SEC || attach.pendingStop : false,
      notes: "",
      /** @type {NoteLine[]} */
      noteLines: [],
      /** @type {string | null} */
      queuedId: null,
      /** @type {"button" | "pill" | "lock_screen" | null} */
      stoppedBy: null,
      offscreen: { count: 0, sec: 0, since: /** @type {number | null} */ (null) },
    };
    let keepPrivate = false;
    let ended = false;
    let pausing = false;
    let faint = false;
    const meter = createMeter();
    /** @type {unknown} */
    let pollTimer = null;
    let polling = false;
    /** @type {unknown} */
    let notesTimer = null;
    let sheetOpen = false;
    /** @type {string | null} */
    let openAfterSheet = null;
    let queuedRemoved = false;

    // --- layout --------------------------------------------------------------------------------------
    const node = el("section", "screen record");
    node.dataset.screen = "record";
    const bar = el("div", "bar");
    bar.append(backButton(undefined));
    const when = el("p", "record-when", dayAndTime(s.startedAt, madeAt));
    const invite = createInviteChoice({
      recording: s,
      whenCreated: () => creation,
      ended: () => ended,
      changed: () => publish(),
      upcoming,
      patchRecording: (id, body) => recordings.patchRecording(id, body),
      record,
      report,
    });
    const channelNote = el("p", "record-note");
    channelNote.hidden = true;
    const deviceNote = el("p", "record-device");
    deviceNote.hidden = true;
    const notesArea = el("textarea", "notes");
    notesArea.setAttribute("placeholder", textOf("notesPlaceholder"));
    notesArea.setAttribute("aria-label", textOf("notes"));
    const dock = createDock({
      onHold: () => void togglePause("button"),
      onStop: () => void pressStop(),
      onDiscard: () => openDiscard(),
    });
    const devices = makeDevices();
    node.append(bar, when, invite.node, channelNote, deviceNote);
    if (devices) node.append(devices.node);
    node.append(notesArea, dock.node);
    if (attaching) dock.clock(clockText(s.writtenSec));
    if (s.longEnough) dock.stopWord("stop");

    function makeDevices() {
      try {
        return collab.hostRecordDevices?.((text, bad) => dock.say(text, bad === true)) ?? null;
      } catch (failure) {
        report("record_device", failure);
        return null;
      }
    }

    // --- publication ---------------------------------------------------------------------------------
    /** @returns {LiveRecording["state"]} */
    const liveState = () => (s.stopping ? "stopping" : s.paused ? "paused" : s.stalled ? "stalled" : "recording");
    const publish = () => {
      if (ended) return;
      collab.publishLive({
        writtenSec: Math.max(0, Math.floor(s.writtenSec)),
        state: liveState(),
        meetingId: s.minted,
        eventKey: invite.key(),
        held: s.paused,
        hold: () => togglePause("pill"),
        stop: () => {
          s.stoppedBy = "pill";
          // Before the capture has started there is nothing to keep: the stop waits for the start and then
          // throws away whatever it opened, as Cancel does, rather than failing on a capture that never ran.
          return s.started ? runStop() : throwAway("too_short");
        },
      });
    };

    /** Ends the screen: nothing is published any more, the timers stop and the router forgets it. */
    const end = () => {
      if (ended) return;
      collab.publishLive(null);
      ended = true;
      stopTimers();
      devices?.stop();
      invite.stop();
      host.ended();
    };

    const stopTimers = () => {
      polling = false;
      if (pollTimer !== null) scheduler.clearTimeout(pollTimer);
      pollTimer = null;
      if (notesTimer !== null) scheduler.clearTimeout(notesTimer);
      notesTimer = null;
    };

    // --- the meeting on the service ------------------------------------------------------------------
    if (!attaching) keepPrivate = collab.nextPrivate.take();
    publish();

    /**
     * The id the service knows the meeting under once the creation settled; null when it failed. A screen
     * attached to a known meeting creates nothing: that meeting's id is the answer.
     * @type {Promise<string | null>}
     */
    const creation = attaching && attach.meetingId ? Promise.resolve(s.minted) : createMeeting();
    let creationSettled = false;
    void creation.then(() => {
      creationSettled = true;
    });

    /** @returns {Promise<string | null>} */
    function createMeeting() {
      let autoTitle = null;
      try {
        autoTitle = callTitle(collab.callApp() ?? "");
      } catch (failure) {
        report("call_name", failure);
      }
      /** @type {Promise<any>} */
      let sent;
      try {
        sent = Promise.resolve(recordings.createRecording(s.startedAt, "", null, s.minted, null, autoTitle, keepPrivate));
      } catch (failure) {
        sent = Promise.reject(failure);
      }
      return sent.then(
        (answer) => {
          s.confirmed = idOf(answer) ?? s.minted;
          return s.confirmed;
        },
        (failure) => {
          s.createFailed = true;
          if (!s.discarded) {
            report("meeting_create", failure);
            record("meeting_create_failed");
          }
          return null;
        },
      );
    }

    /**
     * Deletes the meeting on the service: the given id now, and the creation's id once it answers, since a
     * creation still on its way would otherwise make the meeting again after the delete.
     * @param {string} id
     */
    const deleteOnService = (id) => {
      const settledBefore = creationSettled;
      /** @param {string} which */
      const remove = (which) =>
        queue.deleteRecording(which).catch((failure) => report("meeting_delete", failure, { recording_id: which }));
      void remove(id);
      void creation.then((created) => {
        if (created !== null && (created !== id || !settledBefore)) void remove(created);
      });
    };

    const markRunning = () => {
      void creation.then((created) =>
        recordings.markRecording(created ?? s.minted).catch((failure) => {
          if (!s.discarded) report("meeting_mark", failure);
        }),
      );
    };

    const beginLive = () => {
      try {
        live.startLive(s.minted);
      } catch (failure) {
        report("live_upload_start", failure);
      }
    };

    // --- notes ---------------------------------------------------------------------------------------
    /** @param {string} id the id the service knows the meeting under */
    const sendNotes = (id) =>
      recordings.patchRecording(id, { notes: s.notes, notesTimeline: s.noteLines }).then(() => {
        record("recording_notes_saved", { chars: s.notes.length, lines: s.noteLines.length });
      });

    const saveNotesLater = () => {
      if (notesTimer !== null) scheduler.clearTimeout(notesTimer);
      notesTimer = scheduler.setTimeout(() => {
        notesTimer = null;
        void creation.then((id) => {
          if (id === null || s.createFailed) return;
          // A failure here changes nothing: the draft stays, and the stop sends the notes again.
          sendNotes(id).catch(() => {});
        });
      }, NOTES_SAVE_MS);
    };

    notesArea.addEventListener("input", () => {
      const text = notesArea.value;
      s.noteLines = mergeNoteLines(s.noteLines, text, s.started ? s.elapsedSec : null);
      s.notes = text;
      queue.saveDraft(s.minted, text, s.noteLines);
      if (s.createFailed || s.stopping || ended) return;
      saveNotesLater();
    });

    if (attaching) {
      const draft = queue.readDraft(s.minted);
      if (draft) {
        s.notes = draft.text;
        s.noteLines = /** @type {NoteLine[]} */ (draft.timeline);
        notesArea.value = draft.text;
      }
    }

    // --- the status poll -----------------------------------------------------------------------------
    const armPoll = () => {
      if (!polling) return;
      pollTimer = scheduler.setTimeout(() => {
        pollTimer = null;
        void pollOnce();
      }, POLL_MS);
    };

    const startPoll = () => {
      if (polling || ended) return;
      polling = true;
      void pollOnce();
    };

    const countOffscreen = () => {
      const shown = host.showing(node);
      const now = scheduler.now();
      if (!shown && s.offscreen.since === null) {
        s.offscreen.count += 1;
        s.offscreen.since = now;
      } else if (shown && s.offscreen.since !== null) {
        s.offscreen.sec += (now - s.offscreen.since) / 1000;
        s.offscreen.since = null;
      }
    };

    async function pollOnce() {
      if (!polling) return;
      countOffscreen();
      let answer;
      try {
        answer = await recorder.status();
      } catch {
        armPoll();
        return;
      }
      if (!polling) return;
      readStatus(answer ?? {});
      armPoll();
    }

    /** @param {any} answer */
    function readStatus(answer) {
      s.elapsedSec = finiteNumber(answer.elapsedSec) ?? s.elapsedSec;
      if (answer.recording !== true && answer.pendingStop === true && !s.stopping) {
        s.stoppedBy = "lock_screen";
        void runStop();
        return;
      }
      s.writtenSec = finiteNumber(answer.writtenSec) ?? s.elapsedSec;
      if (!s.stopping) dock.clock(clockText(s.writtenSec));

      const measuring = answer.paused !== true && answer.stalled !== true;
      const note = captureNote(answer.sources, answer.devices);
      if (answer.sources && typeof answer.sources === "object") {
        channelNote.textContent = captureNoteText(note);
        channelNote.hidden = note === null;
        channelNote.classList.toggle("bad", note?.bad === true);
        channelNote.classList.toggle("record-loss", note?.loss === true);
        if (measuring) noteFaint(answer.sources.mic === true && answer.sources.micFaint === true);
      }
      const fellBack = fellBackNote(answer.devices);
      deviceNote.textContent = fellBack;
      deviceNote.hidden = fellBack === "";
      devices?.using(answer.devices);

      const silentBefore = meter.silentKey;
      const level = meterLevel(meter, answer, note);
      if (meter.silentKey !== silentBefore) {
        if (meter.silentKey !== null && silentBefore === null) record("capture_silent", { key: meter.silentKey });
        else if (meter.silentKey === null) record("capture_heard_again", { key: silentBefore });
      }
      if (level !== null) dock.level(level);

      takeOver({ paused: answer.paused === true, stalled: answer.stalled === true, recovering: answer.recovering !== false });

      if (!s.longEnough && s.writtenSec >= LONG_ENOUGH_SEC) {
        s.longEnough = true;
        if (!s.stopping) dock.stopWord("stop");
      }
      publish();
    }

    /** @param {boolean} now */
    const noteFaint = (now) => {
      if (now === faint) return;
      faint = now;
      record(now ? "capture_faint" : "capture_loud_again");
    };

    /** @param {{ paused: boolean, stalled: boolean, recovering: boolean }} next */
    function takeOver(next) {
      if (next.paused === s.paused && next.stalled === s.stalled && next.recovering === s.recovering) return;
      const change = pauseTransition({ paused: s.paused, stalled: s.stalled }, next);
      if (change.counted) s.pauses += 1;
      if (change.pause === "paused") record("recording_paused", { counted: change.counted });
      if (change.pause === "resumed") record("recording_resumed");
      if (change.stalled) record("recording_stalled", { recovering: next.recovering });
      const wasStalled = s.stalled;
      s.paused = next.paused;
      s.stalled = next.stalled;
      s.recovering = next.recovering;
      if (!s.stopping) dock.held(s.paused);
      if (s.stalled) dock.say(textOf(stallKey(s.paused, s.recovering)), true);
      else if (wasStalled) dock.say("");
      if (s.paused) dock.level(0);
      publish();
    }

    // --- the start -----------------------------------------------------------------------------------
    const running = () => {
      s.started = true;
      s.captureStarted = true;
      startPoll();
      markRunning();
      beginLive();
    };

    /** @param {unknown} failure */
    const refused = (failure) => {
      const text = errorText(failure);
      if (isStartCancellation(text)) {
        if (text === START_CANCELLED_OPENED) s.captureStarted = true;
        return;
      }
      const kind = startRefusal(text);
      report(kind === "denied" ? "record_permission" : "record_start", failure, { kind });
      if (kind === "denied") {
        const detail = deniedDetail(text);
        dock.say(detail ? detail : textOf("micDenied") + " — " + textOf("micDeniedHint"), true);
      } else if (kind === "busy") dock.say(textOf("recordAlreadyRunning"), true);
      else dock.say(textOf("recordStartFailed") + " — " + textOf("recordStartHint"), true);
      dock.look("dead");
      s.startFailed = true;
      dock.stopWord("retry");
      dock.hideHold(true);
      // Nothing is left to throw away: the button would open a sheet that can only do nothing.
      dock.hideDiscard(true);
      dock.clock(clockText(0));
      if (keepPrivate) collab.nextPrivate.giveBack();
      if (!s.attached && mayDeleteMeeting("too_short", undefined, false, s.captureStarted)) {
        void deleteOnService(s.minted);
        queue.dropDrafts(s.minted);
      }
      end();
      if (kind === "busy") host.reopen();
    };

    if (attaching) {
      invite.start();
      s.started = true;
      s.captureStarted = true;
      record("recording_attached", { written_sec: Math.floor(s.writtenSec), pending_stop: attach.pendingStop });
      startPoll();
      markRunning();
      beginLive();
    } else {
      invite.start();
      // Started before any await: a call offer clears its pending call source once the screen is made, and a
      // later start would record the whole output instead of the call.
      /** @type {Promise<unknown>} */
      let starting;
      try {
        starting = Promise.resolve(recorder.start(s.minted));
      } catch (failure) {
        starting = Promise.reject(failure);
      }
      starting.then(
        () => {
          if (ended) return;
          running();
          void Promise.resolve()
            .then(() => collab.settleOffersAtStart())
            .then(
              (settled) => record("recording_started", offerProps(settled)),
              () => record("recording_started"),
            );
        },
        refused,
      );
    }

    // --- stop ----------------------------------------------------------------------------------------
    /** Stops into the upload queue; a failure leaves the dock dead with Retry. */
    async function runStop() {
      if (s.stopping || s.startFailed || ended) return;
      s.stopping = true;
      s.stoppedBy ??= "button";
      dock.hideDiscard(true);
      stopTimers();
      dock.disable({ hold: true, stop: true });
      dock.look("busy");
      dock.clock(textOf("stopping"));
      publish();
      live.stopLive();
      /** @type {CaptureRecord} */
      let captured;
      try {
        captured = await recorder.stop();
      } catch (failure) {
        report("record_stop", failure);
        dock.say(errorText(failure), true);
        s.stopFailed = true;
        dock.clock(clockText(s.writtenSec));
        dock.look("dead");
        dock.stopWord("retry");
        dock.disable({ stop: false });
        return;
      }
      end();
      const id = queueStopped(captured);
      record("recording_stopped", summaryOf(captured, id));
      if (!host.showing(node)) return;
      if (sheetOpen) openAfterSheet = id;
      else navigation.toDetail(id);
    }

    /**
     * Hands a stopped recording to the upload queue with its notes, and sends what the service still lacks.
     * @param {CaptureRecord} captured @returns {string} the id it is queued under
     */
    function queueStopped(captured) {
      const { id } = stopRow(s.confirmed, s.minted, s.createFailed, s.attached);
      queue.enqueueUpload(id, captured, { text: s.notes, timeline: s.noteLines, draftKey: s.minted }, keepPrivate);
      s.queuedId = id;
      if (!isBlank(s.notes) && !s.createFailed) {
        sendNotes(id).catch((failure) => {
          if (!s.discarded) report("notes_save", failure);
        });
      }
      invite.resendPending();
      const loss = captureLoss(captured, id);
      if (loss) report("capture_lost", loss.why, { ...summaryOf(captured, id), ...loss.props });
      return id;
    }

    /** @param {CaptureRecord} captured @param {string} id */
    function summaryOf(captured, id) {
      const { row } = stopRow(s.confirmed, s.minted, s.createFailed, s.attached);
      const away = s.offscreen.since !== null ? (scheduler.now() - s.offscreen.since) / 1000 : 0;
      return {
        recording_id: id,
        ...stopSummary(captured, {
          stoppedBy: s.stoppedBy ?? undefined,
          row,
          notes: s.notes,
          noteLines: s.noteLines,
          leftScreen: s.offscreen.count,
          offScreenSec: s.offscreen.sec + away,
        }),
      };
    }

    /**
     * Cancel (too short to keep) and discard: the capture stops and its file and meeting go, unless a cancel
     * finds the file holds enough to keep after all.
     * @param {"too_short" | "button"} reason
     */
    async function throwAway(reason) {
      if (s.stopping || s.startFailed || ended) return;
      s.stopping = true;
      dock.hideDiscard(true);
      stopTimers();
      live.stopLive();
      publish();
      /** @type {CaptureRecord | null} */
      let captured = null;
      try {
        captured = await recorder.stop();
      } catch {
        // A stop that fails has nothing to keep: the start it waited for was refused, or nothing ran.
      }
      end();
      const fileSec = finiteNumber(captured?.fileDurationSec);
      const shown = host.showing(node);
      if (captured && !mayDiscard(reason, fileSec)) {
        const held = Math.floor(fileSec ?? 0);
        report("discard_refused", "«Отказ» was holding " + held + "s of audio — queued instead", { reason });
        const id = queueStopped(captured);
        record("recording_stopped", summaryOf(captured, id));
        if (shown) navigation.toList();
        return;
      }
      if (captured) {
        queue.rememberDone(captured);
        void live.abandonLive(s.minted);
        const kept = captured;
        Promise.resolve()
          .then(() => collab.discard(kept))
          .catch((failure) => report("discard_on_cancel", failure, { reason }));
      }
      if (!mayDeleteMeeting(reason, fileSec, false, s.captureStarted)) {
        report("discard_unmeasured", "the meeting stays for the orphan sweep", { reason });
        if (shown) navigation.toList();
        return;
      }
      s.discarded = true;
      const { id } = stopRow(s.confirmed, s.minted, s.createFailed, s.attached);
      void deleteOnService(id);
      queue.dropDrafts(s.minted);
      record("recording_discarded", { reason, file_sec: fileSec ?? null });
      if (shown) navigation.toList();
    }

    const pressStop = () => {
      if (s.startFailed) {
        void navigation.toRecord();
        return;
      }
      if (s.stopFailed) {
        s.stopping = false;
        s.stopFailed = false;
        s.stoppedBy = "button";
        dock.say("");
        void runStop();
        return;
      }
      if (s.stopping) return;
      if (s.longEnough) {
        s.stoppedBy = "button";
        void runStop();
      } else void throwAway("too_short");
    };

    // --- discard -------------------------------------------------------------------------------------
    const discardQueued = async () => {
      const queuedId = /** @type {string} */ (s.queuedId);
      const serviceId = queue.currentRecordingId(queuedId) || queuedId;
      if (!queuedRemoved) {
        queue.dropDrafts(s.minted, queuedId);
        await queue.removeFromQueue(queuedId);
        queuedRemoved = true;
      }
      const ids = new Set([serviceId]);
      const created = await creation;
      if (created !== null) ids.add(created);
      try {
        for (const id of ids) await queue.deleteRecording(id);
      } catch (failure) {
        report("discard_queued_delete", failure, { recording_id: queuedId });
        throw new Error(errorText(failure));
      }
      s.discarded = true;
      record("recording_discarded", { reason: "queued" });
      openAfterSheet = null;
      navigation.toList();
    };

    function openDiscard() {
      const opened = confirmSheet({
        question: textOf("discardAsk"),
        detail: textOf("discardLoses"),
        confirmLabel: textOf("discard"),
        onConfirm: async () => {
          if (s.queuedId !== null) await discardQueued();
          else if (s.stopping) throw new Error(textOf("discardEnded"));
          else await throwAway("button");
          sheetOpen = false;
        },
        onCancel: () => {
          sheetOpen = false;
          const id = openAfterSheet;
          openAfterSheet = null;
          if (id !== null && host.showing(node)) navigation.toDetail(id);
        },
      });
      if (opened) sheetOpen = true;
    }

    // --- pause ---------------------------------------------------------------------------------------
    /** @param {"button" | "pill"} from */
    async function togglePause(from) {
      if (!s.started || s.stopping || pausing || ended) return;
      pausing = true;
      dock.disable({ hold: true });
      const wanted = s.paused ? "resume" : "pause";
      try {
        await (wanted === "pause" ? recorder.pause() : recorder.resume());
        dock.say("");
        takeOver({ paused: wanted === "pause", stalled: false, recovering: s.recovering });
      } catch (failure) {
        report("record_pause", failure, { wanted, from });
        dock.say(errorText(failure), true);
      } finally {
        pausing = false;
        if (!s.stopping) dock.disable({ hold: false });
      }
    }

    return {
      name: "record",
      node,
      meetingId: s.minted,
      stop: () => {
        stopTimers();
        devices?.stop();
        invite.stop();
      },
    };
  };
}

/**
 * The offer the start settled, as the started event carries it.
 * @param {unknown} settled @returns {Record<string, unknown>}
 */
function offerProps(settled) {
  const o = /** @type {{ offer?: unknown, how?: unknown } | null} */ (settled);
  return {
    offer: typeof o?.offer === "string" ? o.offer : "none",
    how: typeof o?.how === "string" ? o.how : "card",
  };
}
