// The page's start: binds it to its platform, restores the session, builds the shell and the router, and
// chooses the first screen. Collaborators that later screens own come in through deps, each a no-op until
// its module is wired in main.js.
import { bindDiagnostics, identifyUser, installCrashReports, reportError, startAnalytics } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { clear } from "../kit/el.js";
import { installPressFeedback } from "../kit/press.js";
import { scheduler } from "../kit/scheduler.js";
import { attachInfo } from "../record/attach.js";
import { textOf } from "../strings/index.js";
import { currentUser, fetchMe, keepPlatform, pageSession, platform, publishRouter } from "./page.js";
import { createRouter, statusWait } from "./router.js";
import { createShell } from "./shell.js";
import { standInScreens } from "./stand-ins.js";
import { startViewportCheck, watchKeyboard } from "./viewport.js";

/** @typedef {import("./router.js").ScreenBuilders} ScreenBuilders */
/** @typedef {import("./router.js").SidePanel} SidePanel */

/**
 * @typedef {{
 *   wrapRecorder: (recorder: any) => any,
 *   startUploads: () => unknown,
 *   onRecordingRenamed: (listener: (oldId: string, newId: string) => void) => unknown,
 *   currentRecordingId: (id: string) => string | null | undefined,
 *   offerFailureReporter: (report: (failure: unknown, offers: number) => void) => unknown,
 *   giveRouterToOffers: (router: any) => unknown,
 *   loadTeamOnce: () => unknown,
 *   loadReminderOnce: () => unknown,
 *   parkedSweep: () => unknown,
 *   askNoticesOnce: () => unknown,
 *   refreshOffers: (reason: string) => unknown,
 *   userCacheClearers: () => (() => void)[],
 *   uploadProgress: (recordingId: string, sent: number, total: number) => unknown,
 *   sidePanels: ((askLoad: () => void) => SidePanel)[],
 *   screens: ScreenBuilders,
 *   matchMedia: ((query: string) => any) | null,
 * }} StartDeps
 */

const nothing = () => undefined;

/** @type {StartDeps} */
const DEFAULT_DEPS = {
  wrapRecorder: (recorder) => recorder,
  startUploads: nothing,
  onRecordingRenamed: nothing,
  currentRecordingId: nothing,
  offerFailureReporter: nothing,
  giveRouterToOffers: nothing,
  loadTeamOnce: nothing,
  loadReminderOnce: nothing,
  parkedSweep: nothing,
  askNoticesOnce: nothing,
  refreshOffers: nothing,
  userCacheClearers: () => [],
  uploadProgress: nothing,
  sidePanels: [],
  screens: standInScreens,
  matchMedia: typeof globalThis.matchMedia === "function" ? (query) => globalThis.matchMedia(query) : null,
};

/**
 * @param {{ root: HTMLElement, platform: any, signedIn?: { adopted: number }, signInError?: string }} options
 * @param {Partial<StartDeps>} [givenDeps]
 * @returns {{ router: ReturnType<typeof createRouter>, shell: ReturnType<typeof createShell> }}
 */
export function start({ root, platform: given, signedIn, signInError }, givenDeps = {}) {
  /** @type {StartDeps} */
  const deps = { ...DEFAULT_DEPS, ...givenDeps, screens: { ...standInScreens, ...(givenDeps.screens ?? {}) } };
  const session = pageSession();
  // The page's window; under node:test the DOM stand-in's.
  const win = /** @type {any} */ (globalThis).window ?? globalThis;

  // 1. The recorder every screen sees is the one whose start a stop can cancel.
  keepPlatform({ ...given, recorder: deps.wrapRecorder(given.recorder) });
  const { apiBase, build, surface } = platform();

  // 2. Diagnostics first, so that everything after can report; the token is a secret from the start.
  bindDiagnostics({ apiBase, build, surface, secrets: () => [session.tokenOrNull()] });
  startAnalytics({ key: given.analytics?.key ?? null, host: given.analytics?.host ?? null, surface, build });
  installCrashReports(win);

  // 3.
  installPressFeedback();

  // 4.
  deps.offerFailureReporter((failure, offers) => reportError("offer_withdraw", failure, { offers }));

  // 5. A migrated session is checked against the service in the background; its failure changes nothing.
  const restored = session.restoreSession();
  const user = session.currentUser();
  if (restored && typeof user?.id === "string") identifyUser(user.id);
  if (restored && session.isUnverified()) {
    const token = session.tokenOrNull();
    fetchMe()
      .then((answer) => {
        if (token) session.checkUnverified(token, answer?.user?.id);
      })
      .catch(() => {});
  }

  // 6.
  /** @type {ReturnType<typeof createRouter> | null} */
  let router = null;
  const shell = createShell(
    {
      toList: () => router?.toList(),
      toRecord: () => router?.toRecord(),
      toPeople: () => router?.toPeople(),
      toProfile: () => router?.toProfile(),
      toSearch: () => router?.toSearch(),
    },
    { matchMedia: deps.matchMedia, currentUser: () => safeUser() },
  );
  clear(root);
  root.append(shell.node);
  document.title = textOf("appName");
  watchKeyboard(shell.node, { win });
  startViewportCheck(shell.node, { win });

  // 7.
  const built = createRouter({ shell, deps, matchMedia: deps.matchMedia });
  router = built;
  publishRouter(built);

  // 8.
  session.setSessionLostHandler(() => {
    recordEvent("session_lost");
    built.toSignIn();
  });

  // 9. The upload queue rebuilt a meeting under a new id: the open meeting follows it.
  deps.onRecordingRenamed((oldId, newId) => {
    const front = built.front();
    if (front?.name === "meeting" && front.meetingId === oldId) built.toDetail(newId, { from: front.from });
  });

  // 10.
  recordEvent("app_opened", { signed_in: restored });
  if (restored) deps.startUploads();
  deps.giveRouterToOffers(built);

  // 11.
  if (apiBase === "") {
    recordEvent("app_not_configured");
    built.toFatal(textOf("notConfigured"), textOf("notConfiguredHint"));
    return { router: built, shell };
  }
  if (signedIn && restored) built.toWelcome(signedIn.adopted);
  else if (restored) built.toList();
  else built.toSignIn(signInError);

  // 12. A capture still running from before a reload takes the Record screen back.
  if (restored) {
    statusWait(platform().recorder)
      .then(
        (answer) => {
          if (attachInfo(answer, scheduler.now())) void built.toRecord();
        },
        (failure) => reportError("record_status", failure, { place: "launch" }),
      );
  }
  return { router: built, shell };
}

/** The account button's user; a session that cannot answer leaves the button on its plain label. */
function safeUser() {
  try {
    return currentUser();
  } catch {
    return null;
  }
}
