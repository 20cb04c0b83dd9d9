import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { classifyUploadError, passGoesOn, uploadStatusOf } from "../../src/uploads/classify.js";
import { noAnswerText } from "../../src/uploads/time-limit.js";

// Texts as the native upload words them; `on` is whether a pass tries the next recording after it.
const TABLE = [
  { text: 'upload rejected: HTTP 401 Unauthorized: {"error":"token expired"}', status: 401, outcome: "wait_stop", on: false },
  { text: 'upload rejected: HTTP 404 Not Found: {"error":"no such recording"}', status: 404, outcome: "rebuild", on: true },
  { text: 'upload rejected: HTTP 410 Gone: {"error":"gone"}', status: 410, outcome: "remove", on: true },
  { text: "upload rejected: HTTP 413 Payload Too Large: too big (after 2 attempts)", status: 413, outcome: "wait_on", on: true },
  { text: 'upload rejected: HTTP 422 Unprocessable Entity: {"error":"cannot join"}', status: 422, outcome: "unjoinable", on: true },
  { text: 'upload rejected: HTTP 400 Bad Request: {"error":"bad duration"}', status: 400, outcome: "refused", on: true },
  { text: 'upload rejected: HTTP 409 Conflict: {"error":"HTTP-410 in the body"}', status: 409, outcome: "refused", on: true },
  { text: "upload rejected: HTTP 499: ", status: 499, outcome: "refused", on: true },
  { text: "no audio at /r/m-1.ogg: No such file or directory (os error 2)", status: null, outcome: "ask_on", on: true },
  { text: "cannot read /r/m-1.ogg: Permission denied (os error 13)", status: null, outcome: "ask_on", on: true },
  { text: "cannot read the pieces of /r/m-1: Not a directory", status: null, outcome: "ask_on", on: true },
  { text: "upload failed: HTTP 500 Internal Server Error: oops (after 3 attempts)", status: 500, outcome: "ask_stop", on: false },
  { text: "upload failed: could not connect: api.test:443: Connection refused (after 3 attempts)", status: null, outcome: "ask_stop", on: false },
  { text: "upload failed: timed out: after 30 s", status: null, outcome: "ask_stop", on: false },
  { text: "cannot build an http client: no TLS backend", status: null, outcome: "ask_stop", on: false },
  // Texts that mention a status somewhere else must keep the outcome of their own start.
  { text: "upload failed: HTTP 503 Service Unavailable: proxy said HTTP 410 (after 3 attempts)", status: 503, outcome: "ask_stop", on: false },
  { text: "no audio at /r/HTTP 404.ogg: No such file or directory", status: null, outcome: "ask_on", on: true },
  { text: "no audio at /r/HTTP 410 x.ogg: No such file or directory", status: null, outcome: "ask_on", on: true },
  { text: "HTTP 409 Conflict", status: null, outcome: "ask_stop", on: false },
  { text: "conflict: HTTP 409 while joining", status: null, outcome: "ask_stop", on: false },
  { text: "not signed in", status: null, outcome: "ask_stop", on: false },
  { text: noAnswerText(1_800_400), status: null, outcome: "ask_stop", on: false },
  {
    text: "upload failed: HTTP 502 Bad Gateway:  / the meeting could not be rebuilt: HTTP 410",
    status: 502,
    outcome: "ask_stop",
    on: false,
  },
  {
    text: "upload rejected: HTTP 404 Not Found: {} / the meeting could not be rebuilt: HTTP 410",
    status: 404,
    outcome: "rebuild",
    on: true,
  },
  // The status is three digits at the native side's own place, and nothing else.
  { text: "upload rejected: HTTP 4100: odd", status: null, outcome: "ask_stop", on: false },
  { text: " upload rejected: HTTP 410 Gone", status: null, outcome: "ask_stop", on: false },
  { text: "Upload rejected: HTTP 410 Gone", status: null, outcome: "ask_stop", on: false },
  { text: "upload failed: HTTP 404 Not Found: odd", status: 404, outcome: "rebuild", on: true },
  { text: "upload rejected: HTTP 302 Found: elsewhere", status: 302, outcome: "ask_stop", on: false },
  { text: "", status: null, outcome: "ask_stop", on: false },
];

describe("classifyUploadError", () => {
  for (const row of TABLE) {
    it(JSON.stringify(row.text), () => {
      assert.deepEqual(classifyUploadError(row.text), { status: row.status, outcome: row.outcome });
      assert.equal(uploadStatusOf(row.text), row.status);
      assert.equal(passGoesOn(row.text), row.on);
    });
  }

  it("takes anything that is not a text as a failure of unknown cause", () => {
    for (const v of [undefined, null, 410, { message: "upload rejected: HTTP 410 Gone" }]) {
      assert.deepEqual(classifyUploadError(v), { status: null, outcome: "ask_stop" });
      assert.equal(passGoesOn(v), false);
    }
  });
});
