// Random version-4 UUIDs for records the page creates before the service knows them.

/** @typedef {{ randomUUID?: () => string, getRandomValues?: (array: Uint8Array<ArrayBuffer>) => unknown }} UuidCrypto */

/**
 * A random version-4 UUID in lower-case 8-4-4-4-12 form. The web view's own generator comes first; without it
 * the bytes come from its cryptographic source, and only as a last resort from the ordinary generator.
 * @param {{ crypto?: UuidCrypto | null, random?: () => number }} [sources]
 * @returns {string}
 */
export function newUuid({ crypto = globalThis.crypto, random = Math.random } = {}) {
  if (typeof crypto?.randomUUID === "function") return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  if (typeof crypto?.getRandomValues === "function") {
    crypto.getRandomValues(bytes);
  } else {
    for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(random() * 256) & 0xff;
  }
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join("-");
}
