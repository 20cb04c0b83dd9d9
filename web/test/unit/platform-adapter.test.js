import assert from "node:assert/strict";
import { afterEach, describe, it } from "node:test";
import { deviceNameOf, surfaceOf } from "../../src/platform/agent.js";
import { errorText } from "../../src/platform/bridge.js";
import { captureRecordOf } from "../../src/platform/capture-record.js";
import { createDesktopPlatform } from "../../src/platform/desktop.js";
import { listenTray } from "../../src/platform/tray.js";
import { fakeBridge, settle } from "../fakes/bridge.js";
import { manualClock } from "../fakes/clock.js";
import { installDom } from "../fakes/dom.js";
import { MemoryStorage } from "../fakes/storage.js";

const AT = Date.UTC(2026, 2, 28, 23, 30, 0);
const LINUX_WEBKIT = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
const EDGE_WINDOWS =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36 Edg/124.0.2478.80";
const SAFARI_MAC =
  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15";
const HEADLESS_CHROME =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.0.0 Safari/537.36";

/** The plug-in's stop report, every one of its keys. */
const REPORT = {
  path: "/data/recordings/m-1.ogg",
  fileDurationSec: 61.52,
  wallClockSec: 63.1,
  pausedSec: 1.5,
  pauses: 1,
  lostSec: 0.25,
  bytes: 482133,
  stalls: 2,
  restarts: 3,
  restartsRecovered: 1,
  gaps: 4,
  longestGapSec: 12.349,
  micSec: 61.47,
  sysSec: 61.04999,
  deviceChanges: 1,
  lastRestartError: "device vanished",
  mime: "audio/ogg",
  micBuffers: 6150,
  sysBuffers: 6149,
  micMeanDb: -31.26,
  micPeakDb: -3.06,
  sysMeanDb: -120,
  sysPeakDb: -0.44,
  source: "system",
  microphone: true,
  system: true,
};

const RECORD = {
  audio: "/data/recordings/m-1.ogg",
  fileDurationSec: 61.52,
  wallClockSec: 63.1,
  pausedSec: 1.5,
  pauses: 1,
  lostSec: 0.25,
  interruptions: 2,
  restartAttempts: 3,
  mime: "audio/ogg",
  client: {
    build: "0.1.144-test",
    ua: LINUX_WEBKIT,
    source: "system",
    microphone: true,
    system: true,
    micBuffers: 6150,
    sysBuffers: 6149,
    micMeanDb: -31.3,
    micPeakDb: -3.1,
    sysMeanDb: -120,
    sysPeakDb: -0.4,
    bytes: 482133,
    stalls: 2,
    restartsRecovered: 1,
    longestGapSec: 12.3,
    gaps: 4,
    micSec: 61.5,
    sysSec: 61,
    deviceChanges: 1,
    lastRestartError: "device vanished",
  },
};

/** @type {(() => void)[]} */
let cleanups = [];
afterEach(() => {
  for (const fn of cleanups.splice(0)) fn();
});

/**
 * A platform over a fake shell, a manual clock and recorded reports and events.
 * @param {{ ua?: string, token?: string | null, store?: MemoryStorage }} [options]
 */
function harness({ ua = LINUX_WEBKIT, token = "tok-A", store = new MemoryStorage() } = {}) {
  const fake = fakeBridge();
  const time = manualClock(AT);
  cleanups.push(time.restore);
  /** @type {unknown[]} */
  const saved = [];
  const session = {
    token: /** @type {string | null} */ (token),
    tokenOrNull: () => session.token,
    /** @param {any} answer */
    saveSession: (answer) => {
      saved.push(answer);
      return { adopted: typeof answer.adopted === "number" ? answer.adopted : 0 };
    },
  };
  /** @type {{ kind: string, text: string, props: unknown }[]} */
  const reports = [];
  /** @type {{ name: string, props: unknown }[]} */
  const records = [];
  let profiles = 0;
  /** @type {{ toProfile(): void } | null} */
  let router = { toProfile: () => void profiles++ };
  const platform = createDesktopPlatform({
    bridge: fake.bridge,
    storage: () => store,
    ua,
    settings: { apiBase: "http://127.0.0.1:9/api//", build: "0.1.144-test" },
    session,
    language: () => "de",
    scheduler: time.clock,
    report: (kind, failure, props) => reports.push({ kind, text: errorText(failure), props }),
    record: (name, props) => records.push({ name, props }),
    router: () => router,
  });
  fake.answer("plugin:capture|start_capture", (args) => ({
    path: `/data/recordings/${args.payload.meetingId ?? "1774740600000"}.ogg`,
    devices: { mic: "Mic", output: "Speakers", micFellBack: false, outputFellBack: false },
    microphone: true,
    system: true,
  }));
  fake.answer("plugin:capture|stop_capture", () => REPORT);
  fake.answer("sign_in", () => ({ token: "tok-B", user: { id: "u-2" }, adopted: 2 }));
  fake.answer("calendar_authorize", () => ({ query: "state=s1&code=a%20b" }));
  fake.answer("save_text", () => true);
  return {
    fake,
    time,
    platform,
    session,
    saved,
    reports,
    records,
    store,
    profiles: () => profiles,
    dropRouter: () => (router = null),
  };
}

describe("the platform object", () => {
  it("has its members in order, and the notices' settings only on a Mac", () => {
    const members = [
      "apiBase", "build", "surface", "desktopHere", "hostSettings", "hostRecordDevices", "openExternal", "callApp",
      "textOut", "recorder", "upload", "live", "discard", "signInProviders", "signIn", "calendars", "meetingOffers",
      "deviceName", "preparePlayback", "fetchSources", "openSettings", "setPendingSource",
    ];
    const recorder = ["start", "status", "pause", "resume", "stop", "noticeStatus", "requestNotices"];
    const cases = [
      { ua: LINUX_WEBKIT, recorder },
      { ua: EDGE_WINDOWS, recorder },
      { ua: SAFARI_MAC, recorder: [...recorder, "openNoticeSettings"] },
    ];
    for (const c of cases) {
      const { platform } = harness({ ua: c.ua });
      assert.deepEqual(Object.keys(platform), members);
      assert.deepEqual(Object.keys(platform.recorder), c.recorder, c.ua);
      assert.deepEqual(Object.keys(platform.textOut), ["copy", "save"]);
      assert.deepEqual(Object.keys(platform.live), ["push", "abandon"]);
      assert.deepEqual(Object.keys(platform.calendars), ["connect"]);
      assert.deepEqual(Object.keys(platform.meetingOffers), ["schedule", "withdraw"]);
      assert.equal(platform.apiBase, "http://127.0.0.1:9/api");
      assert.equal(platform.build, "0.1.144-test");
      assert.equal(platform.desktopHere, true);
      assert.deepEqual(platform.signInProviders, ["apple", "google", "microsoft"]);
    }
  });

  it("removes the obsolete call-source key when it is made", () => {
    const store = new MemoryStorage({ "ulvo.desktop.source": "4242", "ulvo.desktop.mic": '{"uid":"m"}' });
    harness({ store });
    assert.deepEqual(store.keys(), ["ulvo.desktop.mic"]);
  });
});

describe("members that invoke", () => {
  const API = "http://127.0.0.1:9/api";
  const capture = { ...RECORD, mime: undefined };
  /**
   * @type {{ name: string, setup?: (h: ReturnType<typeof harness>) => unknown,
   *          call: (h: ReturnType<typeof harness>) => unknown, sent: { cmd: string, args: unknown }[], answer?: unknown }[]}
   */
  const cases = [
    {
      name: "openExternal",
      call: (h) => h.platform.openExternal("https://ulvo.example/help"),
      sent: [{ cmd: "plugin:opener|open_url", args: { url: "https://ulvo.example/help" } }],
      answer: undefined,
    },
    {
      name: "textOut.save",
      call: (h) => h.platform.textOut.save("notes.txt", "line one"),
      sent: [{ cmd: "save_text", args: { name: "notes.txt", text: "line one" } }],
      answer: "saved",
    },
    {
      name: "recorder.start with a pending source and stored choices",
      setup: (h) => {
        h.store.setItem("ulvo.desktop.mic", JSON.stringify({ uid: "mic-7", name: "Desk mic" }));
        h.store.setItem("ulvo.desktop.output", JSON.stringify({ uid: "", name: "broken" }));
        h.platform.setPendingSource("4242");
      },
      call: (h) => h.platform.recorder.start("m-1"),
      sent: [
        {
          cmd: "plugin:capture|start_capture",
          args: {
            payload: {
              meetingId: "m-1", sourceId: "4242", microphone: true, system: true, micUid: "mic-7", outputUid: null,
            },
          },
        },
      ],
      answer: undefined,
    },
    {
      name: "recorder.start takes the pending source once",
      setup: async (h) => {
        h.platform.setPendingSource("4242");
        await h.platform.recorder.start("m-0");
      },
      call: (h) => h.platform.recorder.start(null),
      sent: [
        {
          cmd: "plugin:capture|start_capture",
          args: {
            payload: { meetingId: null, sourceId: null, microphone: true, system: true, micUid: null, outputUid: null },
          },
        },
      ],
      answer: undefined,
    },
    {
      name: "recorder.status",
      call: (h) => h.platform.recorder.status(),
      sent: [{ cmd: "plugin:capture|capture_status", args: {} }],
      answer: null,
    },
    { name: "recorder.pause", call: (h) => h.platform.recorder.pause(), sent: [{ cmd: "plugin:capture|pause_capture", args: {} }] },
    { name: "recorder.resume", call: (h) => h.platform.recorder.resume(), sent: [{ cmd: "plugin:capture|resume_capture", args: {} }] },
    { name: "recorder.noticeStatus", call: (h) => h.platform.recorder.noticeStatus(), sent: [{ cmd: "notice_status", args: {} }] },
    { name: "recorder.requestNotices", call: (h) => h.platform.recorder.requestNotices(), sent: [{ cmd: "request_notices", args: {} }] },
    {
      name: "recorder.openNoticeSettings is absent off a Mac",
      call: (h) => /** @type {any} */ (h.platform.recorder).openNoticeSettings?.(),
      sent: [],
    },
    {
      name: "upload, with audio/ogg for a missing mime",
      call: (h) => h.platform.upload("rec-1", /** @type {any} */ (capture)),
      sent: [
        {
          cmd: "upload_recording",
          args: {
            req: {
              apiBase: API, token: "tok-A", recordingId: "rec-1", path: "/data/recordings/m-1.ogg", mime: "audio/ogg",
              durationSec: 61.52, wallClockSec: 63.1, interruptions: 2, client: JSON.stringify(RECORD.client), lang: "de",
            },
          },
        },
      ],
    },
    {
      name: "upload keeps a given mime",
      call: (h) => h.platform.upload("rec-1", /** @type {any} */ ({ ...RECORD, mime: "audio/webm" })),
      sent: [
        {
          cmd: "upload_recording",
          args: {
            req: {
              apiBase: API, token: "tok-A", recordingId: "rec-1", path: "/data/recordings/m-1.ogg", mime: "audio/webm",
              durationSec: 61.52, wallClockSec: 63.1, interruptions: 2, client: JSON.stringify(RECORD.client), lang: "de",
            },
          },
        },
      ],
    },
    {
      name: "live.push for the live recording",
      setup: (h) => h.platform.recorder.start("m-1"),
      call: (h) => h.platform.live.push("m-1"),
      sent: [
        {
          cmd: "push_live",
          args: { req: { apiBase: API, token: "tok-A", recordingId: "m-1", path: "/data/recordings/m-1.ogg", lang: "de" } },
        },
      ],
    },
    {
      name: "live.abandon",
      call: (h) => h.platform.live.abandon("m-1"),
      sent: [{ cmd: "abandon_live", args: { req: { apiBase: API, token: "tok-A", recordingId: "m-1", path: "", lang: "de" } } }],
    },
    {
      name: "discard, through the capture plug-in",
      call: (h) => h.platform.discard(/** @type {any} */ (RECORD)),
      sent: [{ cmd: "plugin:capture|discard_local", args: { path: "/data/recordings/m-1.ogg" } }],
      answer: null,
    },
    {
      name: "signIn",
      call: (h) => h.platform.signIn("google"),
      sent: [{ cmd: "sign_in", args: { apiBase: API, deviceName: "Desktop · 2026-03-28", provider: "google" } }],
      answer: { adopted: 2, stored: true },
    },
    {
      name: "calendars.connect with a hint",
      call: async (h) => [...(await h.platform.calendars.connect("microsoft", "ana@example.org"))],
      sent: [{ cmd: "calendar_authorize", args: { apiBase: API, token: "tok-A", provider: "microsoft", hint: "ana@example.org" } }],
      answer: [["state", "s1"], ["code", "a b"]],
    },
    {
      name: "calendars.connect without a hint",
      call: (h) => h.platform.calendars.connect("google"),
      sent: [{ cmd: "calendar_authorize", args: { apiBase: API, token: "tok-A", provider: "google", hint: null } }],
    },
    {
      name: "meetingOffers.schedule, seconds with their fraction",
      call: (h) =>
        h.platform.meetingOffers.schedule([
          { eventId: "e1", title: "Standup", subtitle: "in 1 min", body: "Record it?", at: AT + 90_500 },
          { eventId: "e2", title: "Review", body: "Record it?", at: AT - 250 },
        ]),
      sent: [
        {
          cmd: "schedule_meeting_offers",
          args: {
            offers: [
              { eventId: "e1", title: "Standup", subtitle: "in 1 min", body: "Record it?", after: 90.5 },
              { eventId: "e2", title: "Review", body: "Record it?", after: -0.25 },
            ],
          },
        },
      ],
    },
    {
      name: "meetingOffers.withdraw",
      call: (h) => h.platform.meetingOffers.withdraw(new Set(["e1", "e2"])),
      sent: [{ cmd: "withdraw_meeting_offers", args: { eventIds: ["e1", "e2"] } }],
    },
    { name: "fetchSources", call: (h) => h.platform.fetchSources(), sent: [{ cmd: "plugin:capture|list_sources", args: {} }] },
    { name: "openSettings", call: (h) => h.platform.openSettings("menu"), sent: [{ cmd: "show_window", args: {} }] },
    { name: "preparePlayback", call: (h) => h.platform.preparePlayback(), sent: [], answer: undefined },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const h = harness();
      await c.setup?.(h);
      await settle();
      const before = h.fake.invoked().length;
      const answer = await c.call(h);
      await settle();
      assert.deepEqual(h.fake.invoked().slice(before), c.sent);
      if ("answer" in c) assert.deepEqual(answer, c.answer);
    });
  }

  it("openNoticeSettings invokes its command on a Mac", async () => {
    const h = harness({ ua: SAFARI_MAC });
    await /** @type {any} */ (h.platform.recorder).openNoticeSettings();
    assert.deepEqual(h.fake.invoked(), [{ cmd: "open_notice_settings", args: {} }]);
  });

  it("save answers cancelled when the panel was closed", async () => {
    const h = harness();
    h.fake.answer("save_text", () => false);
    assert.equal(await h.platform.textOut.save("a.txt", "x"), "cancelled");
  });

  it("a start whose device fell back records it", async () => {
    const h = harness();
    h.fake.script("plugin:capture|start_capture", {
      resolve: { path: "/r/m.ogg", devices: { mic: "Built-in", output: "Speakers", micFellBack: true, outputFellBack: false } },
    });
    await h.platform.recorder.start("m");
    assert.deepEqual(h.records, [{ name: "capture_device_fallback", props: { mic: true, output: false } }]);
  });
});

describe("recorder.stop", () => {
  const cases = [
    { name: "a passing stop", stop: { resolve: REPORT }, handover: null, result: RECORD, liveAfter: false },
    { name: "a failing stop", stop: { reject: "nothing is recording" }, handover: null, result: "nothing is recording", liveAfter: true },
    { name: "a passing stop with a failing handover", stop: { resolve: REPORT }, handover: "window is gone", result: RECORD, liveAfter: false },
  ];
  for (const c of cases) {
    it(`${c.name}: handover open, stop, then handover closed on the next timer`, async () => {
      const h = harness();
      await h.platform.recorder.start("m-1");
      if (c.handover) h.fake.answer("set_handover", () => Promise.reject(c.handover));
      h.fake.script("plugin:capture|stop_capture", c.stop);
      const before = h.fake.invoked().length;
      /** @type {unknown} */
      let result;
      try {
        result = await h.platform.recorder.stop();
      } catch (e) {
        result = errorText(e);
      }
      assert.deepEqual(result, c.result);
      const cmds = () => h.fake.invoked().slice(before);
      assert.deepEqual(cmds(), [
        { cmd: "set_handover", args: { open: true } },
        { cmd: "plugin:capture|stop_capture", args: {} },
      ]);
      h.time.clock.advance(0);
      await settle();
      assert.deepEqual(cmds()[2], { cmd: "set_handover", args: { open: false } });
      const pushed = h.fake.invoked("push_live").length;
      await h.platform.live.push("m-1");
      assert.equal(h.fake.invoked("push_live").length - pushed, c.liveAfter ? 1 : 0);
    });
  }

  it("keeps the handover open until the stop has settled", async () => {
    const h = harness();
    h.fake.script("plugin:capture|stop_capture", { hold: true });
    const stopping = h.platform.recorder.stop();
    await settle();
    h.time.clock.advance(10_000);
    assert.equal(h.fake.invoked("set_handover").length, 1);
    h.fake.release("plugin:capture|stop_capture", { resolve: REPORT });
    await stopping;
    h.time.clock.advance(0);
    await settle();
    assert.deepEqual(
      h.fake.invoked("set_handover").map((c) => c.args),
      [{ open: true }, { open: false }],
    );
  });
});

describe("the live target", () => {
  const ZERO = { sent: 0, held: 0, before: 0, reach: 0 };
  /** @type {{ name: string, steps: (h: ReturnType<typeof harness>) => Promise<unknown>, push: string, path: string | null }[]} */
  const cases = [
    { name: "from a start", steps: (h) => h.platform.recorder.start("m-1"), push: "m-1", path: "/data/recordings/m-1.ogg" },
    {
      name: "from a status after a reload",
      steps: async (h) => {
        h.fake.script("plugin:capture|capture_status", { resolve: { recording: true, meetingId: "m-2", path: "/r/m-2.ogg" } });
        await h.platform.recorder.status();
      },
      push: "m-2",
      path: "/r/m-2.ogg",
    },
    {
      name: "not from a status that is not recording",
      steps: async (h) => {
        h.fake.script("plugin:capture|capture_status", { resolve: { recording: false, meetingId: "m-2", path: "/r/m-2.ogg" } });
        await h.platform.recorder.status();
      },
      push: "m-2",
      path: null,
    },
    {
      name: "cleared by a start without a meeting",
      steps: async (h) => {
        await h.platform.recorder.start("m-1");
        await h.platform.recorder.start(null);
      },
      push: "m-1",
      path: null,
    },
    {
      name: "cleared by a stop",
      steps: async (h) => {
        await h.platform.recorder.start("m-1");
        await h.platform.recorder.stop();
      },
      push: "m-1",
      path: null,
    },
    { name: "none at all", steps: async () => {}, push: "m-1", path: null },
    { name: "another recording's id", steps: (h) => h.platform.recorder.start("m-1"), push: "m-9", path: null },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const h = harness();
      await c.steps(h);
      h.fake.answer("push_live", () => ({ sent: 3, held: 10, before: 4, reach: 10, failed: null }));
      const answer = await h.platform.live.push(c.push);
      const pushes = h.fake.invoked("push_live");
      if (c.path === null) {
        assert.deepEqual(answer, ZERO);
        assert.equal(pushes.length, 0);
      } else {
        assert.equal(pushes.length, 1);
        assert.equal(pushes[0].args.req.path, c.path);
        assert.equal(answer.sent, 3);
      }
    });
  }
});

describe("signed out", () => {
  const cases = [
    { name: "upload", call: (/** @type {any} */ p) => p.upload("rec-1", RECORD) },
    { name: "live.push", call: (/** @type {any} */ p) => p.live.push("m-1") },
    { name: "live.abandon", call: (/** @type {any} */ p) => p.live.abandon("m-1") },
    { name: "calendars.connect", call: (/** @type {any} */ p) => p.calendars.connect("google", null) },
  ];
  for (const c of cases) {
    it(`${c.name} rejects "not signed in" and invokes nothing`, async () => {
      const h = harness();
      await h.platform.recorder.start("m-1");
      h.session.token = null;
      const before = h.fake.invoked().length;
      await assert.rejects(c.call(h.platform), { message: "not signed in" });
      await settle();
      assert.equal(h.fake.invoked().length, before);
    });
  }
});

describe("captureRecordOf", () => {
  it("maps the stop report to the capture record, figures to one decimal", () => {
    const record = captureRecordOf(REPORT, { build: "0.1.144-test", ua: LINUX_WEBKIT });
    assert.deepEqual(record, RECORD);
    assert.deepEqual(Object.keys(record.client), Object.keys(RECORD.client));
  });

  it("leaves lastRestartError out when the report has none", () => {
    const { lastRestartError, ...report } = REPORT;
    assert.equal(lastRestartError, "device vanished");
    assert.equal("lastRestartError" in captureRecordOf(report, { build: "b", ua: "" }).client, false);
  });
});

describe("callApp and fetchSources", () => {
  const zoom = { id: "101", name: "Zoom", meetingApp: true, micOpen: true };
  const teams = { id: "202", name: "Microsoft Teams", meetingApp: true, micOpen: true };
  const player = { id: "303", name: "player", meetingApp: false, micOpen: true };
  const quietTeams = { ...teams, micOpen: false };
  const cases = [
    { name: "no cache", sources: null, after: 0, pending: null, app: null },
    { name: "one open meeting app, 12,000 ms old", sources: [zoom, player], after: 12_000, pending: null, app: "Zoom" },
    { name: "one open meeting app, 12,001 ms old", sources: [zoom, player], after: 12_001, pending: null, app: null },
    { name: "two open meeting apps", sources: [zoom, teams], after: 0, pending: null, app: null },
    { name: "two open, the pending one chosen", sources: [zoom, teams], after: 0, pending: "202", app: "Microsoft Teams" },
    { name: "a pending meeting app with its microphone closed", sources: [zoom, quietTeams], after: 0, pending: "202", app: "Microsoft Teams" },
    { name: "a pending source that is no meeting app", sources: [zoom, player], after: 0, pending: "303", app: "Zoom" },
    { name: "a pending source that is gone", sources: [teams], after: 0, pending: "999", app: "Microsoft Teams" },
    { name: "nothing with an open microphone", sources: [quietTeams], after: 0, pending: null, app: null },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const h = harness();
      if (c.sources) {
        h.fake.script("plugin:capture|list_sources", { resolve: c.sources });
        assert.deepEqual(await h.platform.fetchSources(), c.sources);
      }
      h.platform.setPendingSource(c.pending);
      h.time.clock.advance(c.after);
      assert.equal(h.platform.callApp(), c.app);
    });
  }

  const orders = [{ newestFirst: true }, { newestFirst: false }];
  for (const o of orders) {
    it(`keeps the answer of the call made last (${o.newestFirst ? "newest" : "oldest"} answer first)`, async () => {
      const h = harness();
      h.fake.script("plugin:capture|list_sources", { hold: true }, { hold: true });
      const first = h.platform.fetchSources();
      h.time.clock.advance(5_000);
      const second = h.platform.fetchSources();
      await settle();
      const releases = [
        () => h.fake.release("plugin:capture|list_sources", { resolve: [teams] }, { newest: true }),
        () => h.fake.release("plugin:capture|list_sources", { resolve: [zoom] }, { newest: false }),
      ];
      if (!o.newestFirst) releases.reverse();
      for (const release of releases) {
        release();
        await settle();
      }
      assert.deepEqual(await first, [zoom]);
      assert.deepEqual(await second, [teams]);
      assert.equal(h.platform.callApp(), "Microsoft Teams");
      // The cache is as old as the call that filled it, not as its answer.
      h.time.clock.advance(12_000);
      assert.equal(h.platform.callApp(), "Microsoft Teams");
      h.time.clock.advance(1);
      assert.equal(h.platform.callApp(), null);
    });
  }
});

describe("surface and device name", () => {
  const cases = [
    { name: "Edge on Windows", ua: EDGE_WINDOWS, surface: "windows", device: "Windows · 2026-03-28" },
    { name: "Safari on a Mac", ua: SAFARI_MAC, surface: "macos", device: "Mac · 2026-03-28" },
    { name: "WebKitGTK on Linux", ua: LINUX_WEBKIT, surface: "windows", device: "Desktop · 2026-03-28" },
    { name: "HeadlessChrome", ua: HEADLESS_CHROME, surface: "windows", device: "Desktop · 2026-03-28" },
    { name: "an empty agent", ua: "", surface: "windows", device: "Desktop · 2026-03-28" },
    { name: "a Mac word without the Mac agent's marks", ua: "MacBrowser/1.0", surface: "windows", device: "Mac · 2026-03-28" },
  ];
  for (const c of cases) {
    it(`${c.name}, at 23:30 UTC (already the 29th in Sofia)`, () => {
      assert.equal(new Date(AT).getDate(), 29, "the tests run in Sofia's time zone");
      assert.equal(surfaceOf(c.ua), c.surface);
      assert.equal(deviceNameOf(c.ua, AT), c.device);
      const { platform } = harness({ ua: c.ua });
      assert.equal(platform.surface, c.surface);
      assert.equal(platform.deviceName(), c.device);
    });
  }
});

describe("signIn", () => {
  const orders = [
    { name: "the newer answer first", newestFirst: true },
    { name: "the older answer first", newestFirst: false },
  ];
  for (const o of orders) {
    it(`stores only the newest attempt (${o.name})`, async () => {
      const h = harness();
      h.fake.script("sign_in", { hold: true }, { hold: true });
      const older = h.platform.signIn("google");
      const newer = h.platform.signIn("apple");
      await settle();
      const releases = [
        () => h.fake.release("sign_in", { resolve: { token: "tok-new", user: { id: "n" }, adopted: 1 } }, { newest: true }),
        () => h.fake.release("sign_in", { resolve: { token: "tok-old", user: { id: "o" }, adopted: 5 } }, { newest: false }),
      ];
      if (!o.newestFirst) releases.reverse();
      for (const release of releases) {
        release();
        await settle();
      }
      assert.deepEqual(await older, { adopted: 0, stored: false });
      assert.deepEqual(await newer, { adopted: 1, stored: true });
      assert.deepEqual(h.saved, [{ token: "tok-new", user: { id: "n" }, adopted: 1 }]);
    });
  }

  const empties = [{ answer: { token: "", user: { id: "u" } } }, { answer: { user: { id: "u" } } }, { answer: null }, { answer: { token: 42 } }];
  for (const e of empties) {
    it(`refuses an answer without a token: ${JSON.stringify(e.answer)}`, async () => {
      const h = harness();
      h.fake.script("sign_in", { resolve: e.answer });
      await assert.rejects(h.platform.signIn("google"), { message: "the server returned no access token" });
      assert.deepEqual(h.saved, []);
    });
  }

  it("passes a refusal's text on unchanged", async () => {
    const h = harness();
    h.fake.script("sign_in", { reject: "canceled|ms=812" });
    await assert.rejects(h.platform.signIn("google"), { message: "canceled|ms=812" });
  });
});

describe("openSettings", () => {
  const cases = [
    { name: "signed in", token: "tok-A", showFails: false, reported: false, opened: 1 },
    { name: "signed in, show_window failing", token: "tok-A", showFails: true, reported: true, opened: 1 },
    { name: "signed out", token: null, showFails: false, reported: false, opened: 0 },
    { name: "signed out, show_window failing", token: null, showFails: true, reported: true, opened: 0 },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const h = harness({ token: c.token });
      if (c.showFails) h.fake.script("show_window", { reject: "no main window" });
      await h.platform.openSettings("card");
      assert.deepEqual(h.reports, c.reported ? [{ kind: "settings_show", text: "no main window", props: { place: "card" } }] : []);
      assert.equal(h.profiles(), c.opened);
    });
  }

  it("goes nowhere before the router exists", async () => {
    const h = harness();
    h.dropRouter();
    await h.platform.openSettings("menu");
    assert.equal(h.profiles(), 0);
  });
});

describe("textOut.copy", () => {
  /** @type {{ name: string, clipboard: "ok" | "refuses" | "absent", command: boolean | "throws", copied: "clipboard" | "command" | "refused" }[]} */
  const cases = [
    { name: "the web clipboard takes it", clipboard: "ok", command: false, copied: "clipboard" },
    { name: "the web clipboard refuses, the copy command takes it", clipboard: "refuses", command: true, copied: "command" },
    { name: "no web clipboard, the copy command takes it", clipboard: "absent", command: true, copied: "command" },
    { name: "neither takes it", clipboard: "refuses", command: false, copied: "refused" },
    { name: "the copy command throws", clipboard: "absent", command: "throws", copied: "refused" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const dom = installDom();
      /** @type {string[]} */
      const onClipboard = [];
      /** @type {{ value: string, position: string, left: string }[]} */
      const byCommand = [];
      const clipboard = {
        writeText: async (/** @type {string} */ text) => {
          if (c.clipboard === "refuses") throw new Error("NotAllowedError");
          onClipboard.push(text);
        },
      };
      Object.defineProperty(globalThis, "navigator", {
        value: c.clipboard === "absent" ? {} : { clipboard },
        configurable: true,
        writable: true,
      });
      /** @type {any} */ (document).execCommand = (/** @type {string} */ name) => {
        assert.equal(name, "copy");
        if (c.command === "throws") throw new Error("not supported");
        const area = /** @type {HTMLTextAreaElement} */ (document.querySelector("textarea"));
        byCommand.push({ value: area.value, position: area.style.position, left: area.style.left });
        return c.command;
      };
      try {
        const h = harness();
        const done = h.platform.textOut.copy("Q3 $& costs");
        if (c.copied === "refused") {
          await assert.rejects(done, { message: "this browser would not take the text" });
        } else {
          await done;
        }
        assert.deepEqual(onClipboard, c.copied === "clipboard" ? ["Q3 $& costs"] : []);
        if (c.copied === "command") {
          assert.deepEqual(byCommand, [{ value: "Q3 $& costs", position: "fixed", left: "-9999px" }]);
        }
        assert.equal(document.querySelector("textarea"), null, "the text area is removed again");
      } finally {
        await dom.close();
      }
    });
  }
});

describe("listenTray", () => {
  const cases = [
    { payload: "record", toRecord: 1 },
    { payload: "quit-while-recording", toRecord: 1 },
    { payload: "stop", toRecord: 0 },
    { payload: "something else", toRecord: 0 },
  ];
  for (const c of cases) {
    it(`"${c.payload}"`, async () => {
      const fake = fakeBridge();
      let toRecord = 0;
      /** @type {{ toRecord(): void } | null} */
      let router = null;
      await listenTray(fake.bridge, () => router);
      assert.deepEqual(fake.listening(), ["ulvo://tray"]);
      fake.emit("ulvo://tray", c.payload);
      assert.equal(toRecord, 0, "nothing happens before the router exists");
      router = { toRecord: () => void toRecord++ };
      fake.emit("ulvo://tray", c.payload);
      assert.equal(toRecord, c.toRecord);
    });
  }

  it("swallows a failed registration", async () => {
    const fake = fakeBridge();
    fake.script("plugin:event|listen", { reject: "event plug-in is missing" });
    await listenTray(fake.bridge, () => null);
    assert.deepEqual(fake.listening(), []);
  });
});
