// The avatar: a person's initials in a round tile.
import { firstCodePoint } from "../shared/text.js";
import { el } from "./el.js";

/**
 * The first character of each of the first two words of the name, upper-cased; else the e-mail's first
 * character; else "?". A character is a whole code point, never half a surrogate pair.
 * @param {string | null | undefined} name @param {string | null | undefined} email @returns {string}
 */
export function initials(name, email) {
  const words = String(name ?? "").split(/\s+/).filter((w) => w !== "").slice(0, 2);
  if (words.length > 0) return words.map((w) => firstCodePoint(w).toUpperCase()).join("");
  const mail = String(email ?? "").trim();
  if (mail !== "") return firstCodePoint(mail).toUpperCase();
  return "?";
}

/**
 * @param {string | null | undefined} name @param {string | null | undefined} email @param {number} [size]
 * @returns {HTMLDivElement}
 */
export function userAvatar(name, email, size = 38) {
  const node = el("div", "avatar", initials(name, email));
  node.style.setProperty("width", size + "px");
  node.style.setProperty("height", size + "px");
  node.style.setProperty("font-size", Math.round(size * 0.36) + "px");
  return node;
}

/**
 * @param {string | null | undefined} name @param {string | null | undefined} email @returns {HTMLButtonElement}
 */
export function avatarButton(name, email) {
  const button = el("button", "avatar", initials(name, email));
  button.type = "button";
  return button;
}
