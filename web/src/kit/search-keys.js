// The keys that open a screen's search: "/" or Ctrl+F (Cmd+F), but never while the user types in a field.

/** @param {EventTarget | null} target @returns {boolean} whether the key goes into a field the user types in */
export function isTextField(target) {
  if (!target || typeof target !== "object" || !("tagName" in target)) return false;
  const node = /** @type {HTMLElement} */ (target);
  const tag = String(node.tagName).toLowerCase();
  return tag === "input" || tag === "textarea" || tag === "select" || node.isContentEditable === true;
}

/** @param {KeyboardEvent} event @returns {boolean} "/" or Ctrl+F (Cmd+F) outside a field */
export function asksForSearch(event) {
  if (isTextField(event.target)) return false;
  if (event.key === "/") return !event.ctrlKey && !event.metaKey && !event.altKey;
  return (event.ctrlKey || event.metaKey) && !event.altKey && (event.key === "f" || event.key === "F");
}
