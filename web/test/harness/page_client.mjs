// A page of the test host as a browser would load it, spoken from node: the document load (which mints the
// load's secret), its event stream and invoke POSTs. For tests that need the shell's answers but no browser,
// and for requests a browser would never send (a stale secret, a wrong Host or Origin).
import { openEventStream, request } from "./http.mjs";

let nextCall = 1;

export class PageClient {
  constructor(host, { secret, stream, label, html }) {
    this.host = host;
    this.port = host.port;
    this.secret = secret;
    this.label = label;
    this.html = html;
    this.messages = [];
    this.waiters = new Map();
    this.stream = openEventStream({
      port: this.port, path: stream,
      onMessage: ({ id, data }) => {
        const m = JSON.parse(data);
        this.messages.push({ id: Number(id), ...m });
        if (m.kind === "answer" && this.waiters.has(m.call)) {
          this.waiters.get(m.call)(m);
          this.waiters.delete(m.call);
        }
      },
    });
  }

  /**
   * POSTs one call. Answers {ok, value} once its answer arrived on the stream, or {refused: status, text}
   * when the host did not take it. opts: secret, origin (null: none), host (the Host header) to send
   * something other than what this page would.
   */
  async invoke(cmd, args = {}, opts = {}) {
    const call = nextCall++;
    const origin = opts.origin === undefined ? this.host.origin : opts.origin;
    const headers = {
      "content-type": "application/json",
      "x-ulvo-secret": opts.secret ?? this.secret,
      ...(origin === null ? {} : { origin }),
      ...(opts.host ? { host: opts.host } : {}),
    };
    const answered = new Promise((resolve) => this.waiters.set(call, resolve));
    const argsText = typeof args === "string" ? args : JSON.stringify(args);
    const res = await request({ port: this.port, method: "POST", path: "/__shell/invoke", headers,
                                body: JSON.stringify({ call, cmd, args: argsText }) });
    if (res.status !== 202) {
      this.waiters.delete(call);
      return { refused: res.status, text: res.body };
    }
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no answer to ${cmd} within 15 s`)), 15000);
    });
    try {
      const m = await Promise.race([answered, timeout]);
      return { ok: m.ok, value: m.value };
    } finally {
      clearTimeout(timer);
    }
  }

  close() { this.stream.close(); }
}

/** Loads a document of the host as a window's top-level page (url: absolute, or a path with ?w=TOKEN). */
export async function openPage(host, url) {
  const u = new URL(url, host.origin);
  const res = await request({ port: host.port, path: u.pathname + u.search, headers: { "sec-fetch-dest": "document" } });
  if (res.status !== 200) throw new Error(`loading ${u.pathname}: HTTP ${res.status}: ${res.body}`);
  const secret = /"secret":"([0-9a-f]{32})"/.exec(res.body)?.[1];
  const stream = /"stream":"([^"]+)"/.exec(res.body)?.[1];
  const label = /"label":"([^"]*)"/.exec(res.body)?.[1];
  if (!secret || !stream) throw new Error(`${u.pathname} came without the shell's init scripts`);
  return new PageClient(host, { secret, stream: stream.replace(/\\\//g, "/"), label, html: res.body });
}
