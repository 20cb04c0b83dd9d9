// The web view's user agent and what the page reads from it. The only reader of navigator.userAgent.

/** @returns {string} */
export function userAgent() {
  try {
    const ua = globalThis.navigator?.userAgent;
    return typeof ua === "string" ? ua : "";
  } catch {
    return "";
  }
}

/**
 * The page's surface. Only a Mac agent turns on the macOS branches: WebKitGTK's Linux agent names neither
 * system and must take the same road as Windows.
 * @param {string} ua @returns {"macos" | "windows"}
 */
export function surfaceOf(ua) {
  return ua.includes("Macintosh") || ua.includes("Mac OS X") ? "macos" : "windows";
}

/**
 * This device's name for the service's list of devices: the system word and the UTC date.
 * @param {string} ua @param {number} nowMs @returns {string}
 */
export function deviceNameOf(ua, nowMs) {
  const word = ua.includes("Windows") ? "Windows" : ua.includes("Mac") ? "Mac" : "Desktop";
  return word + " · " + new Date(nowMs).toISOString().slice(0, 10);
}
