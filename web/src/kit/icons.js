// The icon set: 25 outline pictograms drawn for this app on a 24-unit grid, stroke 2, round caps and joins.
import { svgEl } from "./el.js";

/** @typedef {"bell" | "calendar" | "check" | "copy" | "download" | "file-plus" | "info" | "key-round" | "laptop" |
 *   "link" | "log-out" | "monitor" | "monitor-smartphone" | "moon" | "plus" | "qr-code" | "search" | "share-2" |
 *   "shield" | "sliders-horizontal" | "sparkles" | "sun" | "trash" | "user" | "x"} IconName */
/** @typedef {readonly [string, Readonly<Record<string, string | number>>]} Primitive */

/** @type {Readonly<Record<IconName, readonly Primitive[]>>} */
export const ICONS = {
  bell: [["path", { d: "M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15z" }], ["path", { d: "M10 21h4" }]],
  calendar: [
    ["rect", { x: 3, y: 5, width: 18, height: 16, rx: 2 }],
    ["line", { x1: 3, y1: 10, x2: 21, y2: 10 }],
    ["line", { x1: 8, y1: 3, x2: 8, y2: 7 }],
    ["line", { x1: 16, y1: 3, x2: 16, y2: 7 }],
  ],
  check: [["polyline", { points: "4 12.5 9.5 18 20 6" }]],
  copy: [
    ["rect", { x: 8, y: 8, width: 13, height: 13, rx: 2 }],
    ["path", { d: "M16 8V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h3" }],
  ],
  download: [
    ["line", { x1: 12, y1: 3, x2: 12, y2: 15 }],
    ["polyline", { points: "7 10 12 15 17 10" }],
    ["path", { d: "M4 17v2a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-2" }],
  ],
  "file-plus": [
    ["path", { d: "M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z" }],
    ["polyline", { points: "14 3 14 9 20 9" }],
    ["line", { x1: 12, y1: 12, x2: 12, y2: 18 }],
    ["line", { x1: 9, y1: 15, x2: 15, y2: 15 }],
  ],
  info: [
    ["circle", { cx: 12, cy: 12, r: 9 }],
    ["line", { x1: 12, y1: 11, x2: 12, y2: 16 }],
    ["line", { x1: 12, y1: 8, x2: 12.01, y2: 8 }],
  ],
  "key-round": [
    ["circle", { cx: 8, cy: 16, r: 4 }],
    ["line", { x1: 10.8, y1: 13.2, x2: 20, y2: 4 }],
    ["line", { x1: 17, y1: 7, x2: 20, y2: 10 }],
    ["line", { x1: 14.5, y1: 9.5, x2: 16.5, y2: 11.5 }],
  ],
  laptop: [["rect", { x: 4, y: 4, width: 16, height: 11, rx: 2 }], ["path", { d: "M2 19h20" }]],
  link: [
    ["path", { d: "M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1" }],
    ["path", { d: "M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1" }],
  ],
  "log-out": [
    ["path", { d: "M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4" }],
    ["polyline", { points: "16 17 21 12 16 7" }],
    ["line", { x1: 21, y1: 12, x2: 9, y2: 12 }],
  ],
  monitor: [
    ["rect", { x: 2, y: 3, width: 20, height: 14, rx: 2 }],
    ["line", { x1: 8, y1: 21, x2: 16, y2: 21 }],
    ["line", { x1: 12, y1: 17, x2: 12, y2: 21 }],
  ],
  "monitor-smartphone": [
    ["path", { d: "M18 8V6a2 2 0 0 0-2-2H4a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h8" }],
    ["path", { d: "M10 19v-4" }],
    ["path", { d: "M7 19h5" }],
    ["rect", { x: 16, y: 11, width: 6, height: 10, rx: 1.5 }],
  ],
  moon: [["path", { d: "M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z" }]],
  plus: [["line", { x1: 12, y1: 5, x2: 12, y2: 19 }], ["line", { x1: 5, y1: 12, x2: 19, y2: 12 }]],
  "qr-code": [
    ["rect", { x: 3, y: 3, width: 6, height: 6, rx: 1 }],
    ["rect", { x: 15, y: 3, width: 6, height: 6, rx: 1 }],
    ["rect", { x: 3, y: 15, width: 6, height: 6, rx: 1 }],
    ["path", { d: "M15 15h2v2h-2z" }],
    ["path", { d: "M21 15v6h-4" }],
    ["path", { d: "M15 21v-1" }],
  ],
  search: [["circle", { cx: 11, cy: 11, r: 7 }], ["line", { x1: 20, y1: 20, x2: 16, y2: 16 }]],
  "share-2": [
    ["circle", { cx: 18, cy: 5, r: 3 }],
    ["circle", { cx: 6, cy: 12, r: 3 }],
    ["circle", { cx: 18, cy: 19, r: 3 }],
    ["line", { x1: 8.6, y1: 13.5, x2: 15.4, y2: 17.5 }],
    ["line", { x1: 15.4, y1: 6.5, x2: 8.6, y2: 10.5 }],
  ],
  shield: [["path", { d: "M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z" }]],
  "sliders-horizontal": [
    ["line", { x1: 3, y1: 6, x2: 21, y2: 6 }],
    ["line", { x1: 3, y1: 12, x2: 21, y2: 12 }],
    ["line", { x1: 3, y1: 18, x2: 21, y2: 18 }],
    ["line", { x1: 8, y1: 4, x2: 8, y2: 8 }],
    ["line", { x1: 16, y1: 10, x2: 16, y2: 14 }],
    ["line", { x1: 10, y1: 16, x2: 10, y2: 20 }],
  ],
  sparkles: [
    ["path", { d: "M11 3l1.8 5.2L18 10l-5.2 1.8L11 17l-1.8-5.2L4 10l5.2-1.8z" }],
    ["line", { x1: 19, y1: 15, x2: 19, y2: 21 }],
    ["line", { x1: 16, y1: 18, x2: 22, y2: 18 }],
  ],
  sun: [
    ["circle", { cx: 12, cy: 12, r: 4 }],
    ["line", { x1: 12, y1: 2, x2: 12, y2: 4 }],
    ["line", { x1: 12, y1: 20, x2: 12, y2: 22 }],
    ["line", { x1: 2, y1: 12, x2: 4, y2: 12 }],
    ["line", { x1: 20, y1: 12, x2: 22, y2: 12 }],
    ["line", { x1: 4.9, y1: 4.9, x2: 6.3, y2: 6.3 }],
    ["line", { x1: 17.7, y1: 17.7, x2: 19.1, y2: 19.1 }],
    ["line", { x1: 4.9, y1: 19.1, x2: 6.3, y2: 17.7 }],
    ["line", { x1: 17.7, y1: 6.3, x2: 19.1, y2: 4.9 }],
  ],
  trash: [
    ["path", { d: "M3 6h18" }],
    ["path", { d: "M8 6V4a1 1 0 0 1 1-1h6a1 1 0 0 1 1 1v2" }],
    ["path", { d: "M5.5 6l1 14a1 1 0 0 0 1 1h9a1 1 0 0 0 1-1l1-14" }],
  ],
  user: [["circle", { cx: 12, cy: 8, r: 4 }], ["path", { d: "M4 21c0-4 3.6-7 8-7s8 3 8 7" }]],
  x: [["line", { x1: 6, y1: 6, x2: 18, y2: 18 }], ["line", { x1: 18, y1: 6, x2: 6, y2: 18 }]],
};

/** @param {string} name @returns {name is IconName} */
export function isIconName(name) {
  return Object.hasOwn(ICONS, name);
}

/**
 * An empty outline drawing frame of the given size, hidden from assistive technology.
 * @param {number} size @returns {SVGElement}
 */
export function outlineFrame(size) {
  return svgEl("svg", {
    viewBox: "0 0 24 24",
    width: size,
    height: size,
    fill: "none",
    stroke: "currentColor",
    "stroke-width": 2,
    "stroke-linecap": "round",
    "stroke-linejoin": "round",
    "aria-hidden": "true",
  });
}

/**
 * @param {IconName} name @param {number} [size] @returns {SVGElement}
 */
export function icon(name, size = 20) {
  const frame = outlineFrame(size);
  const drawing = isIconName(name) ? ICONS[name] : [];
  for (const [tag, attributes] of drawing) frame.append(svgEl(tag, attributes));
  return frame;
}

/** @param {number} [size] */
export const searchIcon = (size = 20) => icon("search", size);
/** @param {number} [size] */
export const filePlusIcon = (size = 20) => icon("file-plus", size);
/** @param {number} [size] */
export const copyIcon = (size = 20) => icon("copy", size);
/** @param {number} [size] */
export const downloadIcon = (size = 20) => icon("download", size);
/** @param {number} [size] */
export const checkIcon = (size = 20) => icon("check", size);
