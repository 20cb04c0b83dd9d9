// Which screen is in front. Every operation ends in show(); the Record screen is kept alive while other
// screens are in front, so a recording's poll goes on under them.
import { reportError } from "../diag/report.js";
import { recordEvent, setScreen as noteScreen } from "../diag/trail.js";
import { clear } from "../kit/el.js";
import { fatalScreen } from "../kit/fatal.js";
import { scheduler } from "../kit/scheduler.js";
import { attachInfo } from "../record/attach.js";
import { currentLive } from "../record/live.js";
import { createOverlay } from "./overlay.js";
import { noteCurrentMeeting, platform } from "./page.js";
import { WIDE_QUERY } from "./shell.js";

/** @typedef {import("./stand-ins.js").Screen} Screen */
/** @typedef {import("./stand-ins.js").Origin} Origin */
/** @typedef {Record<string, (...args: any[]) => Screen>} ScreenBuilders */
/**
 * @typedef {{ main: HTMLElement, over: HTMLElement, setScreen: (name: string) => void }} ShellParts
 * @typedef {{ stop?: () => void }} SidePanel
 * @typedef {{ screens: ScreenBuilders, currentRecordingId: (id: string) => string | null | undefined,
 *             startUploads: () => unknown, loadTeamOnce: () => unknown, loadReminderOnce: () => unknown,
 *             parkedSweep: () => unknown, askNoticesOnce: () => unknown, refreshOffers: (reason: string) => unknown,
 *             sidePanels: ((askLoad: () => void) => SidePanel)[] }} RouterDeps
 */

export const STATUS_WAIT_MS = 1500;

/**
 * The recorder's status, or null when it has not answered within 1.5 s. A failure that comes in time is
 * passed on; one that comes later is dropped with the answer it would have been.
 * @param {{ status: () => Promise<any> }} recorder @returns {Promise<any>}
 */
export function statusWait(recorder) {
  return new Promise((resolve, reject) => {
    const timer = scheduler.setTimeout(() => resolve(null), STATUS_WAIT_MS);
    Promise.resolve()
      .then(() => recorder.status())
      .then(
        (answer) => {
          scheduler.clearTimeout(timer);
          resolve(answer);
        },
        (failure) => {
          scheduler.clearTimeout(timer);
          reject(failure);
        },
      );
  });
}

/** @param {Screen | null} screen */
function stopQuietly(screen) {
  try {
    screen?.stop?.();
  } catch (failure) {
    reportError("crash", failure, { where: "screen_stop" });
  }
}

/**
 * The origin the settings overlay takes from the screen under it. The assistant passes on its own origin, so
 * that going back to it still knows where it was opened from.
 * @param {Screen} front @returns {Origin | undefined}
 */
function originOf(front) {
  const name = front.name;
  if (name === "assistant") return front.from ? { screen: "assistant", from: front.from } : { screen: "assistant" };
  if (name === "people" || name === "person") return { screen: "people" };
  return undefined;
}

/**
 * @param {{ shell: ShellParts, deps: RouterDeps, matchMedia?: ((query: string) => { matches: boolean } | null) | null,
 *           doc?: Document }} options
 */
export function createRouter({ shell, deps, matchMedia, doc = document }) {
  const screens = deps.screens;
  const media = matchMedia === undefined ? (typeof globalThis.matchMedia === "function" ? globalThis.matchMedia.bind(globalThis) : null) : matchMedia;
  /** @type {Screen | null} */
  let front = null;
  /** @type {Screen | null} */
  let keptRecord = null;
  /** @type {Promise<void> | null} */
  let recordBuild = null;
  let reopens = 0;

  /** @param {string} name */
  const tellName = (name) => {
    shell.setScreen(name);
    noteScreen(name);
  };

  const overlay = createOverlay({
    over: shell.over,
    doc,
    shown: (screen) => {
      tellName(screen.name);
      recordEvent("screen_viewed", { screen: screen.name });
    },
    closed: () => {
      if (!front) return;
      tellName(front.name);
      noteCurrentMeeting(front.meetingId);
    },
  });

  /** @param {Screen} screen */
  const show = (screen) => {
    overlay.close();
    if (front && front !== screen && front !== keptRecord) stopQuietly(front);
    front = screen;
    noteCurrentMeeting(screen.meetingId);
    tellName(screen.name);
    recordEvent("screen_viewed", { screen: screen.name });
    clear(shell.main);
    shell.main.append(screen.node);
    shell.main.scrollTop = 0;
  };

  /**
   * The three side panels of the meetings list, stopped together; each may ask the list to load again.
   * @param {() => void} [askLoad]
   */
  const sidePanels = (askLoad = () => {}) => {
    const panels = deps.sidePanels.map((build) => build(askLoad));
    return {
      panels,
      stop() {
        for (const panel of panels) {
          try {
            panel.stop?.();
          } catch (failure) {
            reportError("crash", failure, { where: "side_panel_stop" });
          }
        }
      },
    };
  };

  const openRecord = () => {
    if (keptRecord) {
      show(keptRecord);
      return Promise.resolve();
    }
    if (recordBuild) return recordBuild;
    recordBuild = (async () => {
      let attach = null;
      try {
        attach = attachInfo(await statusWait(platform().recorder), scheduler.now());
      } catch (failure) {
        reportError("record_status", failure, { place: "record" });
      }
      /** @type {Screen | null} */
      let built = null;
      let endedEarly = false;
      const hooks = {
        ended: () => {
          if (built === null) endedEarly = true;
          else if (keptRecord === built) keptRecord = null;
        },
        /** @param {Node} node */
        showing: (node) => front !== null && front.node === node,
        reopen: () => {
          if (reopens >= 1) return;
          reopens += 1;
          void openRecord();
        },
      };
      built = screens.record(router, platform().recorder, hooks, attach ?? undefined);
      if (!endedEarly) keptRecord = built;
      show(built);
    })().finally(() => {
      recordBuild = null;
    });
    return recordBuild;
  };

  /** @param {number} adopted */
  const toWelcome = (adopted) => show(screens["calendar-welcome"](router, adopted));

  const router = {
    /** @param {number} [adopted] */
    toList(adopted) {
      deps.loadTeamOnce();
      deps.loadReminderOnce();
      deps.startUploads();
      deps.parkedSweep();
      show(screens.meetings(router, adopted ?? 0, sidePanels));
      deps.askNoticesOnce();
      deps.refreshOffers("open");
    },
    /** @returns {Promise<void>} */
    toRecord() {
      if (keptRecord && front === keptRecord) return Promise.resolve();
      reopens = 0;
      return openRecord();
    },
    /** @param {string} id @param {{ query?: string, from?: Origin }} [options] */
    toDetail(id, options = {}) {
      const current = deps.currentRecordingId(id) || id;
      const live = currentLive();
      if (live && live.meetingId && live.meetingId === current) {
        void router.toRecord();
        return;
      }
      show(screens.meeting(router, current, options));
    },
    /** @param {{ from?: Origin, door?: string, via?: string }} [options] */
    toProfile(options = {}) {
      const wide = media?.(WIDE_QUERY)?.matches === true;
      if (wide && front && front.name !== "profile") {
        const from = options.from ?? originOf(front);
        overlay.open((closer) => screens.profile(router, { ...options, from }, closer));
        return;
      }
      show(screens.profile(router, options));
    },
    toPeople() {
      show(screens.people(router));
    },
    /** @param {{ from?: Origin }} [options] where its back button goes; the meetings list when not given */
    toAssistant(options = {}) {
      show(screens.assistant(router, options.from ? { from: options.from } : {}));
    },
    /** @param {string} id */
    toPerson(id) {
      show(screens.person(router, id));
    },
    /** @param {string} [error] */
    toSignIn(error) {
      show(screens.signin(toWelcome, error));
    },
    /** @param {number} adopted */
    toWelcome,
    /** @param {string} title @param {string} hint */
    toFatal(title, hint) {
      const node = fatalScreen(title, hint);
      node.dataset.screen = "fatal";
      show({ name: "fatal", node });
    },
    /** The shell's search button: the screen in front searches, or the meetings list does. */
    toSearch() {
      overlay.close();
      if (!front?.openSearch) router.toList();
      front?.openSearch?.();
    },
    /** @returns {Screen | null} */
    front: () => front,
    /** @returns {Screen | null} */
    overlayScreen: () => overlay.screen(),
  };
  return router;
}
