// The sizes of the seven built page files, plain and packed with Brotli at the quality the embedded table
// uses, beside the reference sizes of the same seven files in the shipped product.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

/** Brotli at quality 11, as the embedding tool packs the table. */
export function brotli(bytes) {
  return brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  });
}

// The shipped product's files by their part: what it is, its plain and its Brotli bytes.
export const REFERENCE_SIZES = [
  { part: "main document", plain: 1448, brotli: 758 },
  { part: "card document", plain: 680, brotli: 338 },
  { part: "main script", plain: 285910, brotli: 89261 },
  { part: "shared script", plain: 175842, brotli: 48002 },
  { part: "card script", plain: 3046, brotli: 1129 },
  { part: "main styles", plain: 66021, brotli: 12178 },
  { part: "card styles", plain: 44138, brotli: 8991 },
];

/** Which of the seven parts a built file is, from its path: "/assets/main-<tag>.js" is the main script. */
export function partOf(file) {
  const name = path.basename(file);
  if (name === "index.html") return "main document";
  if (name === "card.html") return "card document";
  const m = /^([a-z]+)-[A-Za-z0-9_-]+\.(js|css)$/.exec(name);
  if (!m) return null;
  const kind = m[2] === "js" ? "script" : "styles";
  return m[1] === "main" || m[1] === "card" ? `${m[1]} ${kind}` : `shared ${kind}`;
}

/** Every file under dir, with paths from the folder's root ("/assets/x.js"). */
export function filesUnder(dir, prefix = "") {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) out.push(...filesUnder(full, `${prefix}/${name}`));
    else out.push({ path: `${prefix}/${name}`, full });
  }
  return out;
}

/** The rows of the bundle figures: [{file, part, plain, brotli, reference}] in the reference's order. */
export function bundleFigures(dist) {
  const rows = filesUnder(dist).map(({ path: file, full }) => {
    const bytes = readFileSync(full);
    const part = partOf(file);
    return { file, part, plain: bytes.length, brotli: brotli(bytes).length,
             reference: REFERENCE_SIZES.find((r) => r.part === part) ?? null };
  });
  const order = (r) => (r.reference ? REFERENCE_SIZES.indexOf(r.reference) : REFERENCE_SIZES.length);
  return rows.sort((a, b) => order(a) - order(b));
}
