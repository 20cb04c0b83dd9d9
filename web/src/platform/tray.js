// The tray's messages to the page. The native side has already shown the window; the page only has to
// bring the Record screen forward. "stop" is left to the Record screen's status poll, which runs the stop.

/**
 * @param {import("./bridge.js").Bridge} bridge
 * @param {() => ({ toRecord(): unknown } | null)} router
 * @returns {Promise<void>}
 */
export function listenTray(bridge, router) {
  return bridge
    .listenEvent("ulvo://tray", (record) => {
      const what = record?.payload;
      if (what === "record" || what === "quit-while-recording") router()?.toRecord();
    })
    .then(
      () => {},
      () => {},
    );
}
