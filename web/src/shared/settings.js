// The build's own settings: the service's API base and the build mark. The bundler replaces the two names;
// unbundled (tests) they are undefined and the page behaves as a build without a service.

/** @returns {string} */
function defined_api() {
  return typeof __ULVO_API__ === "string" ? __ULVO_API__ : "";
}

/** @returns {string} */
function defined_build() {
  return typeof __ULVO_BUILD__ === "string" && __ULVO_BUILD__ !== "" ? __ULVO_BUILD__ : "dev";
}

/** The service's API base without a trailing "/"; "" when the build names none. */
export const apiBase = defined_api();

/** The build mark, "0.1.144-096b35fc", or "dev" for a development build. */
export const buildMark = defined_build();
