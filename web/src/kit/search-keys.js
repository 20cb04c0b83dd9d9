// The keys that open a screen's search: "/" or Ctrl+F (Cmd+F on the Mac), but never while the user types in a
// field.

/** @param {EventTarget | null} target @returns {boolean} whether the key goes into a field the user types in */
export function isTextField(target) {
  if (!target || typeof target !== "object" || !("tagName" in target)) return false;
  const node = /** @type {HTMLElement} */ (target);
  const tag = String(node.tagName).toLowerCase();
  return tag === "input" || tag === "textarea" || tag === "select" || node.isContentEditable === true;
}

/**
 * "/" or Ctrl+F outside a field; on the Mac Cmd+F as well. Elsewhere the Windows key with F belongs to the system.
 * @param {KeyboardEvent} event @param {string} [surface] the platform's surface
 * @returns {boolean}
 */
export function asksForSearch(event, surface = "") {
  if (isTextField(event.target)) return false;
  if (event.key === "/") return !event.ctrlKey && !event.metaKey && !event.altKey;
  const held = event.ctrlKey || (surface === "macos" && event.metaKey);
  return held && !event.altKey && (event.key === "f" || event.key === "F");
}
