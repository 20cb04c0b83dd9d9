// Plain HTTP/1.1 requests to the test host with full control of the headers (Host, Origin, Sec-Fetch-*),
// which fetch() would not allow.
import http from "node:http";

/**
 * @param {{port: number, method?: string, path: string, headers?: Record<string, string>, body?: string,
 *          timeoutMs?: number}} req
 * @returns {Promise<{status: number, headers: http.IncomingHttpHeaders, body: string}>}
 */
export function request({ port, method = "GET", path, headers = {}, body, timeoutMs = 15000 }) {
  return new Promise((resolve, reject) => {
    const all = { host: `127.0.0.1:${port}`, ...headers };
    if (body !== undefined) all["content-length"] = String(Buffer.byteLength(body));
    const req = http.request({ host: "127.0.0.1", port, method, path, headers: all, setHost: false, agent: false });
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`${method} ${path}: no answer within ${timeoutMs} ms`)));
    req.on("error", reject);
    req.on("response", (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks).toString("utf8") }));
      res.on("error", reject);
    });
    req.end(body);
  });
}

/**
 * Opens a text/event-stream and hands every message to onMessage({id, data}). Answers a handle whose close()
 * ends it; `opened` settles with the status once the answer's head arrived, `ended` when the server ends the
 * stream (or it fails).
 */
export function openEventStream({ port, path, headers = {}, onMessage }) {
  let req;
  let opened;
  const openedPromise = new Promise((resolve) => { opened = resolve; });
  const ended = new Promise((resolve) => {
    req = http.request({
      host: "127.0.0.1", port, path, method: "GET", setHost: false, agent: false,
      headers: { host: `127.0.0.1:${port}`, accept: "text/event-stream", ...headers },
    });
    req.on("error", (e) => {
      opened(0);
      resolve({ status: 0, error: e });
    });
    req.on("response", (res) => {
      opened(res.statusCode ?? 0);
      if (res.statusCode !== 200) {
        res.resume();
        res.on("end", () => resolve({ status: res.statusCode }));
        return;
      }
      res.setEncoding("utf8");
      let buffer = "";
      let id = null;
      let data = [];
      res.on("data", (chunk) => {
        buffer += chunk;
        let nl;
        while ((nl = buffer.indexOf("\n")) >= 0) {
          const line = buffer.slice(0, nl).replace(/\r$/, "");
          buffer = buffer.slice(nl + 1);
          if (line === "") {
            if (data.length) onMessage({ id, data: data.join("\n") });
            data = [];
          } else if (line.startsWith("id:")) {
            id = line.slice(3).trim();
          } else if (line.startsWith("data:")) {
            data.push(line.slice(5).replace(/^ /, ""));
          }
        }
      });
      res.on("end", () => resolve({ status: 200 }));
      res.on("error", () => resolve({ status: 200 }));
    });
    req.end();
  });
  return { opened: openedPromise, ended, close: () => req.destroy() };
}
