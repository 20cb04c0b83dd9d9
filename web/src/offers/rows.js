// The call offers' rows in the settings block for this computer: the switch for every offer, then one row per
// application the offers are off for. Turning such a row on gives the application its offers back; the block
// then draws again without it, through the mute list's change feed.
import { reportError } from "../diag/report.js";
import { toggleRow } from "../kit/settings-rows.js";
import { fill, textOf } from "../strings/index.js";
import { mutedApps, offersOn, setMuted, setOffersOn } from "./store.js";

/** @typedef {import("../kit/settings-rows.js").Say} Say */

/**
 * A write that did not hold is reported and said here, not thrown: the row would report it as a failed setting
 * of its own, under another kind.
 * @param {string} error @param {Say | undefined} say
 */
function wouldNotHold(error, say) {
  reportError("settings_offers", new Error(error));
  say?.(textOf("settingsFailed"), true);
}

/**
 * @param {Say} [say]
 * @returns {{ nodes: HTMLElement[] }}
 */
export function offerRows(say) {
  /** @type {HTMLElement[]} */
  const nodes = [
    toggleRow({
      setting: "offers",
      label: textOf("settingsOffer"),
      hint: textOf("settingsOfferHint"),
      on: offersOn,
      set: (on) => {
        if (!setOffersOn(on)) wouldNotHold("localStorage would not hold the offers preference", say);
      },
      say,
    }),
  ];
  for (const app of mutedApps()) {
    nodes.push(
      toggleRow({
        setting: "offers-" + app.name,
        label: fill(textOf("settingsOfferApp"), "{name}", app.name),
        on: () => false,
        set: () => {
          if (!setMuted(app.id, app.name, false)) wouldNotHold("localStorage would not hold the mute list", say);
        },
        say,
      }),
    );
  }
  return { nodes };
}
