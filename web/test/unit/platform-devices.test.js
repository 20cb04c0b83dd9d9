import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import { errorText } from "../../src/platform/bridge.js";
import {
  createHostRecordDevices,
  createHostSettings,
  devicePickerRows,
  readChosen,
  watchDevices,
} from "../../src/platform/devices.js";
import { useHost } from "../../src/shared/host.js";
import { initLanguage } from "../../src/strings/index.js";
import { fakeBridge, settle } from "../fakes/bridge.js";
import { manualClock } from "../fakes/clock.js";
import { recordingConsole } from "../fakes/console.js";
import { installDom } from "../fakes/dom.js";
import { MemoryStorage } from "../fakes/storage.js";

/** @type {ReturnType<typeof installDom>} */
let dom;
/** @type {ReturnType<typeof manualClock>} */
let time;
/** @type {() => void} */
let restoreHost;

before(() => {
  dom = installDom();
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});
after(async () => {
  await dom.close();
});
beforeEach(() => {
  time = manualClock();
  restoreHost = useHost({ console: recordingConsole().console });
  document.body.replaceChildren();
});
afterEach(() => {
  restoreHost();
  time.restore();
});

const MICS = [
  { uid: "mic-a", name: "Desk mic" },
  { uid: "mic-b", name: "Headset" },
];
const OUTS = [{ uid: "out-a", name: "Speakers" }];
const EMPTY = { inputs: [], outputs: [] };

/** A device context over a fake shell, with recorded reports, events and says. */
function context({ store = new MemoryStorage(), lists = { inputs: MICS, outputs: OUTS } } = {}) {
  const fake = fakeBridge();
  fake.answer("plugin:capture|list_devices", () => lists);
  /** @type {{ kind: string, text: string, props: unknown }[]} */
  const reports = [];
  /** @type {{ name: string, props: unknown }[]} */
  const records = [];
  /** @type {[string, boolean | undefined][]} */
  const says = [];
  const ctx = {
    bridge: fake.bridge,
    storage: () => store,
    scheduler: time.clock,
    report: (/** @type {string} */ kind, /** @type {unknown} */ failure, /** @type {unknown} */ props) =>
      reports.push({ kind, text: errorText(failure), props }),
    record: (/** @type {string} */ name, /** @type {unknown} */ props) => records.push({ name, props }),
    openPickers: new Set(/** @type {string[]} */ ([])),
    lists: /** @type {import("../../src/platform/devices.js").DeviceLists} */ (lists),
  };
  const say = (/** @type {string} */ text, /** @type {boolean | undefined} */ bad) => says.push([text, bad]);
  return { fake, ctx, reports, records, says, say, store };
}

/** @param {ParentNode} root */
const settingsOf = (root) => [...root.querySelectorAll("[data-setting]")].map((n) => n.getAttribute("data-setting"));

/** @param {HTMLElement} row */
function choicesOf(row) {
  const head = /** @type {HTMLButtonElement} */ (row.querySelector(".set-row"));
  if (head.getAttribute("aria-expanded") !== "true") head.click();
  return [...row.querySelectorAll(".set-choice")].map((c) => ({
    name: c.querySelector(".set-name")?.textContent,
    on: c.getAttribute("aria-checked") === "true",
    button: /** @type {HTMLButtonElement} */ (c),
  }));
}

describe("readChosen", () => {
  const cases = [
    { name: "nothing stored", stored: undefined, chosen: null },
    { name: "a full choice", stored: '{"uid":"mic-a","name":"Desk mic"}', chosen: { uid: "mic-a", name: "Desk mic" } },
    { name: "an empty uid", stored: '{"uid":"","name":"Desk mic"}', chosen: null },
    { name: "no name", stored: '{"uid":"mic-a"}', chosen: { uid: "mic-a", name: "mic-a" } },
    { name: "a name that is not text", stored: '{"uid":"mic-a","name":7}', chosen: { uid: "mic-a", name: "mic-a" } },
    { name: "a uid that is not text", stored: '{"uid":12,"name":"x"}', chosen: null },
    { name: "not JSON", stored: "mic-a", chosen: null },
    { name: "JSON null", stored: "null", chosen: null },
    { name: "a JSON text", stored: '"mic-a"', chosen: null },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const store = new MemoryStorage(c.stored === undefined ? {} : { "ulvo.desktop.mic": c.stored });
      assert.deepEqual(readChosen(store, "mic"), c.chosen);
      assert.equal(readChosen(store, "output"), null);
    });
  }

  it("reads a store that throws, or none, as no choice", () => {
    const broken = new MemoryStorage({ "ulvo.desktop.mic": '{"uid":"mic-a"}' }, { failRead: true });
    assert.equal(readChosen(broken, "mic"), null);
    assert.equal(readChosen(null, "mic"), null);
  });
});

describe("device picker rows", () => {
  it("gives no rows for two empty lists", () => {
    const { ctx, say } = context();
    assert.deepEqual(devicePickerRows(ctx, { lists: EMPTY, redraw: () => {}, say }), []);
  });

  const places = [
    { place: /** @type {const} */ ("settings"), keys: ["mic", "output"], hint: true },
    { place: /** @type {const} */ ("record"), keys: ["record-mic", "record-output"], hint: false },
  ];
  for (const p of places) {
    it(`is keyed for ${p.place}, with the output hint only in settings`, () => {
      const { ctx, say } = context();
      const rows = devicePickerRows(ctx, { lists: ctx.lists, redraw: () => {}, say, place: p.place });
      assert.deepEqual(
        rows.map((r) => r.getAttribute("data-setting")),
        p.keys,
      );
      assert.equal(rows[0].querySelector(".set-hint"), null);
      assert.equal(Boolean(rows[1].querySelector(".set-hint")), p.hint);
    });
  }

  it("lists the default, the devices, then a stored device that is gone", () => {
    const store = new MemoryStorage({ "ulvo.desktop.mic": JSON.stringify({ uid: "mic-z", name: "Old <b>USB</b> mic" }) });
    const { ctx, say } = context({ store });
    const [mic, output] = devicePickerRows(ctx, { lists: ctx.lists, redraw: () => {}, say });
    assert.deepEqual(
      choicesOf(mic).map((c) => [c.name, c.on]),
      [
        ["System default", false],
        ["Desk mic", false],
        ["Headset", false],
        ["Old <b>USB</b> mic — not connected", true],
      ],
    );
    assert.equal(mic.querySelector(".set-value")?.textContent, "Old <b>USB</b> mic — not connected");
    assert.deepEqual(
      choicesOf(output).map((c) => [c.name, c.on]),
      [
        ["System default", true],
        ["Speakers", false],
      ],
    );
  });

  it("opens the pickers that were open, and keeps the open set as they are folded and unfolded", () => {
    const { ctx, say } = context();
    ctx.openPickers.add("settings:output");
    const [mic, output] = devicePickerRows(ctx, { lists: ctx.lists, redraw: () => {}, say });
    assert.equal(mic.querySelector(".set-choices")?.hasAttribute("hidden"), true);
    assert.equal(output.querySelector(".set-choices")?.hasAttribute("hidden"), false);
    /** @type {HTMLButtonElement} */ (mic.querySelector(".set-row")).click();
    /** @type {HTMLButtonElement} */ (output.querySelector(".set-row")).click();
    assert.deepEqual([...ctx.openPickers], ["settings:mic"]);
  });

  /**
   * @type {{ name: string, stored?: Record<string, string>, faults?: { failWrite?: boolean }, pick: number,
   *          choose: { resolve: unknown } | { reject: unknown }, kept: string | null, uid: string | null,
   *          reports: string[], said: boolean, switched: boolean }[]}
   */
  const picks = [
    {
      name: "a listed device",
      pick: 2,
      choose: { resolve: true },
      kept: '{"uid":"mic-b","name":"Headset"}',
      uid: "mic-b",
      reports: [],
      said: false,
      switched: true,
    },
    {
      name: "the default, with nothing recording",
      stored: { "ulvo.desktop.mic": '{"uid":"mic-a","name":"Desk mic"}' },
      pick: 0,
      choose: { resolve: false },
      kept: null,
      uid: null,
      reports: [],
      said: false,
      switched: false,
    },
    {
      name: "the gone device again",
      stored: { "ulvo.desktop.mic": '{"uid":"mic-z"}' },
      pick: 3,
      choose: { resolve: true },
      kept: '{"uid":"mic-z","name":"mic-z"}',
      uid: "mic-z",
      reports: [],
      said: false,
      switched: true,
    },
    {
      name: "a store that drops writes",
      faults: { failWrite: true },
      pick: 1,
      choose: { resolve: true },
      kept: null,
      uid: "mic-a",
      reports: ["settings_device: localStorage would not hold the mic device choice"],
      said: true,
      switched: true,
    },
    {
      name: "a refused choose_device",
      pick: 1,
      choose: { reject: "no such device to choose: mic" },
      kept: '{"uid":"mic-a","name":"Desk mic"}',
      uid: "mic-a",
      reports: ["record_device: no such device to choose: mic"],
      said: false,
      switched: false,
    },
  ];
  for (const p of picks) {
    it(`a pick: ${p.name}`, async () => {
      const store = new MemoryStorage(p.stored ?? {}, p.faults ?? {});
      const { ctx, fake, reports, records, says, say } = context({ store });
      fake.script("plugin:capture|choose_device", { hold: true });
      let redraws = 0;
      ctx.openPickers.add("settings:mic");
      const [mic] = devicePickerRows(ctx, { lists: ctx.lists, redraw: () => void redraws++, say });
      choicesOf(mic)[p.pick].button.click();
      // The block is drawn again without waiting for the capture's answer.
      assert.equal(redraws, 1);
      assert.equal(ctx.openPickers.has("settings:mic"), false);
      assert.equal(store.map.get("ulvo.desktop.mic") ?? null, p.kept);
      await settle();
      assert.deepEqual(
        fake.held().map((h) => [h.cmd, h.args]),
        [["plugin:capture|choose_device", { which: "mic", uid: p.uid }]],
      );
      fake.release("plugin:capture|choose_device", p.choose);
      await settle();
      assert.deepEqual(
        reports.map((r) => `${r.kind}: ${r.text}`),
        p.reports,
      );
      assert.deepEqual(says, p.said ? [["That did not change. Try again.", true]] : []);
      assert.equal(records.some((r) => r.name === "capture_device_switched"), p.switched);
    });
  }
});

describe("watchDevices", () => {
  it("polls every two seconds, hands on changed lists only, and reports the first failure only", async () => {
    const { fake, ctx, reports } = context();
    const a = { inputs: MICS, outputs: OUTS };
    const sameUids = { inputs: [{ uid: "mic-a", name: "renamed" }, MICS[1]], outputs: OUTS };
    const reordered = { inputs: [MICS[1], MICS[0]], outputs: OUTS };
    const moved = { inputs: [MICS[0]], outputs: [MICS[1], ...OUTS] };
    fake.script(
      "plugin:capture|list_devices",
      { resolve: a },
      { resolve: sameUids },
      { reject: "sound server is gone" },
      { resolve: reordered },
      { reject: "sound server is gone again" },
      { resolve: moved },
      { resolve: EMPTY },
    );
    /** @type {string[]} */
    const seen = [];
    const stop = watchDevices({
      bridge: ctx.bridge,
      scheduler: ctx.scheduler,
      report: ctx.report,
      place: "record",
      onChange: (lists) => seen.push(lists.inputs.map((d) => d.uid).join(",") + "/" + lists.outputs.map((d) => d.uid).join(",")),
    });
    await settle();
    assert.equal(fake.invoked("plugin:capture|list_devices").length, 1);
    for (let i = 0; i < 5; i++) {
      time.clock.advance(1999);
      await settle();
      assert.equal(fake.invoked("plugin:capture|list_devices").length, i + 1, "not before two seconds");
      time.clock.advance(1);
      await settle();
    }
    assert.deepEqual(seen, ["mic-a,mic-b/out-a", "mic-b,mic-a/out-a", "mic-a/mic-b,out-a"]);
    stop();
    time.clock.advance(10_000);
    await settle();
    assert.equal(fake.invoked("plugin:capture|list_devices").length, 6);
    assert.deepEqual(reports, [{ kind: "settings_devices", text: "sound server is gone", props: { place: "record" } }]);
  });

  it("reports the first failure under its place, once", async () => {
    const { fake, ctx, reports } = context();
    fake.answer("plugin:capture|list_devices", () => Promise.reject("sound server is gone"));
    const stop = watchDevices({ bridge: ctx.bridge, scheduler: ctx.scheduler, report: ctx.report, place: "settings", onChange: () => {} });
    for (let i = 0; i < 3; i++) {
      await settle();
      time.clock.advance(2000);
    }
    await settle();
    stop();
    assert.deepEqual(reports, [{ kind: "settings_devices", text: "sound server is gone", props: { place: "settings" } }]);
  });
});

describe("hostSettings", () => {
  const orders = [{ newestFirst: true }, { newestFirst: false }];
  for (const o of orders) {
    it(`lets only the newest of two overlapping builds write (${o.newestFirst ? "newest" : "oldest"} answer first)`, async () => {
      const { fake, ctx, say } = context({ lists: EMPTY });
      fake.script("autostart_status", { hold: true }, { hold: true });
      // One build at creation, and one for the device poll's first answer.
      const block = createHostSettings(ctx)(say);
      await settle();
      assert.equal(fake.held().length, 2);
      const releases = [
        () => fake.release("autostart_status", { resolve: "enabled" }, { newest: true }),
        () => fake.release("autostart_status", { resolve: "disabled" }, { newest: false }),
      ];
      if (!o.newestFirst) releases.reverse();
      for (const release of releases) {
        release();
        await settle();
      }
      const toggles = block.node.querySelectorAll('[data-setting="autostart"]');
      assert.equal(toggles.length, 1);
      assert.equal(toggles[0].getAttribute("aria-checked"), "true");
      block.stop();
    });
  }

  const statuses = [
    { name: "rejected as unsupported", answer: { reject: "unsupported" }, row: false },
    { name: "rejected otherwise", answer: { reject: "could not read the login items" }, row: true, on: false },
    { name: "enabled", answer: { resolve: "enabled" }, row: true, on: true },
    { name: "disabled", answer: { resolve: "disabled" }, row: true, on: false },
  ];
  for (const s of statuses) {
    it(`autostart ${s.name}`, async () => {
      const { fake, ctx, say } = context({ lists: EMPTY });
      fake.answer("autostart_status", () => ("reject" in s.answer ? Promise.reject(s.answer.reject) : s.answer.resolve));
      const block = createHostSettings(ctx)(say);
      await settle();
      await settle();
      const toggle = block.node.querySelector('[data-setting="autostart"]');
      assert.equal(Boolean(toggle), s.row);
      assert.equal(block.node.hidden, !s.row, "the section is hidden while it has no rows");
      if (s.row) assert.equal(toggle?.getAttribute("aria-checked"), s.on ? "true" : "false");
      assert.equal(block.node.querySelector(".set-head")?.getAttribute("data-glyph"), "laptop");
      assert.equal(block.node.querySelector(".set-head")?.textContent, "This computer");
      block.stop();
    });
  }

  it("puts the offers' rows first, then the devices, then autostart, and rebuilds when the offers change", async () => {
    const { fake, ctx, say } = context();
    fake.answer("autostart_status", () => "disabled");
    /** @type {(() => void) | null} */
    let rebuild = null;
    let unsubscribed = 0;
    let offerBuilds = 0;
    let offerStops = 0;
    const offersRows = {
      rows: () => {
        offerBuilds++;
        const node = document.createElement("div");
        node.setAttribute("data-setting", "offers");
        return { nodes: [node], stop: () => void offerStops++ };
      },
      onChange: (/** @type {() => void} */ fn) => {
        rebuild = fn;
        return () => void unsubscribed++;
      },
    };
    const block = createHostSettings(ctx, { offersRows })(say);
    await settle();
    await settle();
    assert.deepEqual(settingsOf(block.node), ["offers", "mic", "output", "autostart"]);
    const builds = offerBuilds;
    /** @type {any} */ (rebuild)();
    await settle();
    assert.equal(offerBuilds, builds + 1);
    assert.equal(offerStops, builds, "each rebuild stops the rows it replaces");
    assert.deepEqual(settingsOf(block.node), ["offers", "mic", "output", "autostart"]);
    block.stop();
    assert.equal(unsubscribed, 1);
    assert.equal(offerStops, offerBuilds);
  });

  it("polls the devices from creation to stop, and reload ignores a failed listing", async () => {
    const { fake, ctx, say } = context({ lists: EMPTY });
    fake.answer("autostart_status", () => Promise.reject("unsupported"));
    const block = createHostSettings(ctx)(say);
    await settle();
    assert.equal(block.node.hidden, true);
    fake.answer("plugin:capture|list_devices", () => ({ inputs: MICS, outputs: OUTS }));
    time.clock.advance(2000);
    await settle();
    await settle();
    assert.deepEqual(settingsOf(block.node), ["mic", "output"]);
    assert.equal(block.node.hidden, false);
    fake.script("plugin:capture|list_devices", { reject: "sound server is gone" });
    const lists = fake.invoked("plugin:capture|list_devices").length;
    await block.reload();
    assert.equal(fake.invoked("plugin:capture|list_devices").length, lists + 1);
    assert.deepEqual(settingsOf(block.node), ["mic", "output"]);
    block.stop();
    time.clock.advance(10_000);
    await settle();
    assert.equal(fake.invoked("plugin:capture|list_devices").length, lists + 1);
  });

  it("a failing autostart switch says so", async () => {
    const { fake, ctx, says, say } = context({ lists: EMPTY });
    fake.answer("autostart_status", () => "disabled");
    fake.answer("set_autostart", () => Promise.reject("login items are locked"));
    const block = createHostSettings(ctx)(say);
    await settle();
    const toggle = /** @type {HTMLButtonElement} */ (block.node.querySelector('[data-setting="autostart"]'));
    toggle.click();
    await settle();
    assert.deepEqual(fake.invoked("set_autostart").map((c) => c.args), [{ on: true }]);
    assert.deepEqual(says, [["That did not change. Try again.", true]]);
    assert.equal(toggle.getAttribute("aria-checked"), "false");
    block.stop();
  });
});

describe("hostRecordDevices", () => {
  const texts = [
    { name: "both devices", using: { mic: "Desk mic", output: "Speakers" }, text: "Desk mic · Speakers", hidden: false },
    { name: "only the output", using: { mic: "", output: "Speakers" }, text: "Speakers", hidden: false },
    { name: "only the microphone", using: { mic: "Desk mic", output: "" }, text: "Desk mic", hidden: false },
    { name: "none", using: { mic: "", output: "" }, text: "", hidden: true },
    { name: "a name shown as text", using: { mic: "<img src=x onerror=alert(1)>" }, text: "<img src=x onerror=alert(1)>", hidden: false },
  ];
  for (const t of texts) {
    it(`shows the devices in use: ${t.name}`, () => {
      const { ctx, say } = context();
      const block = createHostRecordDevices(ctx)(say);
      assert.equal(block.node.hidden, true, "hidden at first");
      block.using(t.using);
      assert.equal(block.node.querySelector(".rec-devices-now")?.textContent, t.text);
      assert.equal(block.node.querySelector(".rec-devices-now")?.children.length, 0);
      assert.equal(block.node.hidden, t.hidden);
      block.stop();
    });
  }

  it("expands into the Record pickers with their own poll, and folds when the names go", async () => {
    const { fake, ctx, records, say } = context();
    const block = createHostRecordDevices(ctx)(say);
    block.using({ mic: "Desk mic", output: "Speakers" });
    const head = /** @type {HTMLButtonElement} */ (block.node.querySelector(".rec-devices-head"));
    const list = /** @type {HTMLElement} */ (block.node.querySelector(".set-group.rec-devices-list"));
    // Named by what it shows, after a spoken lead-in, so the visible names are part of its name.
    assert.equal(head.getAttribute("aria-label"), null);
    assert.equal(head.textContent, "Devices for this recording: Desk mic · Speakers›");
    assert.equal(head.getAttribute("aria-expanded"), "false");
    assert.equal(list.hidden, true);
    head.click();
    await settle();
    assert.equal(head.getAttribute("aria-expanded"), "true");
    assert.equal(head.classList.contains("open"), true);
    assert.equal(list.hidden, false);
    assert.deepEqual(settingsOf(list), ["record-mic", "record-output"]);
    assert.deepEqual([...ctx.openPickers].sort(), ["record:mic", "record:output"]);
    assert.deepEqual(records.map((r) => r.name), ["record_devices_opened"]);
    assert.equal(fake.invoked("plugin:capture|list_devices").length, 1);
    block.using({ mic: "", output: "" });
    assert.equal(block.node.hidden, true);
    assert.equal(head.getAttribute("aria-expanded"), "false");
    assert.equal(list.hidden, true);
    assert.equal(list.children.length, 0);
    assert.deepEqual([...ctx.openPickers], []);
    time.clock.advance(10_000);
    await settle();
    assert.equal(fake.invoked("plugin:capture|list_devices").length, 1, "folding stops the poll");
  });

  it("builds the list again when the chosen devices change, and shows no list for two empty lists", async () => {
    const store = new MemoryStorage();
    const { ctx, say } = context({ store, lists: EMPTY });
    const block = createHostRecordDevices(ctx)(say);
    block.using({ mic: "Desk mic", output: "Speakers" });
    /** @type {HTMLButtonElement} */ (block.node.querySelector(".rec-devices-head")).click();
    await settle();
    const list = /** @type {HTMLElement} */ (block.node.querySelector(".rec-devices-list"));
    assert.equal(list.hidden, true, "no rows, no list");
    ctx.lists = { inputs: MICS, outputs: OUTS };
    block.using({ mic: "Desk mic", output: "Speakers" });
    assert.equal(list.children.length, 0, "the same choice does not build again");
    store.setItem("ulvo.desktop.mic", JSON.stringify(MICS[1]));
    block.using({ mic: "Headset", output: "Speakers" });
    assert.deepEqual(settingsOf(list), ["record-mic", "record-output"]);
    assert.equal(list.hidden, false);
    assert.equal(list.querySelector(".set-value")?.textContent, "Headset");
    block.stop();
  });
});
