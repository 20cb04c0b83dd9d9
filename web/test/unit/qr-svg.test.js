// The QR drawing: its frame and attributes, the path read back as modules, and the report of a text too long.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { bindDiagnostics, unbindDiagnostics } from "../../src/diag/report.js";
import { crumbText } from "../../src/diag/trail.js";
import { useHost } from "../../src/shared/host.js";
import { qrEncode } from "../../src/share/qr.js";
import { qrSvg } from "../../src/share/qr-svg.js";
import { pageBed } from "../fakes/bed.js";
import { fakeFetch, jsonResponse } from "../fakes/fetch.js";

pageBed({ resetPage: false, clock: false, diagnostics: false });

const SVG_NS = "http://www.w3.org/2000/svg";

/** @param {string} text */
function drawn(text) {
  const svg = qrSvg(text);
  assert.ok(svg, "a drawing for " + text.length + " characters");
  return svg;
}

/**
 * The dark modules the path paints, on a grid of the view box's size. Only the commands the drawing is meant
 * to use are understood; anything else fails the test.
 * @param {string} d @param {number} size @returns {boolean[][]}
 */
function rasterise(d, size) {
  const grid = Array.from({ length: size }, () => Array.from({ length: size }, () => false));
  const pattern = /M(\d+) (\d+)h(\d+)v1h-(\d+)z/y;
  let at = 0;
  while (at < d.length) {
    pattern.lastIndex = at;
    const m = pattern.exec(d);
    assert.ok(m, "a run at " + at + ": " + d.slice(at, at + 30));
    const [x, y, length, back] = [m[1], m[2], m[3], m[4]].map(Number);
    assert.equal(back, length, "each run closes on itself");
    assert.ok(length > 0);
    for (let k = 0; k < length; k++) {
      assert.equal(grid[y][x + k], false, "no module is painted twice");
      grid[y][x + k] = true;
    }
    at = pattern.lastIndex;
  }
  return grid;
}

describe("qrSvg", () => {
  it("frames the symbol in a quiet zone of 4: 14 bytes in 29, 15 bytes in 33", () => {
    for (const [text, box] of [["a".repeat(14), "0 0 29 29"], ["a".repeat(15), "0 0 33 33"], ["ж".repeat(106) + "a", "0 0 65 65"]]) {
      assert.equal(drawn(text).getAttribute("viewBox"), box, new TextEncoder().encode(text).length + " bytes");
    }
  });

  it("is one labelled image of a paper square and one ink path", () => {
    const svg = drawn("http://127.0.0.1:40123/s/abc");
    assert.equal(svg.namespaceURI, SVG_NS);
    assert.equal(svg.tagName.toLowerCase(), "svg");
    assert.equal(svg.getAttribute("class"), "qr-art");
    assert.equal(svg.getAttribute("role"), "img");
    assert.equal(svg.getAttribute("aria-label"), "A QR code holding the link to the meeting");
    assert.equal(svg.getAttribute("shape-rendering"), "crispEdges");
    assert.deepEqual(
      [...svg.children].map((child) => [child.namespaceURI, child.tagName.toLowerCase()]),
      [[SVG_NS, "rect"], [SVG_NS, "path"]],
    );
    const [rect, path] = svg.children;
    const box = svg.getAttribute("viewBox")?.split(" ").map(Number) ?? [];
    assert.deepEqual(
      ["x", "y", "width", "height"].map((name) => Number(rect.getAttribute(name))),
      [0, 0, box[2], box[3]],
    );
    assert.equal(rect.getAttribute("fill"), "var(--qr-paper)");
    assert.equal(path.getAttribute("fill"), "var(--qr-ink)");
    assert.equal(svg.textContent, "", "no text inside the drawing");
  });

  it("paints exactly the encoder's dark modules, offset by 4", () => {
    for (const text of ["a".repeat(14), "http://127.0.0.1:40123/s/" + "k".repeat(60), "ж".repeat(106) + "a"]) {
      const modules = qrEncode(text);
      assert.ok(modules);
      const size = modules.length + 8;
      const painted = rasterise(drawn(text).children[1].getAttribute("d") ?? "", size);
      const expected = Array.from({ length: size }, (_, y) =>
        Array.from({ length: size }, (_, x) => modules[y - 4]?.[x - 4] === true),
      );
      assert.deepEqual(painted, expected, text.length + " characters");
    }
  });

  it("draws nothing for a text that will not encode, and reports its length only", async () => {
    const net = fakeFetch(() => jsonResponse({ ok: true }));
    useHost({ fetch: net.fetch });
    bindDiagnostics({ apiBase: "https://api.test", build: "1.2.3-test", surface: "windows" });
    try {
      const text = "http://127.0.0.1:40123/s/" + "z".repeat(189);
      assert.equal(new TextEncoder().encode(text).length, 214);
      assert.equal(qrSvg(text), null);
      await new Promise((resolve) => setTimeout(resolve, 0));
      assert.equal(net.calls.length, 1);
      const body = JSON.parse(net.calls[0].init.body);
      assert.equal(body.kind, "qr_encode_failed");
      assert.equal(body.detail, "address will not encode\nsurface=windows length=214");
      assert.match(crumbText(), /qr_encode_failed_failed length=214 reason=address will not encode/);
      assert.doesNotMatch(crumbText() + body.detail, /zzzz|127\.0\.0\.1/);
      assert.equal(document.querySelector("svg"), null);
    } finally {
      unbindDiagnostics();
    }
  });

  it("reports an empty text as well", () => {
    bindDiagnostics({ apiBase: "", build: "1.2.3-test", surface: "windows" });
    try {
      assert.equal(qrSvg(""), null);
      assert.match(crumbText(), /qr_encode_failed_failed length=0 reason=address will not encode/);
    } finally {
      unbindDiagnostics();
    }
  });
});
