// A QR code drawn as SVG: one light square and one path of dark runs, inside the quiet zone readers need.
import { reportError } from "../diag/report.js";
import { svgEl } from "../kit/el.js";
import { textOf } from "../strings/index.js";
import { qrEncode } from "./qr.js";

/** Light modules on each side; readers look for the finders against this margin. */
const QUIET = 4;

/**
 * The path data of the dark modules: per row, one closed rectangle for each run.
 * @param {readonly (readonly boolean[])[]} modules @returns {string}
 */
function runsPath(modules) {
  let d = "";
  modules.forEach((line, y) => {
    let x = 0;
    while (x < line.length) {
      if (!line[x]) {
        x++;
        continue;
      }
      let end = x;
      while (end < line.length && line[end]) end++;
      const length = end - x;
      d += "M" + (x + QUIET) + " " + (y + QUIET) + "h" + length + "v1h-" + length + "z";
      x = end;
    }
  });
  return d;
}

/**
 * The code of a text, or none when the text will not encode; that failure is reported with the text's size in
 * UTF-8 bytes, never the text (it is a link address).
 * @param {string} text @returns {SVGSVGElement | null}
 */
export function qrSvg(text) {
  const modules = qrEncode(text);
  if (!modules) {
    reportError("qr_encode_failed", new Error("address will not encode"), {
      length: new TextEncoder().encode(String(text)).length,
    });
    return null;
  }
  const size = modules.length + 2 * QUIET;
  const svg = /** @type {SVGSVGElement} */ (
    svgEl("svg", {
      viewBox: "0 0 " + size + " " + size,
      class: "qr-art",
      role: "img",
      "aria-label": textOf("shareQrAlt"),
      "shape-rendering": "crispEdges",
    })
  );
  svg.append(
    svgEl("rect", { x: 0, y: 0, width: size, height: size, fill: "var(--qr-paper)" }),
    svgEl("path", { d: runsPath(modules), fill: "var(--qr-ink)" }),
  );
  return svg;
}
