// The page side of the shell's command bridge. The shell injects it into every top-level document of its
// own before any page script, with the load's configuration and the backend's transport filled in where
// the two markers stand. Everything it needs (the secret, the transport, the callbacks) lives in this
// closure; the page sees only the frozen global __ULVO_SHELL__.
(function () {
  "use strict";
  if (window.top !== window) return;
  if (Object.prototype.hasOwnProperty.call(window, "__ULVO_SHELL__")) return;

  const config = /*ULVO_CONFIG*/null;
  const makeTransport = /*ULVO_TRANSPORT*/null;

  const callbacks = new Map();
  const pending = new Map();
  let nextCallback = 1;
  let nextCall = 1;

  const asText = (e) => {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    try { return JSON.stringify(e); } catch (_) { return String(e); }
  };

  function receive(message) {
    let m = message;
    if (typeof m === "string") {
      try { m = JSON.parse(m); } catch (_) { return; }
    }
    if (!m || typeof m !== "object") return;
    if (m.kind === "answer") {
      const p = pending.get(m.call);
      if (!p) return;
      pending.delete(m.call);
      if (m.ok) p.resolve(m.value);
      else p.reject(typeof m.value === "string" ? m.value : asText(m.value));
    } else if (m.kind === "event") {
      const entry = callbacks.get(m.handler);
      if (!entry) return;
      if (entry.once) callbacks.delete(m.handler);
      try { entry.fn(m.event); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }

  const transport = makeTransport(Object.freeze(Object.assign({}, config)), receive);

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const call = nextCall++;
      pending.set(call, { resolve, reject });
      const fail = (e) => {
        if (!pending.has(call)) return;
        pending.delete(call);
        reject(asText(e));
      };
      try {
        const sent = transport.send({ call, cmd: String(cmd), args: args === undefined ? {} : args });
        if (sent && typeof sent.then === "function") sent.then(undefined, fail);
      } catch (e) {
        fail(e);
      }
    });
  }

  function transformCallback(fn, once = false) {
    const id = nextCallback++;
    callbacks.set(id, { fn: typeof fn === "function" ? fn : () => {}, once: Boolean(once) });
    return id;
  }

  function listen(event, handler) {
    const id = transformCallback(handler);
    return invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id }).then(
      (eventId) => async () => {
        callbacks.delete(id);
        await invoke("plugin:event|unlisten", { event, eventId });
      },
      (e) => {
        callbacks.delete(id);
        throw e;
      });
  }

  const api = Object.freeze({ invoke, transformCallback, listen });
  Object.defineProperty(window, "__ULVO_SHELL__", {
    value: api, writable: false, configurable: false, enumerable: false,
  });
})();
