// The one way an address from the service, the shell or the user becomes a link: only web and mail addresses
// pass, so a "javascript:" or "data:" address in a meeting's data can never run or load in the page. The page-code
// check refuses any href, window.open or location that is not given a literal or this helper's answer.

const ALLOWED = new Set(["http:", "https:", "mailto:"]);

/**
 * The address written out in full when it is an absolute http(s) or mailto address, else "" (the caller then
 * shows no link).
 * @param {unknown} address @returns {string}
 */
export function safeLink(address) {
  if (typeof address !== "string") return "";
  let url;
  try {
    url = new URL(address.trim());
  } catch {
    return "";
  }
  if (!ALLOWED.has(url.protocol)) return "";
  if (url.protocol !== "mailto:" && url.hostname === "") return "";
  return url.href;
}
