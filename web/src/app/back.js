// The back button of a screen opened from somewhere: it names the place it goes back to.
import { el } from "../kit/el.js";
import { personName } from "../people/roster.js";
import { textOf } from "../strings/index.js";
import { currentRouter } from "./page.js";

/** @typedef {import("./stand-ins.js").Origin} Origin */

/** @param {Origin | null | undefined} origin @returns {string} */
export function backLabel(origin) {
  switch (origin?.screen) {
    case "person": {
      // The roster knows the person's name as it is now: a rename since the origin was taken shows.
      const known = personName(origin.id);
      if (typeof known === "string" && known.trim() !== "") return known;
      return typeof origin.name === "string" && origin.name.trim() !== "" ? origin.name : textOf("people");
    }
    case "people":
      return textOf("people");
    case "assistant":
      return textOf("askTitle");
    case "profile":
      return textOf("profile");
    default:
      return textOf("meetings");
  }
}

/**
 * Goes back to the origin through the router.
 * @param {Origin | null | undefined} origin @param {any} router
 */
export function goBack(origin, router) {
  if (!router) return;
  switch (origin?.screen) {
    case "profile":
      router.toProfile({ from: origin.from });
      return;
    case "person":
      router.toPerson(origin.id);
      return;
    case "people":
      router.toPeople();
      return;
    case "assistant":
      router.toAssistant(origin.from ? { from: origin.from } : {});
      return;
    default:
      router.toList();
  }
}

/**
 * @param {Origin | null | undefined} origin
 * @param {() => void} [closer] given by the overlay: the button then closes it instead of navigating
 * @returns {HTMLButtonElement}
 */
export function backButton(origin, closer) {
  const button = el("button", "back", "‹ " + backLabel(origin));
  button.type = "button";
  button.addEventListener("click", () => {
    if (closer) closer();
    else goBack(origin, currentRouter());
  });
  return button;
}
