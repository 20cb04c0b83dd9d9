// Reads a QR code off the screen as a phone would: a screenshot of the element, binarised, the finders
// located and the symbol sampled from the pixels, then decoded. Nothing of the page's own encoder is used.
import { Decoder, Detector, binarize, grayscale } from "@nuintun/qrcode";
import { PNG } from "pngjs";

/** @typedef {{ content: string, version: number, level: string, mirror: boolean, corrected: number }} ScannedQr */

const decoder = new Decoder({ decode: (bytes) => new TextDecoder("utf-8", { fatal: true }).decode(bytes) });

/**
 * The first symbol that decodes in a PNG image.
 * @param {Buffer} png @returns {ScannedQr}
 */
export function scanPng(png) {
  const { width, height, data } = PNG.sync.read(png);
  const pixels = /** @type {ImageData} */ (
    /** @type {unknown} */ ({ data: new Uint8ClampedArray(data.buffer, data.byteOffset, data.length), width, height })
  );
  const matrix = binarize(grayscale(pixels), width, height);
  /** @type {string[]} */
  const tried = [];
  const found = new Detector().detect(matrix);
  for (let step = found.next(); !step.done; step = found.next(false)) {
    try {
      const read = decoder.decode(step.value.matrix);
      return { content: read.content, version: read.version, level: read.level, mirror: read.mirror, corrected: read.corrected };
    } catch (error) {
      tried.push(error instanceof Error ? error.message : String(error));
    }
  }
  throw new Error(
    "no QR code decodes in the " + width + "×" + height + " image" +
      (tried.length ? " (" + tried.length + " candidate(s): " + tried.join("; ") + ")" : " (no finder patterns found)"),
  );
}

/**
 * Screenshots the element and reads the QR code in it.
 * @param {import("playwright-core").Page} page @param {string} selector
 * @returns {Promise<ScannedQr>}
 */
export async function scanQr(page, selector) {
  const png = await page.locator(selector).first().screenshot({ animations: "disabled" });
  try {
    return scanPng(png);
  } catch (error) {
    throw new Error(selector + ": " + (error instanceof Error ? error.message : String(error)));
  }
}
