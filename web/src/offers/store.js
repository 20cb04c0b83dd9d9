// The user's say over call offers, kept in this computer's storage: the switch for all of them and the list of
// applications they are off for. Storage that cannot be read leaves the offers on and nothing muted.
import { host } from "../shared/host.js";
import { listenerSet } from "../shared/listeners.js";
import { records } from "../shared/records.js";
import { readStoredJson } from "../shared/stored-json.js";

/** @typedef {{ id: string, name: string }} MutedApp */

const SWITCH_KEY = "ulvo.desktop.offers";
const MUTED_KEY = "ulvo.desktop.offers.muted";

/** @type {ReturnType<typeof listenerSet<[]>>} */
const muteListeners = listenerSet();

/** @returns {boolean} only a stored "off" turns the offers off */
export function offersOn() {
  try {
    return host.storage()?.getItem(SWITCH_KEY) !== "off";
  } catch {
    return true;
  }
}

/**
 * @param {boolean} on
 * @returns {boolean} whether the switch now reads as asked (storage may refuse the write)
 */
export function setOffersOn(on) {
  try {
    host.storage()?.setItem(SWITCH_KEY, on ? "on" : "off");
  } catch {
    // Read back below: a refused write shows there.
  }
  return offersOn() === on;
}

/** @returns {MutedApp[]} the muted applications in the order they were muted */
export function mutedApps() {
  return records(readStoredJson(MUTED_KEY))
    .filter((e) => typeof e.id === "string" && typeof e.name === "string")
    .map((e) => ({ id: e.id, name: e.name }));
}

/** @param {string} name an application's name as the source list gives it @returns {boolean} */
export function isMuted(name) {
  return mutedApps().some((app) => app.name === name);
}

/**
 * Mutes or unmutes every source of this application's name. The id is only kept as a note of which call it was.
 * @param {string} id @param {string} name @param {boolean} mute
 * @returns {boolean} whether the list now says what was asked; only then are the listeners told
 */
export function setMuted(id, name, mute) {
  const list = mutedApps().filter((app) => app.name !== name);
  if (mute) list.push({ id, name });
  try {
    const storage = host.storage();
    if (!storage) return false;
    storage.setItem(MUTED_KEY, JSON.stringify(list));
  } catch {
    return false;
  }
  const held = isMuted(name) === mute;
  if (held) muteListeners.tell();
  return held;
}

/** @param {() => void} listener told after each change of the list that held @returns {() => void} unsubscribes */
export function onMutedChange(listener) {
  return muteListeners.add(listener);
}
