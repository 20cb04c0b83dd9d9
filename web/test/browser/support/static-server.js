// A small static server for the built pages, on 127.0.0.1 and a free port, with the MIME types the pages need
// (module scripts are refused with a wrong type).
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

/** @param {string} root @returns {Promise<{ origin: string, close: () => Promise<void> }>} */
export async function serveStatic(root) {
  const base = path.resolve(root);
  const server = createServer(async (request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    let wanted = decodeURIComponent(url.pathname);
    if (wanted === "/") wanted = "/index.html";
    if (wanted === "/favicon.ico") {
      // Chromium asks for it on its own; the pages have none.
      response.writeHead(204).end();
      return;
    }
    const file = path.resolve(base, "." + wanted);
    if (!file.startsWith(base + path.sep)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      const type = /** @type {Record<string, string>} */ (TYPES)[path.extname(file)] ?? "application/octet-stream";
      response.writeHead(200, { "content-type": type, "cache-control": "no-store" }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
  const address = /** @type {import("node:net").AddressInfo} */ (server.address());
  return {
    origin: "http://127.0.0.1:" + address.port,
    close: () => new Promise((resolve) => server.close(() => resolve(undefined))),
  };
}
