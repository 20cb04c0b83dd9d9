// Values the bundler writes into the page at build time (build.mjs). Undefined when a module runs unbundled,
// as under node:test.
declare const __ULVO_API__: string | undefined;
declare const __ULVO_BUILD__: string | undefined;
declare const __ULVO_MCP__: string | undefined;
declare const __ULVO_SITE__: string | undefined;
declare const __ULVO_CLAUDE__: string | undefined;
declare const __ULVO_CHATGPT__: string | undefined;
