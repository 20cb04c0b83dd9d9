// The loopback transport of the shell's page bridge: calls go out as a POST that the test host answers at
// once with 202, and every answer and event of this page load comes back on one EventSource. Holding answers
// in open POSTs would let a few long commands use up the browser's six connections to the host and stall
// every other call. The browser's own fetch, EventSource and JSON are taken now, before any page script can
// replace them.
function (config, receive) {
  "use strict";
  const settings = config.settings || {};
  const post = window.fetch.bind(window);
  const EventSourceClass = window.EventSource;
  const stringify = JSON.stringify;
  const secret = config.secret;

  // The stream reconnects by itself after a network error and then names the last message it saw, so the
  // host resends only what was missed. An HTTP error (the load has gone) ends it for good.
  const stream = new EventSourceClass(settings.stream);
  stream.onmessage = (e) => receive(e.data);

  return {
    send(message) {
      // The arguments travel as their own JSON text, so the shell parses exactly what the page wrote.
      let args = stringify(message.args);
      if (args === undefined) args = "null";
      const body = stringify({ call: message.call, cmd: message.cmd, args });
      return post(settings.invoke, {
        method: "POST",
        headers: { "content-type": "application/json", "x-ulvo-secret": secret },
        body,
        cache: "no-store",
        credentials: "same-origin",
        redirect: "error",
      }).then((response) => {
        if (response.status === 202) return undefined;
        return response.text().then((text) => {
          throw text || "the shell answered HTTP " + response.status;
        });
      });
    },
  };
}
