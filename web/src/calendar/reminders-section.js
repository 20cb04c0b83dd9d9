// The settings section of the meeting reminders: the notices row the settings screen hands in, then one row per
// setting, whose value steps on a press. A press saves at once; the row shows the service's answer, not the
// press, so a refused save leaves the row as it was.
import { platform } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { el } from "../kit/el.js";
import { settingRow, settingSection } from "../kit/settings-rows.js";
import { textOf } from "../strings/index.js";
import {
  currentReminders,
  ensureReminderSettings,
  loadReminderSettings,
  onReminderChange,
  saveReminderSettings,
} from "./reminders.js";

/**
 * @typedef {import("./reminders.js").ReminderSettings} ReminderSettings
 * @typedef {import("./reminders.js").ReminderHow} ReminderHow
 * @typedef {import("./reminders.js").ReminderLead} ReminderLead
 * @typedef {import("../kit/settings-rows.js").Say} Say
 * @typedef {"reminder-how" | "reminder-when" | "reminder-who"} ReminderSetting
 * @typedef {{ status(): Promise<{ supported?: unknown, state?: unknown }>, request(): Promise<{ state?: unknown }> }} Alarms
 */

/** @type {Record<ReminderHow, import("../strings/index.js").TextKey>} */
const HOW_TEXT = { off: "reminderOff", card: "reminderCard", alarm: "reminderAlarm" };

/** @param {ReminderLead} lead @returns {ReminderLead} */
const nextLead = (lead) => (lead === 0 ? 1 : lead === 1 ? 5 : 0);

/** @param {number} lead @returns {string} */
function leadText(lead) {
  if (lead === 0) return textOf("reminderAtStart");
  if (lead === 1) return textOf("reminderOneMin");
  return textOf("reminderFiveMin");
}

/**
 * The next way to be reminded among those this computer offers. A way it does not offer (an alarm chosen on a
 * phone) steps to the first, so the user can always leave it.
 * @param {ReminderHow} how @param {readonly ReminderHow[]} choices @returns {ReminderHow}
 */
function nextHow(how, choices) {
  const at = choices.indexOf(how);
  return at < 0 ? choices[0] : choices[(at + 1) % choices.length];
}

/** @returns {Alarms | null} the platform's alarms, which only some computers have */
function platformAlarms() {
  try {
    const alarms = platform()?.meetingOffers?.alarms;
    return alarms && typeof alarms.status === "function" ? alarms : null;
  } catch {
    return null;
  }
}

/**
 * Whether alarms may ring: asked of the platform, which may ask the user. A failure counts as a refusal.
 * @param {Alarms} alarms @returns {Promise<boolean>}
 */
async function alarmsGranted(alarms) {
  try {
    const status = await alarms.status();
    if (status?.supported !== true) return false;
    if (status.state === "authorized") return true;
    return (await alarms.request())?.state === "authorized";
  } catch {
    return false;
  }
}

/**
 * @param {Say} say @param {HTMLElement | null} [noticesRow] put at the top, as it is (it may be empty)
 * @returns {{ node: HTMLElement, reload: () => Promise<void>, stop: () => void }}
 */
export function remindersSection(say, noticesRow = null) {
  const section = settingSection("bell", textOf("reminderGroup"));
  section.node.setAttribute("data-place", "reminders");
  const alarms = platformAlarms();
  let alarmsOffered = false;
  let alarmRefused = false;
  let stopped = false;
  /** @type {Set<ReminderSetting>} */
  const saving = new Set();

  const choices = () => /** @type {ReminderHow[]} */ (alarmsOffered ? ["off", "card", "alarm"] : ["off", "card"]);

  /** @param {ReminderSetting} setting @returns {HTMLButtonElement | null} */
  const rowOf = (setting) => section.body.querySelector(`[data-setting="${setting}"]`);

  /**
   * @param {ReminderSetting} setting @param {ReminderSettings} next
   * @param {ReminderSettings} before the settings the press stepped from
   */
  const press = async (setting, next, before) => {
    if (saving.has(setting)) return;
    saving.add(setting);
    draw();
    let settings = next;
    let refused = false;
    try {
      if (next.how === "alarm" && before.how !== "alarm" && alarms) {
        refused = !(await alarmsGranted(alarms));
        if (refused) settings = { ...next, how: "card" };
      }
      await saveReminderSettings(settings);
      if (setting === "reminder-how") alarmRefused = refused;
      recordEvent("reminder_set", { how: settings.how, lead_min: settings.leadMin, who: settings.who });
    } catch (failure) {
      say(textOf("failed"), true);
      reportError("reminder_set", failure);
    } finally {
      saving.delete(setting);
      // The row was disabled under the pointer or the keyboard, which took the focus from it: give it back.
      const focusLost = document.activeElement === null || document.activeElement === document.body;
      draw();
      if (focusLost && !stopped) rowOf(setting)?.focus();
    }
  };

  /**
   * @param {ReminderSetting} setting @param {string} name @param {string} shown
   * @param {(settings: ReminderSettings) => ReminderSettings} step
   */
  const row = (setting, name, shown, step) => {
    const node = settingRow(name, shown, () => {
      const before = currentReminders();
      return press(setting, step(before), before);
    }, setting);
    node.disabled = saving.has(setting);
    return node;
  };

  /** @type {HTMLElement[]} */
  let drawn = [];
  if (noticesRow) section.body.append(noticesRow);

  // The notices row is the settings screen's and stays where it is; only the rows after it are built anew.
  function draw() {
    if (stopped) return;
    const active = document.activeElement;
    const focused = active && section.body.contains(active) ? active.closest("[data-setting]")?.getAttribute("data-setting") : null;
    const settings = currentReminders();
    /** @type {HTMLElement[]} */
    const rows = [
      row("reminder-how", textOf("reminderHow"), textOf(HOW_TEXT[settings.how]), (s) => ({
        ...s,
        how: nextHow(s.how, choices()),
      })),
    ];
    if (alarmRefused) rows.push(el("p", "muted set-note", textOf("reminderAlarmDenied")));
    if (settings.how !== "off") {
      rows.push(
        row("reminder-when", textOf("reminderWhen"), leadText(settings.leadMin), (s) => ({
          ...s,
          leadMin: nextLead(s.leadMin),
        })),
        row(
          "reminder-who",
          textOf("reminderWho"),
          textOf(settings.who === "all" ? "reminderAll" : "reminderWithOthers"),
          (s) => ({ ...s, who: s.who === "all" ? "others" : "all" }),
        ),
      );
    }
    for (const old of drawn) old.remove();
    drawn = rows;
    section.body.append(...rows);
    if (focused) {
      const again = rowOf(/** @type {ReminderSetting} */ (focused));
      if (again && !again.disabled) again.focus();
    }
  }

  /** Whether this computer offers alarms is asked once per build and at each reload. */
  const askAlarms = async () => {
    if (!alarms) return;
    let offered = false;
    try {
      offered = (await alarms.status())?.supported === true;
    } catch {
      offered = false;
    }
    if (offered === alarmsOffered) return;
    alarmsOffered = offered;
    draw();
  };

  const unsubscribe = onReminderChange(() => draw());
  draw();
  void askAlarms();
  void ensureReminderSettings();

  return {
    node: section.node,
    reload: async () => {
      await Promise.all([loadReminderSettings(), askAlarms()]);
    },
    stop: () => {
      stopped = true;
      unsubscribe();
    },
  };
}
