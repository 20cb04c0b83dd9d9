// Console stand-in that keeps every line by level.
export function recordingConsole() {
  /** @type {{ level: string, text: string }[]} */
  const lines = [];
  /** @param {string} level */
  const at = (level) => (/** @type {unknown[]} */ ...parts) => lines.push({ level, text: parts.map(String).join(" ") });
  return { console: { info: at("info"), warn: at("warn"), error: at("error") }, lines };
}
