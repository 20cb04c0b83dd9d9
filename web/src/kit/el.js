// The element builder. Text always goes in as text content, never as markup.

/**
 * A new element; the class names and the text are set when given ("" empties it, absent leaves it empty).
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag @param {string | null} [classes] @param {string | null} [text]
 * @returns {HTMLElementTagNameMap[K]}
 */
export function el(tag, classes, text) {
  const node = document.createElement(tag);
  if (classes) node.className = classes;
  if (text !== undefined && text !== null) node.textContent = text;
  return node;
}

/** Removes every child. @param {Element} node */
export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
}

/**
 * The box shown in place of a list with nothing in it: a title, and a hint when there is one.
 * @param {string} title @param {string} [hint] @returns {HTMLDivElement}
 */
export function emptyBox(title, hint) {
  const box = el("div", "empty");
  box.append(el("p", "empty-title", title));
  if (hint) box.append(el("p", "empty-hint", hint));
  return box;
}

/**
 * The box shown in place of content that failed to load. Search highlighting passes it by (data-chrome).
 * @param {string} text @returns {HTMLDivElement}
 */
export function errorBox(text) {
  const box = el("div", "errbox");
  box.setAttribute("data-chrome", "");
  box.append(el("p", "bad", text));
  return box;
}

const SVG_NS = "http://www.w3.org/2000/svg";

/**
 * An SVG element with its attributes set one by one.
 * @param {string} tag @param {Record<string, string | number>} [attributes] @returns {SVGElement}
 */
export function svgEl(tag, attributes = {}) {
  const node = /** @type {SVGElement} */ (document.createElementNS(SVG_NS, tag));
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  return node;
}
