// The meetings list, the main window's home: the user's meetings (or their team's) by day, refreshed every
// 5 s while anything moves and every 30 s otherwise, with what waits on this computer and the cards placed
// around the list. Loads are numbered: only the answer of the latest one is drawn, and none after stop.
import { companyRecord, onCompanyChange } from "../account/company.js";
import { onAccountFlags, refreshAccountFlags } from "../account/flags.js";
import { recordingsApi, surfaceNow } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { clear, el, emptyBox, errorBox } from "../kit/el.js";
import { closeSwipeRows, pullToRefresh } from "../kit/gestures.js";
import { asksForSearch } from "../kit/search-keys.js";
import { searchButton } from "../search/box.js";
import { scheduler } from "../kit/scheduler.js";
import { textOf } from "../strings/index.js";
import { nextAudienceCard } from "./audience.js";
import { dayHead, groupByDay } from "./days.js";
import { confirmDelete } from "./delete.js";
import { ghostReportDone, reportGhosts } from "./ghosts.js";
import { withNeeds } from "./needs.js";
import { accountButton, meetingRow, redrawReachLines } from "./row.js";
import { isFinalStatus } from "./status.js";

/** @typedef {import("./status.js").MeetingRecord} MeetingRecord */
/** @typedef {import("./needs.js").ScreenNeeds} ScreenNeeds */
/** @typedef {import("./needs.js").Slot} Slot */
/** @typedef {import("./needs.js").MeetingSearch} MeetingSearch */
/** @typedef {import("./row.js").MeetingRow} MeetingRow */
/** @typedef {import("../record/live.js").LiveRecording} LiveRecording */
/** @typedef {import("../app/stand-ins.js").Origin} Origin */
/**
 * @typedef {{ toDetail: (id: string, options?: { query?: string, from?: Origin }) => void,
 *             toProfile: (options: { from?: Origin }) => void }} ListRouter
 * @typedef {(askLoad: () => void) => { panels: { node?: HTMLElement, stop?: () => void }[], stop: () => void }} SidePanels
 * @typedef {"mine" | "org"} Scope
 */

/** While a meeting moves or a recording runs. */
export const MOVING_MS = 5000;
/** When every meeting is final. */
export const RESTING_MS = 30_000;
/** After a failed load. */
export const RETRY_MS = 10_000;

/** @type {readonly [Scope, "scopeMine" | "scopeTeam"][]} */
const SCOPES = [
  ["mine", "scopeMine"],
  ["org", "scopeTeam"],
];

/** @param {(() => void) | undefined | null} stop @param {string} where */
function stopQuietly(stop, where) {
  try {
    stop?.();
  } catch (failure) {
    reportError("crash", failure, { where });
  }
}

/**
 * A slot's builder run without letting its fault take the list down.
 * @param {(() => Slot | null) | null} build @param {string} where @returns {Slot | null}
 */
function buildSlot(build, where) {
  if (!build) return null;
  try {
    return build() ?? null;
  } catch (failure) {
    reportError("crash", failure, { where });
    return null;
  }
}

/**
 * @param {ListRouter} router @param {number} adopted recordings carried over at sign-in
 * @param {SidePanels | null | undefined} panels the router's builder of the side panels
 * @param {Partial<ScreenNeeds>} [given]
 * @returns {{ name: "meetings", node: HTMLElement, openSearch?: () => void, stop: () => void }}
 */
export function meetingsScreen(router, adopted, panels, given) {
  const needs = withNeeds(given);
  const doc = document;

  /** @type {Scope} */
  let scope = "mine";
  /** @type {MeetingRecord[]} */
  let list = [];
  let loaded = false;
  let failed = false;
  let failureReported = false;
  let listedSinceScope = false;
  /** Meetings in a final status at the last load; null until a load of this scope landed. @type {number | null} */
  let finalSeen = null;
  let loadSeq = 0;
  /** @type {unknown} */
  let timer = null;
  let stopped = false;
  let searchOpen = false;
  /** @type {LiveRecording | null} */
  let liveNow = needs.currentLive();
  /** @type {MeetingRow[]} */
  let rows = [];
  /** @type {(() => void)[]} */
  const offs = [];

  const node = el("section", "screen meetings");
  node.dataset.screen = "meetings";
  const head = el("header", "head head-app");
  const words = el("h1", "title-lg head-words");
  words.append(el("span", "head-app-name", textOf("appName")), el("span", "head-screen", textOf("meetings")));
  const actions = el("div", "head-actions");
  head.append(words, actions);
  const pull = el("div", "pull");
  node.append(head, pull);

  if (Number.isFinite(adopted) && adopted > 0) pull.append(el("p", "adopted", textOf("adopted") + " " + adopted));
  const asideNote = el("p", "aside-note");
  asideNote.hidden = true;
  const greetingHost = el("div", "slot greeting-slot");
  const panelsHost = el("div", "slot side-panels");
  const audienceHost = el("div", "slot audience-slot");
  const upcomingHost = el("div", "slot upcoming-slot");
  const inviteHost = el("div", "slot invite-slot");
  const scopeRow = el("div", "segments scope-row");
  const listNode = el("div", "list");
  pull.append(asideNote, greetingHost, panelsHost, audienceHost, upcomingHost, inviteHost, scopeRow, listNode);

  /** @param {HTMLElement} host @param {Node | null | undefined} child */
  const fillHost = (host, child) => {
    clear(host);
    if (child) host.append(child);
    host.hidden = !child;
  };

  // A panel that changed what the service holds (a parked recording sent) asks for the list again.
  const side = panels ? panels(() => {
    if (!stopped) load();
  }) : null;
  for (const panel of side?.panels ?? []) if (panel.node) panelsHost.append(panel.node);
  panelsHost.hidden = panelsHost.childElementCount === 0;

  const upcoming = buildSlot(needs.upcomingBox, "upcoming_slot");
  fillHost(upcomingHost, upcoming?.node);
  const invite = buildSlot(needs.inviteCards, "invite_slot");
  fillHost(inviteHost, invite?.node);

  /** @type {Slot | null} */
  let greeting = null;
  const drawGreeting = () => {
    if (stopped) return;
    stopQuietly(greeting?.stop, "greeting_stop");
    const build = needs.teamGreeting;
    greeting = build ? buildSlot(() => build(drawGreeting), "greeting_slot") : null;
    fillHost(greetingHost, greeting?.node);
  };

  const drawAudience = () => fillHost(audienceHost, nextAudienceCard(companyRecord(), drawAudience));

  const drawScope = () => {
    clear(scopeRow);
    scopeRow.hidden = companyRecord() === null || searchOpen;
    if (scopeRow.hidden) return;
    for (const [value, key] of SCOPES) {
      const pick = el("button", value === scope ? "segment scope-pick on" : "segment scope-pick", textOf(key));
      pick.type = "button";
      pick.dataset.scope = value;
      pick.setAttribute("aria-pressed", value === scope ? "true" : "false");
      pick.addEventListener("click", () => pickScope(value));
      scopeRow.append(pick);
    }
  };

  // The upcoming box and the invite cards stand above the list, or below it once it loaded empty.
  const placeSlots = () => {
    if (loaded && !failed && list.length === 0) {
      if (listNode.nextSibling !== upcomingHost) pull.append(upcomingHost, inviteHost);
    } else if (inviteHost.nextSibling !== scopeRow) {
      pull.insertBefore(upcomingHost, scopeRow);
      pull.insertBefore(inviteHost, scopeRow);
    }
  };

  const dropRows = () => {
    for (const row of rows) stopQuietly(row.stop, "row_stop");
    rows = [];
  };

  /** @param {MeetingRecord} meeting */
  const askDelete = (meeting) => {
    confirmDelete(
      meeting,
      () => {
        list = list.filter((m) => m.id !== meeting.id);
        draw();
      },
      needs,
      () => closeSwipeRows(),
    );
  };

  const nothingYet = () => (scope === "org" ? emptyBox(textOf("teamEmpty")) : emptyBox(textOf("empty"), textOf("emptyHint")));

  const draw = () => {
    if (stopped || searchOpen) return;
    closeSwipeRows();
    dropRows();
    clear(listNode);
    placeSlots();
    drawAudience();
    if (failed) {
      listNode.append(errorBox(textOf("listFailed")));
      return;
    }
    if (list.length === 0) {
      if (loaded) listNode.append(nothingYet());
      return;
    }
    const now = scheduler.now();
    for (const group of groupByDay(list)) {
      listNode.append(el("h2", "day-head", dayHead(group, now)));
      for (const meeting of group.meetings) {
        const row = meetingRow(meeting, {
          now,
          live: liveNow,
          localState: needs.uploadState(meeting.id) ?? null,
          progress: needs.uploadProgress(meeting.id) ?? null,
          open: () => router.toDetail(meeting.id),
          remove: () => askDelete(meeting),
        });
        rows.push(row);
        listNode.append(row.node);
      }
    }
  };

  const clearTimer = () => {
    if (timer !== null) scheduler.clearTimeout(timer);
    timer = null;
  };

  /** @param {number} ms */
  const schedule = (ms) => {
    clearTimer();
    if (stopped || searchOpen) return;
    timer = scheduler.setTimeout(() => {
      timer = null;
      void load();
    }, ms);
  };

  /** @param {MeetingRecord[]} meetings @param {Scope} asked */
  const landed = (meetings, asked) => {
    list = meetings;
    loaded = true;
    failed = false;
    failureReported = false;
    if (!listedSinceScope) {
      listedSinceScope = true;
      recordEvent("meetings_listed", { count: list.length, scope: asked });
    }
    draw();
    if (asked === "mine" && !ghostReportDone()) {
      reportGhosts(list, {
        uploadState: (id) => needs.uploadState(id),
        now: scheduler.now(),
        reportLost: (id) => recordingsApi().reportLost(id),
      }).then(
        (closed) => {
          if (closed > 0 && !stopped) void load();
        },
        (failure) => reportError("ghost_report", failure),
      );
    }
    const finals = list.filter((m) => isFinalStatus(m.status)).length;
    if (finalSeen !== null && finals > finalSeen) void refreshAccountFlags();
    finalSeen = finals;
    const moving = needs.currentLive() !== null || list.some((m) => !isFinalStatus(m.status));
    schedule(moving ? MOVING_MS : RESTING_MS);
  };

  /** @param {unknown} failure @param {Scope} asked */
  const missed = (failure, asked) => {
    failed = true;
    if (!failureReported) {
      failureReported = true;
      reportError("meetings_list", failure, { scope: asked });
    }
    draw();
    schedule(RETRY_MS);
  };

  /** @returns {Promise<void>} settles when this load's answer is handled or dropped */
  const load = () => {
    if (stopped) return Promise.resolve();
    clearTimer();
    loadSeq += 1;
    const seq = loadSeq;
    const asked = scope;
    /** @type {Promise<MeetingRecord[]>} */
    let asking;
    try {
      asking = recordingsApi().listRecordings(asked);
    } catch (failure) {
      asking = Promise.reject(failure);
    }
    return asking.then(
      (meetings) => {
        if (!stopped && seq === loadSeq) landed(Array.isArray(meetings) ? meetings : [], asked);
      },
      (failure) => {
        if (!stopped && seq === loadSeq) missed(failure, asked);
      },
    );
  };

  /** @param {Scope} value */
  const pickScope = (value) => {
    if (value === scope || stopped) return;
    scope = value;
    loaded = false;
    failed = false;
    list = [];
    listedSinceScope = false;
    // The other scope's count says nothing of meetings that finished.
    finalSeen = null;
    recordEvent("meetings_scope_changed", { scope: value });
    drawScope();
    draw();
    void load();
  };

  const runUploadPass = () => {
    try {
      Promise.resolve(needs.uploadPass()).catch(() => {});
    } catch {
      // The queue reports its own failures; the list goes on without it.
    }
  };

  const companyChanged = () => {
    if (stopped) return;
    // A user who left the team is back to their own meetings.
    if (companyRecord() === null && scope === "org") {
      pickScope("mine");
    } else {
      drawScope();
      draw();
    }
    drawGreeting();
  };

  /** @param {string} id */
  const progressCame = (id) => {
    if (stopped || searchOpen) return;
    redrawReachLines(listNode, (at) => needs.uploadProgress(at));
    const state = needs.uploadState(id);
    if (state !== "waiting" && state !== "uploading") return;
    const drawn = [...listNode.querySelectorAll(".reach-line")].some((line) => /** @type {HTMLElement} */ (line).dataset.reachFor === id);
    if (!drawn && list.some((m) => m.id === id)) draw();
  };

  /** @param {LiveRecording | null} live */
  const liveChanged = (live) => {
    const before = liveNow;
    liveNow = live;
    if (stopped) return;
    if ((before?.meetingId ?? null) !== (live?.meetingId ?? null)) draw();
    else if (live) for (const row of rows) row.live?.(live);
    if (before !== null && live === null) void load();
  };

  /** @type {MeetingSearch | null} */
  let search = null;
  if (needs.meetingSearch) {
    search = /** @type {MeetingSearch} */ (
      needs.meetingSearch({
        head,
        body: listNode,
        items: () => list,
        scope: () => scope,
        onOpen: () => {
          searchOpen = true;
          clearTimer();
          closeSwipeRows();
          dropRows();
          scopeRow.hidden = true;
          panelsHost.hidden = true;
        },
        onClose: () => {
          searchOpen = false;
          panelsHost.hidden = panelsHost.childElementCount === 0;
          drawScope();
          draw();
          void load();
        },
        onPick: (/** @type {string} */ id, /** @type {string} */ query) => router.toDetail(id, { query }),
      })
    );
    actions.append(searchButton(() => search?.open()));
  }
  actions.append(accountButton(router));

  /** @param {KeyboardEvent} event */
  const onKey = (event) => {
    if (!search || !node.isConnected || !asksForSearch(event, surfaceNow())) return;
    event.preventDefault();
    search.open();
  };
  const onVisibility = () => {
    if (doc.visibilityState === "visible") runUploadPass();
  };

  offs.push(needs.onPendingCount((count) => (count === 0 ? void load() : draw())));
  offs.push(needs.onUploadProgress(progressCame));
  offs.push(needs.onLive(liveChanged));
  offs.push(onAccountFlags(() => draw()));
  offs.push(onCompanyChange(companyChanged));
  doc.addEventListener("visibilitychange", onVisibility);
  if (search) doc.addEventListener("keydown", onKey);
  const unpull = pullToRefresh(pull, () => {
    clearTimer();
    try {
      upcoming?.refresh?.();
    } catch (failure) {
      reportError("crash", failure, { where: "upcoming_refresh" });
    }
    return load();
  });

  drawGreeting();
  drawScope();
  draw();
  runUploadPass();
  void load();

  const stop = () => {
    if (stopped) return;
    stopped = true;
    clearTimer();
    loadSeq += 1;
    for (const off of offs) stopQuietly(off, "meetings_listener");
    doc.removeEventListener("visibilitychange", onVisibility);
    doc.removeEventListener("keydown", onKey);
    stopQuietly(unpull, "meetings_pull");
    closeSwipeRows();
    dropRows();
    stopQuietly(side?.stop, "side_panels");
    stopQuietly(greeting?.stop, "greeting_stop");
    stopQuietly(upcoming?.stop, "upcoming_stop");
    stopQuietly(invite?.stop, "invite_stop");
    stopQuietly(search?.stop, "search_stop");
  };

  /** @type {{ name: "meetings", node: HTMLElement, openSearch?: () => void, stop: () => void }} */
  const screen = { name: "meetings", node, stop };
  if (search) {
    const open = search.open.bind(search);
    screen.openSearch = () => open();
  }
  return screen;
}

