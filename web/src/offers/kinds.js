// What both pages know of a call offer: how long the card waits, and which kind of online meeting each meeting
// application serves. The main page and the call card both import this, so it rides in the shared chunk.

/** The call card's countdown, in seconds. */
export const CALL_CARD_SECONDS = 10;

/**
 * The online kind of meeting an application serves, by the display name the source list gives. null means the
 * application fits a meeting of any kind (a browser or a chat program may carry any of them); a name that is
 * not here fits any kind too.
 * @type {Readonly<Record<string, string | null>>}
 */
export const APP_MEETING_KIND = Object.freeze({
  Zoom: "zoom",
  "Microsoft Teams": "teams",
  Webex: null,
  Chrome: null,
  Safari: null,
  Firefox: null,
  Edge: null,
  Discord: null,
  Slack: null,
  WhatsApp: null,
  Telegram: null,
  FaceTime: null,
  Jitsi: null,
  "8x8 Work": null,
});
