// The desktop platform: the one object through which every screen reaches the native side.
import { deviceNameOf, surfaceOf } from "./agent.js";
import { captureRecordOf } from "./capture-record.js";
import { createHostRecordDevices, createHostSettings, forgetObsoleteSource, readChosen } from "./devices.js";

/**
 * @typedef {import("./bridge.js").Bridge} Bridge
 * @typedef {import("../shared/host.js").HostStorage} HostStorage
 * @typedef {import("../kit/scheduler.js").Scheduler} Scheduler
 * @typedef {import("./devices.js").OffersRows} OffersRows
 * @typedef {import("./devices.js").DeviceContext} DeviceContext
 * @typedef {import("./capture-record.js").CaptureRecord} CaptureRecord
 * @typedef {{ tokenOrNull(): string | null, saveSession(answer: any): { adopted: number } }} PlatformSession
 * @typedef {{ toProfile(): unknown }} SettingsRouter
 * @typedef {{ id: string, name: string, meetingApp?: boolean, micOpen?: boolean }} CaptureSource
 * @typedef {{ eventId: string, title: string, subtitle?: string, body: string, at: number }} MeetingOffer
 */

/** A source list older than this no longer tells which call is on. */
const SOURCE_CACHE_MS = 12000;

/**
 * @param {{ bridge: Bridge, storage: () => HostStorage | null, ua: string,
 *           settings: { apiBase: string, build: string }, session: PlatformSession, language: () => string,
 *           scheduler: Scheduler, report: (kind: string, failure: unknown, properties?: Record<string, unknown>) => unknown,
 *           record: (name: string, properties?: Record<string, unknown>) => unknown,
 *           router: () => SettingsRouter | null, offersRows?: OffersRows | null }} needs
 */
export function createDesktopPlatform({
  bridge,
  storage,
  ua,
  settings,
  session,
  language,
  scheduler,
  report,
  record,
  router,
  offersRows = null,
}) {
  const apiBase = String(settings.apiBase ?? "").replace(/\/+$/, "");
  const build = String(settings.build);
  const surface = surfaceOf(ua);
  /** @type {{ id: string, path: string } | null} */
  let liveTarget = null;
  /** @type {string | null} */
  let pendingSource = null;
  /** @type {{ at: number, call: number, sources: unknown } | null} */
  let sourceCache = null;
  let sourceCalls = 0;
  let signInSeq = 0;

  forgetObsoleteSource(storage());

  /** @type {DeviceContext} */
  const devices = {
    bridge,
    storage,
    scheduler,
    report,
    record,
    openPickers: new Set(),
    lists: { inputs: [], outputs: [] },
  };

  /** The bearer token, or the refusal every signed-in command gives without one. */
  const token = () => {
    const t = session.tokenOrNull();
    if (!t) throw new Error("not signed in");
    return t;
  };

  /** @param {string} url */
  const openExternal = (url) => {
    bridge.invoke("plugin:opener|open_url", { url }).catch(() => {});
  };

  /** @returns {string | null} */
  const callApp = () => {
    if (!sourceCache || scheduler.now() - sourceCache.at > SOURCE_CACHE_MS) return null;
    const sources = /** @type {CaptureSource[]} */ (
      Array.isArray(sourceCache.sources) ? sourceCache.sources.filter((s) => s && typeof s === "object") : []
    );
    const nameOf = (/** @type {CaptureSource} */ s) => (typeof s.name === "string" ? s.name : null);
    if (pendingSource !== null) {
      const chosen = sources.find((s) => s.id === pendingSource && s.meetingApp === true);
      if (chosen) return nameOf(chosen);
    }
    const talking = sources.filter((s) => s.micOpen === true && s.meetingApp === true);
    return talking.length === 1 ? nameOf(talking[0]) : null;
  };

  /** @param {string} text */
  const copy = async (text) => {
    try {
      const clipboard = globalThis.navigator?.clipboard;
      if (clipboard && typeof clipboard.writeText === "function") {
        await clipboard.writeText(text);
        return;
      }
    } catch {
      // Refused (no focus, no permission): the document's copy command may still take it.
    }
    let copied = false;
    /** @type {HTMLTextAreaElement | null} */
    let area = null;
    try {
      area = document.createElement("textarea");
      area.value = text;
      area.setAttribute("readonly", "");
      area.style.position = "fixed";
      area.style.left = "-9999px";
      area.style.top = "0";
      document.body.append(area);
      area.select();
      copied = document.execCommand("copy") === true;
    } catch {
      copied = false;
    } finally {
      area?.remove();
    }
    if (!copied) throw new Error("this browser would not take the text");
  };

  /** @param {string} name @param {string} text @returns {Promise<"saved" | "cancelled">} */
  const save = async (name, text) => ((await bridge.invoke("save_text", { name, text })) === true ? "saved" : "cancelled");

  /** @param {string | null | undefined} meetingId */
  const start = async (meetingId) => {
    const sourceId = pendingSource;
    pendingSource = null;
    const store = storage();
    const answer = await bridge.invoke("plugin:capture|start_capture", {
      payload: {
        meetingId: meetingId ?? null,
        sourceId,
        microphone: true,
        system: true,
        micUid: readChosen(store, "mic")?.uid ?? null,
        outputUid: readChosen(store, "output")?.uid ?? null,
      },
    });
    const used = answer?.devices;
    if (used?.micFellBack || used?.outputFellBack) {
      record("capture_device_fallback", { mic: Boolean(used.micFellBack), output: Boolean(used.outputFellBack) });
    }
    liveTarget = meetingId ? { id: meetingId, path: answer?.path } : null;
  };

  const status = async () => {
    const answer = await bridge.invoke("plugin:capture|capture_status");
    // A page reloaded during a recording learns what it is writing from the first status that says so.
    if (answer?.recording && answer.meetingId && answer.path) liveTarget = { id: answer.meetingId, path: answer.path };
    return answer;
  };

  const pause = () => bridge.invoke("plugin:capture|pause_capture");
  const resume = () => bridge.invoke("plugin:capture|resume_capture");

  /** The handover stays open across the whole stop, so a quit cannot cut the file's last write. */
  const stop = async () => {
    await bridge.invoke("set_handover", { open: true }).catch(() => {});
    try {
      const answer = await bridge.invoke("plugin:capture|stop_capture");
      liveTarget = null;
      return captureRecordOf(answer, { build, ua });
    } finally {
      scheduler.setTimeout(() => {
        bridge.invoke("set_handover", { open: false }).catch(() => {});
      }, 0);
    }
  };

  const noticeStatus = () => bridge.invoke("notice_status");
  const requestNotices = () => bridge.invoke("request_notices");
  const openNoticeSettings = () => bridge.invoke("open_notice_settings");
  // The notices' own settings exist only on a Mac; elsewhere the member stays absent, not a no-op.
  const recorder = {
    start,
    status,
    pause,
    resume,
    stop,
    noticeStatus,
    requestNotices,
    ...(surface === "macos" ? { openNoticeSettings } : {}),
  };

  /** @param {string} recordingId @param {CaptureRecord} capture */
  const upload = async (recordingId, capture) => {
    const req = {
      apiBase,
      token: token(),
      recordingId,
      path: capture.audio,
      mime: typeof capture.mime === "string" && capture.mime !== "" ? capture.mime : "audio/ogg",
      durationSec: capture.fileDurationSec,
      wallClockSec: capture.wallClockSec,
      interruptions: capture.interruptions,
      client: JSON.stringify(capture.client ?? {}),
      lang: language(),
    };
    return bridge.invoke("upload_recording", { req });
  };

  /** @param {string} recordingId */
  const push = async (recordingId) => {
    if (!liveTarget || liveTarget.id !== recordingId) return { sent: 0, held: 0, before: 0, reach: 0 };
    const req = { apiBase, token: token(), recordingId, path: liveTarget.path, lang: language() };
    return bridge.invoke("push_live", { req });
  };

  /** @param {string} recordingId */
  const abandon = async (recordingId) => {
    const req = { apiBase, token: token(), recordingId, path: "", lang: language() };
    return bridge.invoke("abandon_live", { req });
  };

  /** @param {CaptureRecord} capture */
  const discard = async (capture) => {
    await bridge.invoke("plugin:capture|discard_local", { path: capture.audio });
    return null;
  };

  const deviceName = () => deviceNameOf(ua, scheduler.now());

  /**
   * Only the newest attempt may keep its answer: an older one that comes back late would replace the
   * session the page has already moved on with.
   * @param {string} provider
   */
  const signIn = async (provider) => {
    const mine = ++signInSeq;
    const answer = await bridge.invoke("sign_in", { apiBase, deviceName: deviceName(), provider });
    if (!(typeof answer?.token === "string" && answer.token)) throw new Error("the server returned no access token");
    if (mine !== signInSeq) return { adopted: 0, stored: false };
    return { ...session.saveSession(answer), stored: true };
  };

  /** @param {string} provider @param {string | null | undefined} hint */
  const connect = async (provider, hint) => {
    const answer = await bridge.invoke("calendar_authorize", { apiBase, token: token(), provider, hint: hint ?? null });
    return new URLSearchParams(typeof answer?.query === "string" ? answer.query : "");
  };

  /** @param {MeetingOffer[]} offers */
  const schedule = (offers) => {
    const now = scheduler.now();
    return bridge.invoke("schedule_meeting_offers", {
      offers: offers.map((o) => ({
        eventId: o.eventId,
        title: o.title,
        subtitle: o.subtitle,
        body: o.body,
        after: (o.at - now) / 1000,
      })),
    });
  };

  /** @param {Iterable<string>} eventIds */
  const withdraw = (eventIds) => bridge.invoke("withdraw_meeting_offers", { eventIds: [...eventIds] });

  const preparePlayback = async () => {};

  /** The cache keeps the answer of the call made last, whichever answer arrives last. */
  const fetchSources = async () => {
    const at = scheduler.now();
    const call = ++sourceCalls;
    const sources = await bridge.invoke("plugin:capture|list_sources");
    if (!sourceCache || sourceCache.call < call) sourceCache = { at, call, sources };
    return sources;
  };

  /** @param {string} place */
  const openSettings = async (place) => {
    try {
      await bridge.invoke("show_window");
    } catch (failure) {
      report("settings_show", failure, { place });
    }
    if (!session.tokenOrNull()) return;
    router()?.toProfile();
  };

  /** @param {string | null | undefined} sourceId */
  const setPendingSource = (sourceId) => {
    pendingSource = sourceId ?? null;
  };

  return {
    apiBase,
    build,
    surface,
    desktopHere: true,
    hostSettings: createHostSettings(devices, { offersRows }),
    hostRecordDevices: createHostRecordDevices(devices),
    openExternal,
    callApp,
    textOut: { copy, save },
    recorder,
    upload,
    live: { push, abandon },
    discard,
    signInProviders: ["apple", "google", "microsoft"],
    signIn,
    calendars: { connect },
    meetingOffers: { schedule, withdraw },
    deviceName,
    preparePlayback,
    fetchSources,
    openSettings,
    setPendingSource,
  };
}
