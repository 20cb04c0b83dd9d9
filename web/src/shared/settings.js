// The build's own settings: the service's API base, the deployment's other addresses and the build mark. The
// bundler replaces the names; unbundled (tests) they are undefined and the page behaves as a build without a
// service.

/** The service's API base without a trailing "/"; "" when the build names none. */
export const apiBase = typeof __ULVO_API__ === "string" ? __ULVO_API__ : "";

/** The build mark, "0.1.144-096b35fc", or "dev" for a development build. */
export const buildMark = typeof __ULVO_BUILD__ === "string" && __ULVO_BUILD__ !== "" ? __ULVO_BUILD__ : "dev";

/** The service's assistant (MCP) endpoint, shown and copied on the Assistant screen. */
export const mcpAddress = typeof __ULVO_MCP__ === "string" ? __ULVO_MCP__ : "";

/** The service's web site: help pages, release notes, the legal pages. */
export const siteBase = typeof __ULVO_SITE__ === "string" ? __ULVO_SITE__ : "";

/** Claude's web address, whose connector page the Assistant screen opens. */
export const claudeBase = typeof __ULVO_CLAUDE__ === "string" ? __ULVO_CLAUDE__ : "";

/** ChatGPT's web address. */
export const chatgptBase = typeof __ULVO_CHATGPT__ === "string" ? __ULVO_CHATGPT__ : "";
