// The fake service for page tests: one ulvo-fake-service per test file on a port the kernel picks, reset
// between tests, ended by closing its standard input and waiting on its pid (a kill by that pid if it lingers).
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { request } from "./http.mjs";
import { waitFor } from "./loopback_host.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

/** The fake's binary: $ULVO_FAKE_SERVICE (ctest sets it), else the dev build's. */
export function fakeBinary() {
  return process.env.ULVO_FAKE_SERVICE || path.resolve(here, "../../../build/dev/upload/testing/ulvo-fake-service");
}

/** The token the fake issues unless a test names another; a dummy, as every test token is. */
export const FAKE_TOKEN = "fake-token-for-page-tests";

const LISTENING = /^listening on (http:\/\/127\.0\.0\.1:(\d+))\s*$/;

export class FakeService {
  /** @param {import("node:child_process").ChildProcess} child */
  constructor(child, token) {
    this.child = child;
    this.pid = child.pid;
    this.token = token;
    /** @type {string} */
    this.url = "";
    this.port = 0;
    this.stdout = "";
    this.stderr = "";
    this.exited = null;
    this.exit = new Promise((resolve) => {
      child.on("exit", (code, signal) => resolve({ code, signal }));
      child.on("error", (error) => resolve({ code: null, signal: null, error: String(error) }));
    });
    this.exit.then((e) => { this.exited = e; });
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      this.stdout += chunk;
      if (this.url) return;
      for (const line of this.stdout.split("\n")) {
        const m = LISTENING.exec(line);
        if (m) {
          this.url = m[1];
          this.port = Number(m[2]);
        }
      }
    });
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk) => { this.stderr += chunk; });
  }

  /** The loopback origin the fake is reached at, also the pages' API base. */
  get origin() { return this.url; }

  /** One request to the fake: {status, headers, body, json} (json is undefined for a body that is not JSON). */
  async call(method, target, body, headers = {}) {
    const res = await request({
      port: this.port, method, path: target,
      headers: body === undefined ? headers : { "content-type": "application/json", ...headers },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    let json;
    try { json = JSON.parse(res.body); } catch { json = undefined; }
    return { ...res, json };
  }

  async control(method, target, body) {
    const res = await this.call(method, target, body);
    if (res.status !== 200) throw new Error(`fake ${method} ${target}: HTTP ${res.status}: ${res.body}`);
    return res.json;
  }

  /** Forgets accounts (and what the settings changed on them), rules, the log, the diagnostics and the reports. */
  reset() { return this.control("POST", "/_fake/reset", {}); }
  /**
   * Seeds accounts: [{token, user, me?, org?, sessions?}]; a seeded token is as good as an issued one, and one
   * that had ended lives again. `me` is the rest of GET /v1/me (`team`, `privacy`, `already` …), which the
   * settings routes change. `org` is what GET /v1/orgs/me answers inside `org`: {members: [{userId, name, email,
   * role}]}; without it that route answers 404. `sessions` are the devices GET /v1/sessions lists: [{id, name,
   * current, last_seen_at}]; without them the token has one of its own, {id: "s-own", name: "Ulvo desktop",
   * current: true, last_seen_at: null}. Deleting the account or the current session ends the token (401).
   */
  accounts(list) { return this.control("POST", "/_fake/accounts", list); }
  config(settings) { return this.control("POST", "/_fake/config", settings); }
  /** Adds fault rules: [{method?, route?, path?, fire?, n?, action}]. */
  rules(list) { return this.control("POST", "/_fake/rules", list); }
  release(latch) { return this.control("POST", `/_fake/release/${encodeURIComponent(latch)}`, {}); }
  /** Every request the fake saw, in order: [{seq, method, target, route, headers: [[name, value]], status, ...}]. */
  log() { return this.control("GET", "/_fake/log"); }
  /** The diagnostic bodies the fake took, in arrival order. */
  diag() { return this.control("GET", "/_fake/diag"); }
  /**
   * The problem reports POST /v1/feedback accepted, in arrival order: [{report, shot?: {filename, type, base64}}],
   * `report` parsed, `shot` only when the report came as multipart with its picture. Refused bodies are not there.
   */
  feedback() { return this.control("GET", "/_fake/feedback"); }
  /**
   * Merges members into a held meeting, as the service would have changed it meanwhile; a member given as null
   * is left out. Answers the meeting as recording(id) does.
   */
  change(id, members) { return this.control("PATCH", `/_fake/recordings/${encodeURIComponent(id)}`, members); }
  /** One held meeting: its members plus `owner`, `deleted`, `audioSeconds`, `bodyText` and `patches`. */
  recording(id) { return this.control("GET", `/_fake/recordings/${encodeURIComponent(id)}`); }
  /**
   * Seeds an account's people in place of those it had: [{id, name, meetings, last_at?, relationship?, ...}],
   * where `meetings` is a count or the list [{id, title, startedAt, durationSec, note?, mentions?}].
   */
  people(owner, list) { return this.control("POST", "/_fake/people", { owner, people: list }); }
  /** An account's people as the fake holds them, seeded ones first, then those a speaker's new name added. */
  peopleOf(owner) { return this.control("GET", `/_fake/people?owner=${encodeURIComponent(owner)}`); }
  /**
   * Sets what GET /v1/calendar/upcoming answers the token (a seeded or issued one), as given; null goes back to
   * the empty answer.
   */
  calendar(token, upcoming) { return this.control("POST", "/_fake/calendar", { token, upcoming }); }
  /**
   * Sets any of a token's calendar data at once: {upcoming?, calendars?, identities?, claims?}. `calendars` and
   * `identities` are what GET /v1/calendars and /v1/identities list (each calendar with its own `id`); `claims`
   * maps a code to {provider, account}, spent by its first POST /v1/calendars/claim, which adds that calendar or
   * renews the one of the same provider and account. A member left out stays, null brings back its default.
   */
  calendarData(token, data) { return this.control("POST", "/_fake/calendar", { ...data, token }); }
  /**
   * The JSON bodies a route (by its name, as in the log and the rules: "calendar-scheduled", "me-reminder" …)
   * received, parsed, in arrival order, refused ones included; a body that is not JSON is left out.
   */
  bodies(route) { return this.control("GET", `/_fake/bodies?route=${encodeURIComponent(route)}`); }

  /** Ends the fake the way it asks to be ended (its input closes), and kills it by pid if it does not go. */
  async stop(timeoutMs = 5000) {
    if (this.exited) return this.exited;
    this.child.stdin.end();
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), timeoutMs); });
    const ended = await Promise.race([this.exit, late]);
    clearTimeout(timer);
    if (ended) return ended;
    try { process.kill(this.pid, "SIGKILL"); } catch { /* gone meanwhile */ }
    return this.exit;
  }
}

/** The value of a header in a fake log entry (names compared without case), or undefined. */
export function headerOf(entry, name) {
  const want = name.toLowerCase();
  return entry.headers.find(([n]) => n.toLowerCase() === want)?.[1];
}

/**
 * The meetings screens' fixture: {accounts: [{token, user, me}], recordings: [record...], people: {owner:
 * [person...]}}.
 */
export const MEETINGS_FIXTURE = path.resolve(here, "../fixtures/service/meetings.json");

/**
 * Seeds meetings, or replaces them by id: [{id, status?, audioBytes?, retryable?, error?, owner?, deleted?,
 * audioSeconds?, ...any member the service answers with}]. The owner is the fake's own user unless named; a
 * member given as null is left out; `audioSeconds` (1 to 600) gives the meeting a playable WAV at its
 * `audioUrl`, and `segments` are served as its timed transcript. Without records, seeds the fixture's accounts,
 * its recordings and then each account's people.
 */
export async function seedMeetings(fake, records) {
  if (records !== undefined) return fake.control("POST", "/_fake/recordings", records);
  const fixture = JSON.parse(readFileSync(MEETINGS_FIXTURE, "utf8"));
  await fake.accounts(fixture.accounts);
  const seeded = await fake.control("POST", "/_fake/recordings", fixture.recordings);
  for (const [owner, list] of Object.entries(fixture.people ?? {})) await fake.people(owner, list);
  return seeded;
}

/**
 * The meetings the fake holds, in creation order: every member the service answers with, plus `owner`,
 * `deleted`, `audioSeconds`, `bodyText` (the creation body as received) and `patches` (the PATCH bodies taken).
 */
export function meetings(fake) {
  return fake.control("GET", "/_fake/recordings");
}

/** Starts the fake and waits (bounded) for its "listening on" line. */
export async function startFake({ binary = fakeBinary(), token = FAKE_TOKEN, timeoutMs = 10000 } = {}) {
  const child = spawn(binary, ["--port", "0", "--token", token], { stdio: ["pipe", "pipe", "pipe"] });
  const fake = new FakeService(child, token);
  try {
    await waitFor(() => fake.url || fake.exited, { timeoutMs, what: "the fake service's listening line" });
    if (!fake.url) throw new Error(`the fake service ended (${JSON.stringify(fake.exited)}): ${fake.stderr}`);
  } catch (e) {
    await fake.stop();
    throw e;
  }
  return fake;
}
