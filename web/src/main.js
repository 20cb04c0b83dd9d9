// The main window's page: one instance of each page-wide part, wired together, then start.
import "./shared/boot.js";
import { getMe } from "./api/me.js";
import { createApiClient } from "./api/request.js";
import { createHidden } from "./api/hidden.js";
import { createRecordingsApi } from "./api/recordings.js";
import { createSession } from "./api/session.js";
import { newUuid } from "./api/uuid.js";
import { createRecording, currentRouter, installPage, livePush, platform, recordingsApi, uploadQueue } from "./app/page.js";
import { start } from "./app/start.js";
import { startSurfaceFlows } from "./app/surface-flows.js";
import { identifyUser, postDiag, reportError, resetAnalytics } from "./diag/report.js";
import { recordEvent } from "./diag/trail.js";
import { scheduler } from "./kit/scheduler.js";
import { userAgent } from "./platform/agent.js";
import { createBridge } from "./platform/bridge.js";
import { createDesktopPlatform } from "./platform/desktop.js";
import { ensureCompany, resetCompany, teamGreeting } from "./account/company.js";
import { resetAccountFlags } from "./account/flags.js";
import { meetingScreen } from "./meeting/screen.js";
import { asideCards, parkedSweep } from "./meetings/asides.js";
import { giveBackNextPrivate, takeNextPrivate } from "./meetings/audience.js";
import { meetingsScreen } from "./meetings/screen.js";
import { peopleScreen } from "./people/list.js";
import { personScreen } from "./people/person.js";
import { resetRoster } from "./people/roster.js";
import { listenTray } from "./platform/tray.js";
import { publishLive } from "./record/live.js";
import { cancellableRecorder } from "./record/logic.js";
import { createRecordScreen } from "./record/screen.js";
import { forgetRecordedEvent, noteRecordedEvent, readUpcoming, takeUpcomingChoice } from "./calendar/upcoming.js";
import { inviteCards } from "./calendar/invites.js";
import { clearMeetingOffers, setOfferFailureReporter, settleOffersAtStart } from "./calendar/offers.js";
import { offerPass, startOfferPlanner } from "./calendar/planner.js";
import { ensureReminderSettings, resetReminderSettings } from "./calendar/reminders.js";
import { upcomingBox } from "./calendar/upcoming-box.js";
import { calendarWelcome } from "./calendar/welcome.js";
import { settingsScreen } from "./settings/screen.js";
import { noticeExplainer } from "./settings/notices.js";
import { assistantScreen } from "./assistant/screen.js";
import { callOfferLoop } from "./offers/loop.js";
import { offerRows } from "./offers/rows.js";
import { onMutedChange } from "./offers/store.js";
import { inMeetingSearch } from "./search/in-meeting.js";
import { meetingSearch } from "./search/meetings.js";
import { host } from "./shared/host.js";
import { apiBase, buildMark } from "./shared/settings.js";
import { shareSlot } from "./share/slot.js";
import { signInScreen } from "./signin/screen.js";
import { currentLanguage } from "./strings/index.js";
import { transcriptAside } from "./transcript/aside.js";
import { castRow } from "./transcript/cast.js";
import { transcriptPlayer } from "./transcript/player.js";

// The collaborators that later screens and queues own. Each stays a no-op until its module is wired here.
const laterParts = {
  /** @type {() => (() => void)[]} */
  userCacheClearers: () => [resetCompany, resetAccountFlags, resetRoster, clearMeetingOffers, resetReminderSettings],
  /** The macOS update flow and application menu; nothing on the other surfaces. */
  startMacFlows: () => {},
};

const bridge = createBridge();
const language = () => currentLanguage;

// Upload progress is emitted from the first part on, so it is listened for before anything else runs.
bridge
  .listenEvent("ulvo://upload-reach", (event) => {
    const reach = event?.payload;
    if (reach && typeof reach === "object") uploadQueue().noteUploadReach(reach);
  })
  .catch(() => {});

const session = createSession({
  storage: () => host.storage(),
  record: recordEvent,
  identify: identifyUser,
  resetIdentity: resetAnalytics,
  cacheClearers: () => laterParts.userCacheClearers(),
});
const { apiRequest } = createApiClient({ apiBase, fetch: (url, init) => host.fetch(url, init), session, language });
const ua = userAgent();
const desktop = createDesktopPlatform({
  bridge,
  storage: () => host.storage(),
  ua,
  settings: { apiBase, build: buildMark },
  session,
  language,
  scheduler,
  report: reportError,
  record: recordEvent,
  router: () => currentRouter(),
  offersRows: { rows: offerRows, onChange: onMutedChange },
});
const hidden = createHidden();
installPage({
  session,
  api: { apiRequest },
  hidden,
  recordings: createRecordingsApi({
    apiRequest,
    surface: desktop.surface,
    newUuid: () => newUuid(),
    withoutHidden: (rows) => hidden.withoutHidden(rows),
  }),
  me: () => getMe(apiRequest),
});

/**
 * The meetings list's calendar slots: the "Coming up" box and the invite card under it. The card waits while
 * the box offers to connect a calendar, and looks again whenever that offer comes or goes.
 * @param {any} router
 */
function calendarSlots(router) {
  /** @type {ReturnType<typeof upcomingBox> | null} */
  let box = null;
  /** @type {ReturnType<typeof inviteCards> | null} */
  let invites = null;
  return {
    upcomingBox: () => {
      box = upcomingBox(router, () => invites?.repaint());
      return box;
    },
    inviteCards: () => {
      invites = inviteCards(router, () => box?.offering() === true);
      return invites;
    },
  };
}

/**
 * What the meetings list and the meeting screen take from the rest of the page: from the upload queue its
 * states, progress and change feeds, its pass, and the delete that also takes a meeting out of the queue; the
 * transcript's player, aside and voices row; both searches; the share button; the team's greeting.
 * @returns {Partial<import("./meetings/needs.js").ScreenNeeds>}
 */
function screenNeeds() {
  const queue = uploadQueue();
  return {
    transcript: { transcriptPlayer, transcriptAside, castRow },
    meetingSearch,
    inMeetingSearch,
    shareSlot,
    teamGreeting: (read) => {
      const node = teamGreeting(read);
      return node ? { node } : null;
    },
    uploadState: (id) => queue.uploadState(id),
    uploadProgress: (id) => queue.uploadProgress(id),
    onPendingCount: (fn) => queue.onPendingCount(fn),
    onUploadProgress: (fn) => queue.onUploadProgress(fn),
    uploadPass: () => queue.uploadPass(),
    deleteMeeting: (meeting) => queue.deleteMeeting(meeting),
  };
}

/**
 * The Record screen's collaborators. The queue and the live push are the page's single ones, reached at each
 * use: both are made on first use, after the session is installed.
 */
const recordScreen = createRecordScreen({
  hostRecordDevices: desktop.hostRecordDevices,
  callApp: () => desktop.callApp(),
  discard: (capture) => desktop.discard(capture),
  queue: {
    enqueueUpload: (id, capture, notes, keepPrivate) => uploadQueue().enqueueUpload(id, capture, notes, keepPrivate),
    removeFromQueue: (id) => uploadQueue().removeFromQueue(id),
    deleteRecording: (id) => uploadQueue().deleteRecording(id),
    rememberDone: (capture) => uploadQueue().rememberDone(capture),
    currentRecordingId: (id) => uploadQueue().currentRecordingId(id),
    saveDraft: (id, text, lines) => uploadQueue().saveDraft(id, text, lines),
    readDraft: (id) => uploadQueue().readDraft(id),
    dropDrafts: (...ids) => uploadQueue().dropDrafts(...ids),
  },
  live: {
    startLive: (id) => livePush().startLive(id),
    stopLive: () => livePush().stopLive(),
    abandonLive: (id) => livePush().abandonLive(id),
  },
  recordings: {
    createRecording: (...args) => createRecording(...args),
    markRecording: (id) => recordingsApi().markRecording(id),
    patchRecording: (id, body) => recordingsApi().patchRecording(id, body),
  },
  newUuid: () => newUuid(),
  publishLive,
  upcoming: { readUpcoming, takeUpcomingChoice, noteRecordedEvent, forgetRecordedEvent },
  nextPrivate: { take: takeNextPrivate, giveBack: giveBackNextPrivate },
  settleOffersAtStart,
  report: reportError,
  record: recordEvent,
  scheduler,
});

const app = document.getElementById("app");
if (app) {
  start(
    { root: app, platform: desktop },
    {
      ...laterParts,
      startUploads: () => uploadQueue().startUploads(),
      onRecordingRenamed: (listener) => uploadQueue().onRecordingRenamed(listener),
      currentRecordingId: (id) => uploadQueue().currentRecordingId(id),
      uploadProgress: (recordingId, sent, total) => uploadQueue().noteUploadReach({ recordingId, sent, total }),
      wrapRecorder: cancellableRecorder,
      parkedSweep,
      loadTeamOnce: () => ensureCompany(),
      offerFailureReporter: setOfferFailureReporter,
      giveRouterToOffers: startOfferPlanner,
      loadReminderOnce: ensureReminderSettings,
      refreshOffers: () => offerPass("open"),
      askNoticesOnce: noticeExplainer,
      sidePanels: [
        () => {
          const queue = uploadQueue();
          return asideCards({
            stalledUploads: () => queue.stalledUploads(),
            onPendingCount: (fn) => queue.onPendingCount(fn),
            onUploadProgress: (fn) => queue.onUploadProgress(fn),
            record: recordEvent,
          });
        },
      ],
      screens: {
        /** @param {any} router @param {number} adopted @param {any} panels */
        meetings: (router, adopted, panels) =>
          meetingsScreen(router, adopted, panels, { ...screenNeeds(), ...calendarSlots(router) }),
        /** @param {any} router @param {string} id @param {{ query?: string, from?: any }} [options] */
        meeting: (router, id, options) => meetingScreen(router, id, options ?? {}, screenNeeds()),
        record: recordScreen,
        people: peopleScreen,
        person: personScreen,
        /** @param {any} router @param {number} adopted */
        "calendar-welcome": (router, adopted) => calendarWelcome(() => router.toList(adopted)),
        profile: settingsScreen,
        assistant: assistantScreen,
        /** @param {(adopted: number) => void} onSignedIn @param {string} [error] */
        signin: (onSignedIn, error) => signInScreen(onSignedIn, error ?? "", { platform: platform(), postDiag, record: recordEvent }),
      },
    },
  );
}
void listenTray(bridge, () => currentRouter());
callOfferLoop({ bridge });
startSurfaceFlows(desktop, laterParts);
