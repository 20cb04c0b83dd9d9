// The seven places of the settings, in the order the main page lists them and the overlay stacks them.

/** @typedef {import("../kit/icons.js").IconName} IconName */
/** @typedef {import("../strings/index.js").TextKey} TextKey */
/** @typedef {"signin" | "calendar" | "reminders" | "devices" | "shared" | "privacy" | "about"} PlaceKey */
/** @typedef {{ key: PlaceKey, glyph: IconName, title: TextKey }} SettingsPlace */

/** @type {readonly SettingsPlace[]} */
export const SETTINGS_PLACES = Object.freeze([
  { key: "signin", glyph: "key-round", title: "signInMethods" },
  { key: "calendar", glyph: "calendar", title: "calendars" },
  { key: "reminders", glyph: "bell", title: "reminderGroup" },
  { key: "devices", glyph: "monitor-smartphone", title: "devices" },
  { key: "shared", glyph: "link", title: "sharedLinks" },
  { key: "privacy", glyph: "shield", title: "settingsPrivacy" },
  { key: "about", glyph: "info", title: "about" },
].map((place) => Object.freeze(/** @type {SettingsPlace} */ (place))));

/**
 * A door that names no place is a fault in the caller, not something to show: it throws. The text is the same
 * in every language, as the developers read it.
 * @param {string} key @returns {SettingsPlace}
 */
export function placeOf(key) {
  const place = SETTINGS_PLACES.find((p) => p.key === key);
  if (!place) throw new Error(`Настройки has no place named ${key}`);
  return place;
}

/** @param {string | undefined} key @returns {key is PlaceKey} */
export function isPlaceKey(key) {
  return SETTINGS_PLACES.some((p) => p.key === key);
}
