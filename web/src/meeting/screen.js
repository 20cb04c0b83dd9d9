// One meeting as the service made it: title, meta line, cut-short banner, voices, the Summary, Transcript and
// Notes tabs with their take-out row, the processing and failure states, and the delete in the foot. It polls
// while the service still works on the meeting, and a little longer after the user changed something.
import { companyRecord, onCompanyChange } from "../account/company.js";
import { backButton, goBack } from "../app/back.js";
import { isGone } from "../api/recordings.js";
import { recordingsApi, surfaceNow } from "../app/page.js";
import { SPLIT_QUERY } from "../app/shell.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { clear, el, errorBox } from "../kit/el.js";
import { asksForSearch } from "../kit/search-keys.js";
import { searchButton } from "../search/box.js";
import { scheduler } from "../kit/scheduler.js";
import { clockText, dayAndTime, durationWord } from "../kit/time.js";
import { confirmDelete } from "../meetings/delete.js";
import { withNeeds } from "../meetings/needs.js";
import { FINAL_STATUSES } from "../meetings/status.js";
import { coverage, isUnannouncedTruncation } from "../record/coverage.js";
import { isBlank, textOrEmpty } from "../shared/text.js";
import { textOf } from "../strings/index.js";
import { namesOf } from "../transcript/names.js";
import { notesParagraph, plainTurns, renderSummary } from "./render.js";
import { stateBox, uploadBox } from "./state.js";
import { takeOutRow } from "./take-out.js";
import { meetingText, textFileName } from "./texts.js";
import { titleEditor } from "./title.js";
import { transcriptSeams } from "./transcript-seam.js";
import { meetingCalls, typedScreen } from "./typed.js";

/** @typedef {import("../meetings/needs.js").ScreenNeeds} ScreenNeeds */
/** @typedef {import("../app/stand-ins.js").Origin} Origin */
/** @typedef {import("./transcript-seam.js").TranscriptPlayer} TranscriptPlayer */
/** @typedef {import("./transcript-seam.js").TranscriptAside} TranscriptAside */
/** @typedef {import("./transcript-seam.js").CastRow} CastRow */
/** @typedef {import("./transcript-seam.js").SpeakerEntry} SpeakerEntry */
/** @typedef {"summary" | "text" | "notes"} Tab */
/**
 * What the share slot and other parts placed in the screen reach of it.
 * @typedef {{
 *   meetingId: string,
 *   meeting: () => any,
 *   field: (name: string) => import("./typed.js").TypedField,
 *   calls: import("./typed.js").KeyedQueue,
 *   change: (members: Record<string, unknown>) => void,
 *   extendQuiet: () => void,
 *   reload: () => Promise<void>,
 * }} MeetingHandle
 * @typedef {{ name: "meeting", node: HTMLElement, meetingId: string, from?: Origin, stop: () => void,
 *             extendQuiet: () => void }} MeetingScreen
 */

const MOVING_MS = 5_000;
const QUIET_MS = 15_000;
const QUIET_SPAN_MS = 150_000;
const RETRY_UPLOADING_MS = 3_000;
const RETRY_MS = 10_000;

/** @param {unknown} a @param {unknown} b @returns {boolean} whether two speaker lists name the same voices alike */
function sameNames(a, b) {
  const one = namesOf(a);
  const two = namesOf(b);
  if (one.size !== two.size) return false;
  for (const [label, name] of one) if (two.get(label) !== name) return false;
  return true;
}

/**
 * @param {any} router
 * @param {string} id
 * @param {{ query?: string, from?: Origin }} [options]
 * @param {Partial<ScreenNeeds>} [given]
 * @returns {MeetingScreen}
 */
export function meetingScreen(router, id, options = {}, given = {}) {
  const query = typeof options?.query === "string" ? options.query : "";
  const from = options?.from;
  const needs = withNeeds(given);
  const seams = transcriptSeams(needs.transcript);
  const api = recordingsApi();
  const typed = typedScreen(["title", "speakers", "link", "visibility"]);
  const speakersField = typed.field("speakers");

  /** @type {any} */
  let meeting = null;
  /** @type {Tab} */
  let tab = "summary";
  let failed = false;
  /** @type {unknown} */
  let lastFailure = null;
  let reported = false;
  /** @type {unknown} */
  let timer = null;
  let loads = 0;
  let loading = false;
  let stopped = false;
  let quietUntil = 0;
  /** @type {number | null} */
  let pendingSeek = null;
  /** @type {TranscriptPlayer | null} */
  let player = null;
  /** @type {TranscriptAside | null} */
  let aside = null;
  /** @type {CastRow | null} */
  let cast = null;
  let split = false;
  let notedCalls = false;
  let answered = false;
  let toldCut = false;
  let toldFailure = false;
  /** @type {HTMLElement | null} */
  let resummariseError = null;
  /** @type {(() => void)[]} */
  const unsubscribe = [];

  const media = typeof globalThis.matchMedia === "function" ? globalThis.matchMedia(SPLIT_QUERY) : null;
  const isOwn = () => meeting !== null && meeting.mine !== false;
  const whenText = () => dayAndTime(textOrEmpty(meeting?.startedAt), scheduler.now());
  const names = () => namesOf(meeting?.speakers);

  const node = el("section", "screen detail");
  node.dataset.screen = "meeting";
  node.dataset.meeting = id;
  const bar = el("div", "bar");
  bar.append(backButton(from));

  const title = titleEditor({
    field: typed.field("title"),
    canEdit: isOwn,
    placeholder: whenText,
    rename: (text) => api.renameRecording(id, text),
    onTitle: (text) => {
      if (!meeting || stopped) return;
      meeting = { ...meeting, title: text };
      drawHead();
    },
  });
  title.node.hidden = true;
  const shareHost = el("div", "detail-share-slot");
  const titleRow = el("div", "detail-title-row");
  titleRow.append(title.node, shareHost);

  const head = el("div", "detail-head");
  const meta = el("div", "row-meta");
  head.append(meta);
  const cutHost = el("div", "detail-cut");

  const detailSplit = el("div", "detail-split");
  const main = el("div", "detail-main");
  const tabRow = el("div", "tab-row");
  const tabs = el("div", "tabs");
  const actions = el("div", "tab-actions");
  tabRow.append(tabs, actions);
  const scroll = el("div", "detail-scroll");
  const searchHost = el("div", "search-host");
  const body = el("div", "detail-body");
  const footSlot = el("div", "detail-foot-slot");
  scroll.append(searchHost, body, footSlot);
  main.append(tabRow, scroll);
  detailSplit.append(main);
  node.append(bar, titleRow, head, cutHost, detailSplit);

  const clearTimer = () => {
    if (timer !== null) scheduler.clearTimeout(timer);
    timer = null;
  };

  /** @param {number} ms */
  const loadIn = (ms) => {
    clearTimer();
    timer = scheduler.setTimeout(() => {
      timer = null;
      void load();
    }, ms);
  };

  const extendQuiet = () => {
    if (stopped) return;
    quietUntil = scheduler.now() + QUIET_SPAN_MS;
    if (timer === null && !loading) loadIn(QUIET_MS);
  };

  /** @param {SpeakerEntry[]} list */
  const onNames = (list) => {
    if (!meeting || stopped) return;
    const same = sameNames(meeting.speakers, list);
    meeting = { ...meeting, speakers: list };
    if (same) return;
    cast?.setNames(list);
    aside?.setNames(list);
    player?.setNames(list);
    if (!player && tab === "text" && !failed) drawBody();
    extendQuiet();
  };

  const search = needs.inMeetingSearch
    ? needs.inMeetingSearch({
        drawn: () => {
          /** @type {{ tab: Tab, root: HTMLElement }[]} */
          const roots = [{ tab, root: body }];
          if (aside && tab !== "text") roots.push({ tab: "text", root: aside.body });
          return roots;
        },
        /** @param {Tab} which */
        textOf: (which) => textOrEmpty(which === "summary" ? meeting?.summary : which === "text" ? meeting?.transcript : meeting?.notes),
        currentTab: () => tab,
        /** @param {Tab} which */
        goToTab: (which) => {
          tab = split && which === "text" ? "summary" : which;
          drawTabs();
          drawBody();
        },
        /** @param {number} seconds */
        seek: (seconds) => {
          if (aside) return aside.seek(seconds, false);
          if (tab === "text" && player) return player.seek(seconds, false) !== false;
          return false;
        },
        onCounts: () => drawTabs(),
      })
    : null;
  if (search) {
    if (search.node) searchHost.append(search.node);
    bar.append(searchButton(() => search.open()));
  }

  /** @type {import("../meetings/needs.js").MeetingSlot | null} */
  const share = needs.shareSlot
    ? needs.shareSlot(
        /** @type {MeetingHandle} */ ({
          meetingId: id,
          meeting: () => meeting,
          field: typed.field,
          calls: meetingCalls,
          change: (members) => {
            if (!meeting || stopped) return;
            meeting = { ...meeting, ...members };
            drawHead();
          },
          extendQuiet,
          reload: () => load(),
        }),
      )
    : null;
  if (share?.node) shareHost.append(share.node);

  /** @param {number} seconds */
  const onStamp = (seconds) => {
    if (stopped) return;
    recordEvent("summary_timestamp_tapped", { at: Math.round(seconds) });
    search?.overruled?.();
    // In the split layout the transcript lives in the aside: the tabs have no transcript to switch to.
    if (aside) {
      aside.seek(seconds, true);
      return;
    }
    if (tab === "text" && player && player.seek(seconds, true) !== false) return;
    pendingSeek = seconds;
    tab = "text";
    drawTabs();
    drawBody();
  };

  const stopPlayer = () => {
    const was = player;
    player = null;
    was?.stop();
  };

  const drawHead = () => {
    clear(meta);
    if (!meeting) return;
    if (!isBlank(meeting.title)) meta.append(el("span", "when", whenText()));
    const seconds = Number(meeting.durationSec);
    if (Number.isFinite(seconds) && seconds > 0) meta.append(el("span", "length", durationWord(seconds)));
    const breaks = Number(meeting.interruptions);
    if (Number.isFinite(breaks) && breaks > 0) meta.append(el("span", "breaks", breaks + " " + textOf("interruptions")));
    if (meeting.origin === "import") {
      meta.append(el("span", "tag", textOf("imported")));
      if (!isBlank(meeting.sourceName)) meta.append(el("span", "source-name", textOrEmpty(meeting.sourceName)));
    }
    const link = meeting.link;
    const published = link !== undefined ? link !== null : meeting.published === true;
    if (published) meta.append(el("span", "tag", textOf("publishedMark")));
  };

  const drawCut = () => {
    clear(cutHost);
    if (!meeting) return;
    const length = Number(meeting.durationSec);
    const fragment = meeting.fragment;
    /** @type {string | null} */
    let verdict = null;
    /** @type {string} */
    let detail;
    /** @type {number | null} */
    let part = null;
    const isFragment = fragment !== undefined && fragment !== null && fragment !== "";
    if (isFragment) {
      if (Number.isFinite(length) && length > 0) verdict = clockText(length) + " " + textOf("inTheFile");
      detail = textOf(fragment === "repaired" ? "fragmentRepaired" : "fragmentUnstitched");
    } else if (isUnannouncedTruncation(meeting.durationSec, meeting.wallClockSec, meeting.announced)) {
      part = coverage(meeting.durationSec, meeting.wallClockSec) ?? 0;
      verdict =
        clockText(length) + " " + textOf("ofExpected") + " " + clockText(Number(meeting.wallClockSec)) + " — " + Math.round(part * 100) + "%";
      detail = textOf("truncatedHint");
    } else {
      return;
    }
    const banner = el("div", "cut");
    banner.setAttribute("data-chrome", "");
    banner.append(el("p", "cut-title", textOf("truncated")));
    if (verdict !== null) banner.append(el("p", "cut-verdict", verdict));
    banner.append(el("p", "cut-detail", detail));
    for (const inner of banner.children) inner.setAttribute("data-chrome", "");
    cutHost.append(banner);
    if (!toldCut) {
      toldCut = true;
      recordEvent("truncation_shown", { coverage: part, fragment: isFragment ? 1 : 0 });
    }
  };

  const drawFoot = () => {
    clear(footSlot);
    if (!meeting) return;
    if (meeting.mine === false) {
      if (companyRecord()) footSlot.append(el("p", "shared-with-you", textOf("sharedWithYou")));
      return;
    }
    const foot = el("div", "detail-foot");
    const remove = el("button", "btn danger-ghost", textOf("deleteMeeting"));
    remove.type = "button";
    remove.addEventListener("click", () => {
      confirmDelete(
        meeting,
        () => {
          if (!stopped) goBack(from, router);
        },
        needs,
      );
    });
    foot.append(remove);
    footSlot.append(foot);
  };

  const drawTabs = () => {
    /** @type {Tab[]} */
    const shown = split ? ["summary", "notes"] : ["summary", "text", "notes"];
    const counts = search?.isActive?.() ? search.counts?.() : null;
    tabs.replaceChildren(
      ...shown.map((key) => {
        const button = el("button", key === tab ? "tab on" : "tab", textOf(key));
        button.type = "button";
        button.dataset.tab = key;
        button.setAttribute("aria-pressed", key === tab ? "true" : "false");
        const hits = Number(counts?.[key]);
        if (Number.isFinite(hits) && hits > 0) button.append(el("span", "count", String(hits)));
        button.addEventListener("click", () => {
          if (stopped) return;
          tab = key;
          recordEvent("meeting_tab_viewed", { tab: key });
          drawTabs();
          drawBody();
        });
        return button;
      }),
    );
  };

  const reprocess = async () => {
    recordEvent("meeting_reprocessed");
    try {
      await api.processRecording(id);
    } catch {
      // The next answer shows where the meeting stands.
    }
    if (!stopped) await load();
  };

  const state = () => {
    const box = stateBox(meeting, {
      local: needs.uploadState(id),
      progress: needs.uploadProgress(id),
      split,
      own: isOwn(),
      onRetry: reprocess,
    });
    if (!toldFailure && box.classList.contains("fail-box")) {
      toldFailure = true;
      recordEvent("meeting_failed_shown", { retry: box.querySelector("button") ? 1 : 0 });
    }
    return box;
  };

  const resummariseButton = () => {
    const button = el("button", "btn ghost resummarise", textOf("resummarise"));
    button.type = "button";
    button.addEventListener("click", () => {
      if (button.disabled) return;
      button.disabled = true;
      button.textContent = textOf("summarising");
      recordEvent("meeting_resummarised");
      api.processRecording(id).then(
        () => (stopped ? undefined : load()),
        (failure) => {
          button.disabled = false;
          button.textContent = textOf("resummarise");
          reportError("resummarise", failure);
          if (stopped) return;
          resummariseError?.remove();
          resummariseError = errorBox(textOf("resummariseFailed"));
          body.append(resummariseError);
        },
      );
    });
    return button;
  };

  const drawTakeOut = () => {
    actions.replaceChildren();
    if (!meeting || failed || tab === "notes") return;
    const which = tab;
    if (isBlank(which === "summary" ? meeting.summary : meeting.transcript)) return;
    actions.append(
      takeOutRow({
        tab: which,
        text: () => meetingText(meeting, which, names()),
        name: () => textFileName(meeting, which),
        status: () => meeting?.status,
      }),
    );
  };

  const drawFailure = () => {
    stopPlayer();
    clear(body);
    resummariseError = null;
    actions.replaceChildren();
    const local = needs.uploadState(id);
    const showUpload = local && (isGone(lastFailure) || !(Number(meeting?.audioBytes) > 0));
    const box = showUpload ? uploadBox(id, local, meeting, needs.uploadProgress(id)) : null;
    if (box) {
      body.append(box);
    } else {
      if (!reported) {
        reported = true;
        reportError("meeting_detail", lastFailure);
      }
      body.append(errorBox(textOf("detailFailed")));
    }
    search?.refresh?.();
  };

  const drawBody = () => {
    if (failed) {
      drawFailure();
      return;
    }
    stopPlayer();
    clear(body);
    resummariseError = null;
    if (!meeting) {
      const wait = el("div", "waiting");
      wait.setAttribute("data-chrome", "");
      wait.append(el("div", "spinner"));
      body.append(wait);
      drawTakeOut();
      return;
    }
    if (tab === "summary") {
      if (!isBlank(meeting.summary)) {
        body.append(renderSummary(textOrEmpty(meeting.summary), meeting.audioUrl ? onStamp : null));
        if (isOwn() && meeting.status === "done") body.append(resummariseButton());
      } else {
        body.append(state());
      }
    } else if (tab === "text") {
      if (isBlank(meeting.transcript)) {
        body.append(state());
      } else if (meeting.audioUrl) {
        const startAt = pendingSeek;
        pendingSeek = null;
        player = seams.transcriptPlayer(meeting, {
          startAt,
          onDrawn: () => search?.refresh?.(),
          speakers: speakersField,
          onNames,
          canEdit: isOwn(),
        });
        body.append(player.node);
      } else {
        body.append(plainTurns(textOrEmpty(meeting.transcript), names()));
      }
    } else if (!isBlank(meeting.notes)) {
      body.append(notesParagraph(textOrEmpty(meeting.notes)));
    } else {
      body.append(el("p", "muted", textOf("noNotes")));
    }
    drawTakeOut();
    search?.refresh?.();
  };

  /** @returns {boolean} whether the layout changed */
  const decideSplit = () => {
    const wanted = media?.matches === true && !isBlank(meeting?.transcript);
    if (wanted === split) return false;
    split = wanted;
    node.classList.toggle("with-aside", split);
    if (split) {
      if (tab === "text") tab = "summary";
      aside = seams.transcriptAside({
        onDrawn: () => search?.refresh?.(),
        speakers: speakersField,
        onNames,
        canEdit: isOwn(),
        meeting: () => meeting,
      });
      detailSplit.append(aside.node);
    } else {
      const was = aside;
      aside = null;
      was?.stop();
      was?.node.remove();
    }
    return true;
  };

  /** @param {any} answer @param {number} stamp */
  const onAnswer = (answer, stamp) => {
    const before = meeting;
    meeting = typed.settle(answer && typeof answer === "object" ? answer : {}, stamp);
    failed = false;
    lastFailure = null;
    reported = false;
    title.node.hidden = false;
    title.draw();
    drawHead();
    if (!cast) {
      cast = seams.castRow({ meetingId: id, speakers: speakersField, onNames, canEdit: isOwn() });
      detailSplit.before(cast.node);
    }
    cast.update(meeting);
    share?.update?.(meeting);
    drawCut();
    drawFoot();
    const changed = decideSplit();
    drawTabs();
    if (player && !changed) {
      player.setNames(Array.isArray(meeting.speakers) ? meeting.speakers : []);
      if (pendingSeek !== null) {
        player.seek(pendingSeek, true);
        pendingSeek = null;
      }
      drawTakeOut();
    } else {
      drawBody();
    }
    aside?.update(meeting);
    if (!answered) {
      answered = true;
      if (query !== "" && search) search.open(query);
    } else if (before && before.status !== "done" && meeting.status === "done") {
      recordEvent("meeting_ready", { seconds: Math.round(Number(meeting.durationSec) || 0) });
    }
  };

  const load = async () => {
    if (stopped) return;
    clearTimer();
    const mine = ++loads;
    loading = true;
    const stamp = typed.stamp();
    /** @type {Promise<unknown>[]} */
    const noted = [];
    if (!notedCalls) {
      notedCalls = true;
      for (const key of ["link:" + id, "visibility:" + id]) {
        const running = meetingCalls.pendingFor(key);
        if (running) noted.push(running);
      }
    }
    /** @type {any} */
    let answer;
    try {
      answer = await api.getRecording(id);
    } catch (failure) {
      if (stopped || mine !== loads) return;
      loading = false;
      failed = true;
      lastFailure = failure;
      drawFailure();
      const local = needs.uploadState(id);
      loadIn(local === "waiting" || local === "uploading" ? RETRY_UPLOADING_MS : RETRY_MS);
      return;
    }
    if (stopped || mine !== loads) return;
    loading = false;
    try {
      onAnswer(answer, stamp);
    } catch (failure) {
      reportError("crash", failure, { where: "meeting_draw" });
    }
    if (noted.length > 0) {
      const again = () => {
        if (!stopped) void load();
      };
      Promise.all(noted).then(again, again);
    }
    const final = FINAL_STATUSES.includes(String(meeting?.status));
    if (!final) loadIn(MOVING_MS);
    else if (scheduler.now() < quietUntil) loadIn(QUIET_MS);
  };

  const onMedia = () => {
    if (stopped || !meeting) return;
    if (!decideSplit()) return;
    drawTabs();
    drawBody();
    aside?.update(meeting);
  };
  media?.addEventListener?.("change", onMedia);

  /** @param {KeyboardEvent} event */
  const onKey = (event) => {
    if (!search || stopped || !asksForSearch(event, surfaceNow())) return;
    event.preventDefault();
    search.open();
  };
  if (search) document.addEventListener("keydown", onKey);

  unsubscribe.push(
    needs.onPendingCount(() => {
      if (stopped) return;
      if (meeting || failed) drawBody();
      void load();
    }),
    needs.onUploadProgress(() => {
      if (stopped) return;
      const shown = body.querySelector(".upload-wait");
      if (!shown) return;
      const fresh = uploadBox(id, needs.uploadState(id), meeting, needs.uploadProgress(id));
      if (fresh) shown.replaceWith(fresh);
    }),
    onCompanyChange(() => {
      if (stopped || !meeting) return;
      drawHead();
      drawFoot();
    }),
  );

  const stop = () => {
    if (stopped) return;
    stopped = true;
    loads += 1;
    clearTimer();
    for (const off of unsubscribe.splice(0)) {
      try {
        off();
      } catch (failure) {
        reportError("crash", failure, { where: "meeting_unsubscribe" });
      }
    }
    media?.removeEventListener?.("change", onMedia);
    document.removeEventListener("keydown", onKey);
    stopPlayer();
    aside?.stop();
    share?.stop?.();
    search?.stop?.();
    cast?.stop?.();
  };

  drawTabs();
  drawBody();
  recordEvent("meeting_opened", { from: from?.screen ?? "meetings", query: query !== "" ? 1 : 0 });
  void load();

  /** @type {MeetingScreen} */
  const screen = { name: "meeting", node, meetingId: id, stop, extendQuiet };
  if (from) screen.from = from;
  return screen;
}
