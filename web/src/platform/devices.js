// The sound devices: the stored choice per channel, the poll of the device lists, the picker rows, the block
// for this computer in settings and the devices block of the Record screen.
import { el } from "../kit/el.js";
import { choiceRow, settingSection, toggleRow } from "../kit/settings-rows.js";
import { fill, textOf } from "../strings/index.js";
import { errorText } from "./bridge.js";

/**
 * @typedef {import("../shared/host.js").HostStorage} HostStorage
 * @typedef {import("../kit/scheduler.js").Scheduler} Scheduler
 * @typedef {import("../kit/settings-rows.js").Say} Say
 * @typedef {import("./bridge.js").Bridge} Bridge
 * @typedef {"mic" | "output"} Which
 * @typedef {"settings" | "record"} Place
 * @typedef {{ uid: string, name: string }} ChosenDevice
 * @typedef {{ uid: string, name: string }} AudioDevice
 * @typedef {{ inputs: AudioDevice[], outputs: AudioDevice[] }} DeviceLists
 * @typedef {(kind: string, failure: unknown, properties?: Record<string, unknown>) => unknown} Report
 * @typedef {(name: string, properties?: Record<string, unknown>) => unknown} RecordEvent
 * @typedef {{ nodes: HTMLElement[], stop?: () => void }} OfferRowSet
 * @typedef {{ rows(say: Say): OfferRowSet, onChange?(rebuild: () => void): () => void }} OffersRows
 * @typedef {{ bridge: Bridge, storage: () => HostStorage | null, scheduler: Scheduler, report: Report,
 *             record: RecordEvent, openPickers: Set<string>, lists: DeviceLists }} DeviceContext
 */

/** @type {Record<Which, string>} */
const STORAGE_KEY = { mic: "ulvo.desktop.mic", output: "ulvo.desktop.output" };

/** An older build kept the call source here; nothing reads it now. */
const OBSOLETE_SOURCE_KEY = "ulvo.desktop.source";

export const DEVICE_POLL_MS = 2000;

/** @param {HostStorage | null} store */
export function forgetObsoleteSource(store) {
  try {
    store?.removeItem(OBSOLETE_SOURCE_KEY);
  } catch {
    // A store that cannot be written keeps a key nobody reads: harmless.
  }
}

/**
 * The stored choice for one channel. Anything unreadable counts as the system default (null).
 * @param {HostStorage | null} store @param {Which} which @returns {ChosenDevice | null}
 */
export function readChosen(store, which) {
  /** @type {unknown} */
  let value;
  try {
    const text = store?.getItem(STORAGE_KEY[which]);
    if (typeof text !== "string") return null;
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object") return null;
  const { uid, name } = /** @type {{ uid?: unknown, name?: unknown }} */ (value);
  if (typeof uid !== "string" || uid === "") return null;
  return { uid, name: typeof name === "string" ? name : uid };
}

/**
 * Stores (or, for null, removes) one channel's choice; answers whether reading it back gives the same uid.
 * @param {HostStorage | null} store @param {Which} which @param {ChosenDevice | null} device @returns {boolean}
 */
export function writeChosen(store, which, device) {
  try {
    if (device) store?.setItem(STORAGE_KEY[which], JSON.stringify({ uid: device.uid, name: device.name }));
    else store?.removeItem(STORAGE_KEY[which]);
  } catch {
    // The read-back below tells whether the write held.
  }
  return (readChosen(store, which)?.uid ?? "") === (device?.uid ?? "");
}

/** @param {unknown} list @returns {AudioDevice[]} */
function devicesOf(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((d) => d && typeof d === "object" && typeof d.uid === "string")
    .map((d) => ({ uid: d.uid, name: typeof d.name === "string" ? d.name : d.uid }));
}

/** @param {unknown} answer @returns {DeviceLists} */
export function deviceListsOf(answer) {
  const a = /** @type {{ inputs?: unknown, outputs?: unknown } | null} */ (answer);
  return { inputs: devicesOf(a?.inputs), outputs: devicesOf(a?.outputs) };
}

/** The lists' identity: a change of any uid, or of the order, is a change. @param {DeviceLists} lists */
export function deviceSignature(lists) {
  return lists.inputs.map((d) => d.uid).join("|") + "//" + lists.outputs.map((d) => d.uid).join("|");
}

/**
 * Polls the device lists at once and then every two seconds, and hands on the lists whenever their
 * signature changes (the first answer always does). Only the first failure is reported: a machine whose
 * sound server is gone would otherwise report every two seconds. Answers the stop function.
 * @param {{ bridge: Bridge, scheduler: Scheduler, report: Report, place: Place,
 *           onChange: (lists: DeviceLists) => void }} options
 * @returns {() => void}
 */
export function watchDevices({ bridge, scheduler, report, place, onChange }) {
  let stopped = false;
  let failed = false;
  /** @type {string | null} */
  let last = null;
  /** @type {unknown} */
  let timer = null;
  const poll = () => {
    if (stopped) return;
    timer = scheduler.setTimeout(poll, DEVICE_POLL_MS);
    bridge.invoke("plugin:capture|list_devices").then(
      (answer) => {
        if (stopped) return;
        const lists = deviceListsOf(answer);
        const signature = deviceSignature(lists);
        if (signature === last) return;
        last = signature;
        onChange(lists);
      },
      (failure) => {
        if (stopped || failed) return;
        failed = true;
        report("settings_devices", failure, { place });
      },
    );
  };
  poll();
  return () => {
    stopped = true;
    scheduler.clearTimeout(timer);
  };
}

/** @param {Place} place @param {Which} which */
const pickerKey = (place, which) => place + ":" + which;

/**
 * The two device pickers for the last lists; none when both lists are empty.
 * @param {DeviceContext} context
 * @param {{ lists: DeviceLists, redraw: () => void, say: Say, place?: Place }} options
 * @returns {HTMLElement[]}
 */
export function devicePickerRows(context, { lists, redraw, say, place = "settings" }) {
  if (lists.inputs.length === 0 && lists.outputs.length === 0) return [];
  /** @param {Which} which @param {AudioDevice[]} listed */
  const picker = (which, listed) => {
    const stored = readChosen(context.storage(), which);
    const gone = stored && !listed.some((d) => d.uid === stored.uid) ? stored : null;
    const options = ["", ...listed.map((d) => d.uid), ...(gone ? [gone.uid] : [])];
    /** @param {string} uid @returns {string} */
    const nameOf = (uid) => {
      if (uid === "") return textOf("settingsDeviceDefault");
      const device = listed.find((d) => d.uid === uid);
      if (device) return device.name;
      if (gone && gone.uid === uid) return fill(textOf("settingsDeviceGone"), "{name}", gone.name);
      return uid;
    };
    /** @param {string} uid */
    const pick = (uid) => {
      const device = uid === "" ? null : (listed.find((d) => d.uid === uid) ?? (gone?.uid === uid ? gone : null));
      if (!writeChosen(context.storage(), which, device)) {
        context.report("settings_device", new Error(`localStorage would not hold the ${which} device choice`), {
          place,
        });
        say(textOf("settingsFailed"), true);
      }
      // The capture takes the device when a recording runs; the pick is already kept either way.
      context.bridge.invoke("plugin:capture|choose_device", { which, uid: device?.uid ?? null }).then(
        (switched) => {
          if (switched === true) context.record("capture_device_switched", { which, place });
        },
        (failure) => context.report("record_device", failure, { which, place }),
      );
      context.openPickers.delete(pickerKey(place, which));
      redraw();
    };
    const key = pickerKey(place, which);
    return choiceRow({
      setting: place === "record" ? "record-" + which : which,
      label: textOf(which === "mic" ? "settingsMic" : "settingsOutput"),
      hint: which === "output" && place === "settings" ? textOf("settingsOutputHint") : null,
      options,
      nameOf,
      current: () => readChosen(context.storage(), which)?.uid ?? "",
      pick,
      say,
      open: context.openPickers.has(key),
      onToggle: (open) => {
        if (open) context.openPickers.add(key);
        else context.openPickers.delete(key);
      },
    });
  };
  return [picker("mic", lists.inputs), picker("output", lists.outputs)];
}

/**
 * The settings block for this computer: the call offers' rows, the device pickers and the autostart switch.
 * Only the newest build writes rows, so a slow autostart answer never paints over a newer state.
 * @param {DeviceContext} context @param {{ offersRows?: OffersRows | null }} [extra]
 * @returns {(say: Say) => { node: HTMLElement, reload: () => Promise<void>, stop: () => void }}
 */
export function createHostSettings(context, { offersRows = null } = {}) {
  return (say) => {
    const section = settingSection("laptop", textOf("settingsThisMac"));
    section.node.hidden = true;
    let builds = 0;
    let stopped = false;
    let autostart = "unknown";
    /** @type {(() => void)[]} */
    let rowStops = [];

    const dropRows = () => {
      for (const stop of rowStops) stop();
      rowStops = [];
      section.body.replaceChildren();
    };
    const draw = () => {
      if (stopped) return;
      dropRows();
      /** @type {HTMLElement[]} */
      const rows = [];
      if (offersRows) {
        const offers = offersRows.rows(say);
        rows.push(...offers.nodes);
        if (offers.stop) rowStops.push(offers.stop);
      }
      rows.push(...devicePickerRows(context, { lists: context.lists, redraw: draw, say, place: "settings" }));
      if (autostart !== "unsupported") {
        rows.push(
          toggleRow({
            setting: "autostart",
            label: textOf("settingsAutostart"),
            on: () => autostart === "enabled",
            set: async (on) => {
              autostart = String(await context.bridge.invoke("set_autostart", { on }));
            },
            say,
          }),
        );
      }
      section.body.append(...rows);
      section.node.hidden = rows.length === 0;
    };
    const build = async () => {
      const mine = ++builds;
      /** @type {string} */
      let status;
      try {
        status = String(await context.bridge.invoke("autostart_status"));
      } catch (failure) {
        status = errorText(failure) === "unsupported" ? "unsupported" : "unknown";
      }
      if (mine !== builds || stopped) return;
      autostart = status;
      draw();
    };

    const unsubscribe = offersRows?.onChange?.(() => void build()) ?? (() => {});
    const stopPoll = watchDevices({
      bridge: context.bridge,
      scheduler: context.scheduler,
      report: context.report,
      place: "settings",
      onChange: (lists) => {
        context.lists = lists;
        void build();
      },
    });
    void build();

    return {
      node: section.node,
      reload: async () => {
        try {
          context.lists = deviceListsOf(await context.bridge.invoke("plugin:capture|list_devices"));
        } catch {
          // The poll reports device failures; a reload simply builds from what is known.
        }
        await build();
      },
      stop: () => {
        stopped = true;
        unsubscribe();
        stopPoll();
        dropRows();
        for (const key of [...context.openPickers]) if (key.startsWith("settings:")) context.openPickers.delete(key);
      },
    };
  };
}

/**
 * The Record screen's devices block: the names in use, and on expanding, the two pickers for this recording.
 * @param {DeviceContext} context
 * @returns {(say: Say) => { node: HTMLElement, using: (devices: unknown) => void, stop: () => void }}
 */
export function createHostRecordDevices(context) {
  return (say) => {
    const node = el("div", "rec-devices");
    node.hidden = true;
    const head = el("button", "rec-devices-head");
    head.type = "button";
    head.setAttribute("aria-expanded", "false");
    const now = el("span", "rec-devices-now");
    // The button is named by what it shows, after a spoken lead-in: a label of its own would hide the names.
    const chevron = el("span", "rec-devices-chevron", "›");
    chevron.setAttribute("aria-hidden", "true");
    head.append(el("span", "spoken", textOf("recordDevices") + ": "), now, chevron);
    const list = el("div", "set-group rec-devices-list");
    list.hidden = true;
    node.append(head, list);

    let expanded = false;
    let shown = "";
    /** @type {string | null} */
    let builtFor = null;
    /** @type {(() => void) | null} */
    let stopPoll = null;

    const chosenUids = () =>
      (readChosen(context.storage(), "mic")?.uid ?? "") + "//" + (readChosen(context.storage(), "output")?.uid ?? "");
    const buildList = () => {
      builtFor = chosenUids();
      const rows = devicePickerRows(context, { lists: context.lists, redraw: buildList, say, place: "record" });
      list.replaceChildren(...rows);
      list.hidden = !expanded || rows.length === 0;
    };
    /** @param {boolean} open */
    const mark = (open) => {
      expanded = open;
      head.classList.toggle("open", open);
      head.setAttribute("aria-expanded", open ? "true" : "false");
      for (const which of /** @type {Which[]} */ (["mic", "output"])) {
        if (open) context.openPickers.add(pickerKey("record", which));
        else context.openPickers.delete(pickerKey("record", which));
      }
    };
    const expand = () => {
      mark(true);
      context.record("record_devices_opened");
      buildList();
      stopPoll = watchDevices({
        bridge: context.bridge,
        scheduler: context.scheduler,
        report: context.report,
        place: "record",
        onChange: (lists) => {
          context.lists = lists;
          if (expanded) buildList();
        },
      });
    };
    const fold = () => {
      stopPoll?.();
      stopPoll = null;
      mark(false);
      list.replaceChildren();
      list.hidden = true;
    };
    head.addEventListener("click", () => (expanded ? fold() : expand()));

    return {
      node,
      using: (devices) => {
        const d = /** @type {{ mic?: unknown, output?: unknown } | null} */ (devices);
        if (expanded && chosenUids() !== builtFor) buildList();
        const text = [d?.mic, d?.output].filter((n) => typeof n === "string" && n !== "").join(" · ");
        if (text === shown) return;
        shown = text;
        now.textContent = text;
        node.hidden = text === "";
        if (text === "" && expanded) fold();
      },
      stop: () => {
        stopPoll?.();
        stopPoll = null;
        list.replaceChildren();
      },
    };
  };
}
