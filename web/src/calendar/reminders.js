// The reminder settings: how the user wants to hear of a calendar meeting, how long before it and for which
// meetings. The service keeps them for every device of the account; the page keeps the last value in storage,
// so offers can be planned before the service has answered. Saves and loads race each other and sign-outs:
// the generations below decide which answer may still land.
import { apiRequest } from "../app/page.js";
import { getMe } from "../api/me.js";
import { putReminder } from "../api/calendar.js";
import { reportError } from "../diag/report.js";
import { readStoredJson, removeStored, writeStoredJson } from "../shared/stored-json.js";
import { listenerSet } from "../shared/listeners.js";
import { isRecord } from "../shared/records.js";

/**
 * @typedef {"off" | "card" | "alarm"} ReminderHow
 * @typedef {0 | 1 | 5} ReminderLead
 * @typedef {"others" | "all"} ReminderWho
 * @typedef {{ how: ReminderHow, leadMin: ReminderLead, who: ReminderWho }} ReminderSettings
 */

const STORAGE_KEY = "ulvo.reminder";

/** @type {readonly ReminderHow[]} */
const HOWS = ["off", "card", "alarm"];
/** @type {readonly ReminderLead[]} */
const LEADS = [0, 1, 5];
/** @type {readonly ReminderWho[]} */
const WHOS = ["others", "all"];

/** @type {Readonly<ReminderSettings>} */
export const DEFAULT_REMINDER = Object.freeze({ how: "card", leadMin: 5, who: "others" });

/**
 * Each field that is not one of its allowed values takes its default; anything but a record gives the defaults.
 * The lead must be the number itself: a text "5" is what a hand-edited or foreign value looks like.
 * @param {unknown} value @returns {ReminderSettings}
 */
export function normaliseReminder(value) {
  const v = isRecord(value) ? value : {};
  const how = HOWS.find((h) => h === v.how) ?? DEFAULT_REMINDER.how;
  const leadMin = LEADS.find((l) => l === v.leadMin) ?? DEFAULT_REMINDER.leadMin;
  const who = WHOS.find((w) => w === v.who) ?? DEFAULT_REMINDER.who;
  // Built in this key order, so the JSON texts compared for a change are the same for the same value.
  return { how, leadMin, who };
}

/** @param {ReminderSettings} settings @returns {number} how long before a meeting's start its reminder comes, ms */
export function reminderLead(settings) {
  return normaliseReminder(settings).leadMin * 60_000;
}

/** Unread until the first use after start or a reset. @type {ReminderSettings | null} */
let value = null;
/** Moves on whenever the value changes (and at a reset): a pass planned for older settings is stale. */
let changeGeneration = 0;
/** Moves on at every save, so an older save's answer or a load begun before it cannot land over it. */
let saveGeneration = 0;
/** Moves on at every reset: answers asked for the previous account are dropped. */
let resetGeneration = 0;
let loaded = false;
/** @type {Promise<void> | null} */
let loading = null;

/** @type {ReturnType<typeof listenerSet<[ReminderSettings]>>} */
const listeners = listenerSet((failure) => reportError("crash", failure, { where: "reminder_listener" }));

/** @returns {ReminderSettings} what storage holds; storage that cannot be read gives the defaults */
function readStored() {
  return normaliseReminder(readStoredJson(STORAGE_KEY));
}

/** @returns {ReminderSettings} the settings in force; a copy, so callers cannot change them behind our back */
export function currentReminders() {
  if (value === null) value = readStored();
  return { ...value };
}

/** @returns {number} the change generation */
export function reminderGeneration() {
  return changeGeneration;
}

/**
 * Takes a value as the current one and keeps it in storage. Only a value that differs counts as a change:
 * listeners start planner passes, which must not run for an answer that merely repeats what is known.
 * @param {unknown} next
 */
function setValue(next) {
  const before = JSON.stringify(currentReminders());
  const settings = normaliseReminder(next);
  const text = JSON.stringify(settings);
  value = settings;
  // Refused, the value still holds for this page's life; the service has it for the next.
  writeStoredJson(STORAGE_KEY, settings);
  if (text === before) return;
  changeGeneration += 1;
  listeners.tell({ ...settings });
}

/**
 * Asks the service for the account's settings. Its answer is taken only when nothing changed and nothing was
 * saved while it was under way: the user's newer choice wins over an older read. A failure keeps the value.
 * @returns {Promise<void>}
 */
export function loadReminderSettings() {
  const changes = changeGeneration;
  const saves = saveGeneration;
  const mine = (async () => {
    let answer;
    try {
      answer = await getMe(apiRequest);
    } catch {
      return;
    }
    if (changes !== changeGeneration || saves !== saveGeneration) return;
    loaded = true;
    setValue(answer?.reminder);
  })().finally(() => {
    if (loading === mine) loading = null;
  });
  loading = mine;
  return mine;
}

/**
 * Loads the service's settings once per sign-in: nothing while they are loaded or a load is under way.
 * @returns {Promise<void>}
 */
export function ensureReminderSettings() {
  if (loaded) return Promise.resolve();
  return loading ?? loadReminderSettings();
}

/**
 * Saves new settings. The value changes only from the service's answer, never before it, and only when no later
 * save and no reset came meanwhile. Rejects when the service refuses or cannot be reached.
 * @param {ReminderSettings} settings @returns {Promise<ReminderSettings>} the settings in force afterwards
 */
export async function saveReminderSettings(settings) {
  saveGeneration += 1;
  const saves = saveGeneration;
  const resets = resetGeneration;
  const answer = await putReminder(apiRequest, settings);
  if (saves === saveGeneration && resets === resetGeneration) setValue(answer?.reminder);
  return currentReminders();
}

/** @param {(settings: ReminderSettings) => void} fn called after each change @returns {() => void} unsubscribe */
export function onReminderChange(fn) {
  return listeners.add(fn);
}

/** Forgets the account's settings (sign-out): the value, the loaded mark, the load under way and the stored copy. */
export function resetReminderSettings() {
  changeGeneration += 1;
  resetGeneration += 1;
  value = null;
  loaded = false;
  loading = null;
  removeStored(STORAGE_KEY);
}
