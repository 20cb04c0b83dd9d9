import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { ApiError, apiMessage, createApiClient, pathSegment } from "../../src/api/request.js";
import { createSession } from "../../src/api/session.js";
import { fakeFetch, jsonResponse } from "../fakes/fetch.js";
import { MemoryStorage } from "../fakes/storage.js";

/** A session stand-in that holds one token and notes every 401 it is told of. */
function tokenSession(token = "tok-A") {
  /** @type {string[]} */
  const refused = [];
  return { refused, tokenOrNull: () => token, unauthorized: (/** @type {string} */ t) => void refused.push(t) };
}

/** @param {(call: { url: string, init: any }) => Response | Promise<Response>} answer */
function clientWith(answer, session = tokenSession(), language = () => "de") {
  const net = fakeFetch(answer);
  const { apiRequest } = createApiClient({ apiBase: "https://api.test/", fetch: net.fetch, session, language });
  return { apiRequest, net, session };
}

/** @param {Headers} headers */
const headerPairs = (headers) => Object.fromEntries([...headers.entries()]);

describe("apiRequest headers", () => {
  const form = new FormData();
  form.append("report", "{}");
  const table = [
    {
      name: "a GET carries the token and language and no content type",
      options: undefined,
      method: "GET",
      headers: { authorization: "Bearer tok-A", "x-ulvo-lang": "de" },
    },
    {
      name: "a JSON body is typed as JSON",
      options: { method: "PATCH", body: '{"title":"x"}' },
      method: "PATCH",
      headers: { authorization: "Bearer tok-A", "x-ulvo-lang": "de", "content-type": "application/json" },
    },
    {
      name: "form data gets its type from the web view",
      options: { method: "POST", body: form },
      method: "POST",
      // fetch itself adds the multipart type with its boundary, so the headers we hand over carry none.
      headers: { authorization: "Bearer tok-A", "x-ulvo-lang": "de" },
    },
    {
      name: "a caller's header replaces ours, whatever its spelling",
      options: { method: "POST", body: "{}", headers: { "X-Ulvo-Lang": "fr", "Content-Type": "text/plain", "x-extra": "1" } },
      method: "POST",
      headers: { authorization: "Bearer tok-A", "x-ulvo-lang": "fr", "content-type": "text/plain", "x-extra": "1" },
    },
  ];
  for (const row of table) {
    it(row.name, async () => {
      const { apiRequest, net } = clientWith(() => jsonResponse({ ok: true }));
      assert.deepEqual(await apiRequest("/v1/me", row.options), { ok: true });
      assert.equal(net.calls.length, 1);
      const { url, init } = net.calls[0];
      assert.equal(url, "https://api.test/v1/me");
      assert.equal(init.method, row.method);
      assert.deepEqual(headerPairs(init.headers), row.headers);
      assert.equal(init.body, row.options?.body);
    });
  }

  it("asks for the page language at each call", async () => {
    let language = "bg";
    const { apiRequest, net } = clientWith(() => jsonResponse({}), tokenSession(), () => language);
    await apiRequest("/v1/me");
    language = "it";
    await apiRequest("/v1/me");
    assert.deepEqual(net.calls.map((c) => c.init.headers.get("x-ulvo-lang")), ["bg", "it"]);
  });
});

describe("apiRequest answers", () => {
  const html = "<html>" + "x".repeat(994) + "</html>";
  const noError = JSON.stringify({ detail: "y".repeat(400) });
  const emojiAt300 = "a".repeat(299) + "😀" + "tail";
  const refusals = [
    { name: "the service's error text", status: 500, body: '{"error":"busy"}', message: "busy" },
    { name: "an HTML page, cut to 300", status: 404, body: html, message: html.slice(0, 300) },
    { name: "JSON without error, cut to 300", status: 422, body: noError, message: noError.slice(0, 300) },
    { name: "an error that is null", status: 500, body: '{"error":null}', message: '{"error":null}' },
    { name: "an error that is an object", status: 400, body: '{"error":{"code":7}}', message: '{"error":{"code":7}}' },
    { name: "an emoji across character 300 is kept whole", status: 502, body: emojiAt300, message: "a".repeat(299) + "😀" },
    { name: "an empty body names the status", status: 503, body: "", message: "HTTP 503" },
    { name: "a 401 ends the session of the token used", status: 401, body: '{"error":"unauthorized"}', message: "unauthorized" },
    { name: "a 403 ends nothing", status: 403, body: '{"error":"forbidden"}', message: "forbidden" },
  ];
  for (const row of refusals) {
    it(`refuses: ${row.name}`, async () => {
      const { apiRequest, session } = clientWith(() => new Response(row.body, { status: row.status }));
      const failure = await apiRequest("/v1/recordings").then(
        () => assert.fail("resolved"),
        (e) => e,
      );
      assert.ok(failure instanceof ApiError);
      assert.equal(failure.name, "ApiError");
      assert.equal(failure.status, row.status);
      assert.equal(failure.message, row.message);
      assert.equal(apiMessage(row.status, row.body), row.message);
      assert.deepEqual(session.refused, row.status === 401 ? ["tok-A"] : []);
    });
  }

  const accepted = [
    { name: "204 without a body", response: () => new Response(null, { status: 204 }), value: {} },
    { name: "an empty 200", response: () => new Response("", { status: 200 }), value: {} },
    { name: "a 201 with JSON", response: () => jsonResponse({ id: "r1" }, 201), value: { id: "r1" } },
    { name: "a JSON list", response: () => jsonResponse([1, 2]), value: [1, 2] },
  ];
  for (const row of accepted) {
    it(`resolves: ${row.name}`, async () => {
      const { apiRequest } = clientWith(row.response);
      assert.deepEqual(await apiRequest("/v1/recordings"), row.value);
    });
  }

  it("rejects a 2xx that is not JSON with the parse error", async () => {
    const { apiRequest } = clientWith(() => new Response("<html>ok</html>", { status: 200 }));
    await assert.rejects(apiRequest("/v1/me"), SyntaxError);
  });

  it("passes a transport failure on unchanged and signs nobody out", async () => {
    const lost = new TypeError("Failed to fetch");
    const { apiRequest, session, net } = clientWith(() => Promise.reject(lost));
    await assert.rejects(apiRequest("/v1/me"), (e) => e === lost);
    assert.equal(net.calls.length, 1);
    assert.deepEqual(session.refused, []);
  });

  it("sends nothing while signed out", async () => {
    const out = { tokenOrNull: () => null, unauthorized: () => assert.fail("no request, no 401") };
    const { apiRequest, net } = clientWith(() => jsonResponse({}), out);
    await assert.rejects(apiRequest("/v1/me"), { message: "not signed in" });
    assert.equal(net.calls.length, 0);
  });
});

describe("pathSegment", () => {
  const table = [
    { id: "a/b", out: "a%2Fb" },
    { id: "x?y#z", out: "x%3Fy%23z" },
    { id: "3f0c2a9e-5b1d-4c7a-9e21-0d4b8f6a7c10", out: "3f0c2a9e-5b1d-4c7a-9e21-0d4b8f6a7c10" },
    { id: "me", out: "me" },
    { id: "...", out: "..." },
    { id: 42, out: "42" },
    { id: "", refused: 'the id "" cannot stand in a URL' },
    { id: ".", refused: 'the id "." cannot stand in a URL' },
    { id: "..", refused: 'the id ".." cannot stand in a URL' },
    { id: "\ud800", refused: 'the id "\ud800" cannot stand in a URL' },
    { id: null, refused: 'the id "null" cannot stand in a URL' },
  ];
  for (const row of table) {
    it(`${JSON.stringify(row.id)} → ${row.out ?? "refused"}`, () => {
      if (row.refused) assert.throws(() => pathSegment(row.id), { message: row.refused });
      else assert.equal(pathSegment(row.id), row.out);
    });
  }
});

describe("the 401 rule against a real session", () => {
  const userA = { id: "ua", name: "A" };
  const userB = { id: "ub", name: "B" };

  /** Two requests sent with A; the answers are released by the test, in order. */
  async function twoRequestsAsA({ signInAsBBetween }) {
    const storage = new MemoryStorage();
    const session = createSession({ storage: () => storage, record: () => {}, identify: () => {}, resetIdentity: () => {} });
    let lost = 0;
    session.setSessionLostHandler(() => void lost++);
    /** @type {((r: Response) => void)[]} */
    const release = [];
    const net = fakeFetch(() => new Promise((resolve) => release.push(resolve)));
    const { apiRequest } = createApiClient({ apiBase: "https://api.test", fetch: net.fetch, session, language: () => "en" });

    session.saveSession({ token: "tok-A", user: userA });
    const first = apiRequest("/v1/recordings");
    const second = apiRequest("/v1/people");
    await Promise.resolve();
    if (signInAsBBetween) session.saveSession({ token: "tok-B", user: userB });
    release[0](jsonResponse({ recordings: [] }));
    await first;
    release[1](jsonResponse({ error: "unauthorized" }, 401));
    await assert.rejects(second, { name: "ApiError", status: 401 });
    return { session, storage, lost, sentWith: net.calls.map((c) => c.init.headers.get("authorization")) };
  }

  it("a 401 for A after a sign-in as B leaves B signed in", async () => {
    const { session, storage, lost, sentWith } = await twoRequestsAsA({ signInAsBBetween: true });
    assert.deepEqual(sentWith, ["Bearer tok-A", "Bearer tok-A"]);
    assert.equal(session.tokenOrNull(), "tok-B");
    assert.deepEqual(session.currentUser(), userB);
    assert.equal(lost, 0);
    assert.equal(storage.getItem("ulvo.session"), JSON.stringify({ token: "tok-B", user: userB }));
  });

  it("a 401 for the current token ends the session and calls the lost handler once", async () => {
    const { session, storage, lost } = await twoRequestsAsA({ signInAsBBetween: false });
    assert.equal(session.tokenOrNull(), null);
    assert.equal(session.currentUser(), null);
    assert.equal(lost, 1);
    assert.equal(storage.getItem("ulvo.session"), null);
  });
});
