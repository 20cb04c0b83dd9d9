// Drawn glyphs outside the icon map: the pencil, the section glyphs and the skip glyph of the player.
import { svgEl } from "./el.js";
import { outlineFrame } from "./icons.js";

/** @param {number} [size] @returns {SVGElement} */
export function pencilGlyph(size = 15) {
  const frame = outlineFrame(size);
  frame.setAttribute("class", "pencil");
  frame.append(svgEl("path", { d: "M4 20l1-4.2L16.3 4.5a2.1 2.1 0 0 1 3 3L8 18.9 4 20z" }));
  frame.append(svgEl("path", { d: "M14.4 6.4l3.1 3.1" }));
  return frame;
}

/**
 * The rail's and tab bar's glyph: "meetings" is three dotted lines, every other name the people glyph.
 * @param {string} name @param {number} [size] @returns {SVGElement}
 */
export function sectionGlyph(name, size = 22) {
  const frame = outlineFrame(size);
  if (name === "meetings") {
    for (const y of [6.5, 12, 17.5]) {
      frame.append(svgEl("circle", { cx: 4.6, cy: y, r: 1.3, fill: "currentColor", stroke: "none" }));
      frame.append(svgEl("line", { x1: 9.4, y1: y, x2: 20, y2: y }));
    }
  } else {
    frame.append(svgEl("circle", { cx: 9.4, cy: 8, r: 3.5 }));
    frame.append(svgEl("path", { d: "M3.4 20c0-3.4 2.7-5.6 6-5.6s6 2.2 6 5.6" }));
    frame.append(svgEl("path", { d: "M16 5.1a3.5 3.5 0 0 1 0 5.9" }));
    frame.append(svgEl("path", { d: "M17.3 14.8c2.5.6 4.1 2.5 4.1 5.2" }));
  }
  return frame;
}

/**
 * An open circular arrow with the seconds in its middle; only the arrow turns round for "back".
 * @param {"back" | "forward"} direction @param {number} seconds @param {number} [size] @returns {SVGElement}
 */
export function skipGlyph(direction, seconds, size = 26) {
  const frame = outlineFrame(size);
  const arrow = svgEl("g", { "stroke-width": 1.8 });
  if (direction === "back") arrow.setAttribute("transform", "matrix(-1 0 0 1 24 0)");
  arrow.append(svgEl("path", { d: "M6.6 5.9A8 8 0 1 0 12 3.6" }));
  arrow.append(svgEl("polyline", { points: "9 1.6 12 3.6 9 6" }));
  frame.append(arrow);
  const number = svgEl("text", {
    x: 12,
    y: 15.6,
    "font-size": 9.5,
    "font-weight": 600,
    "text-anchor": "middle",
    fill: "currentColor",
    stroke: "none",
  });
  number.textContent = String(seconds);
  frame.append(number);
  return frame;
}

/**
 * The product mark: a tile drawn by the style sheets as a background image (class "mark", 76 px unless sized).
 * @param {number} [size] @returns {HTMLDivElement}
 */
export function productMark(size) {
  const node = document.createElement("div");
  node.className = "mark";
  if (size !== undefined) {
    node.style.setProperty("width", size + "px");
    node.style.setProperty("height", size + "px");
  }
  return node;
}
