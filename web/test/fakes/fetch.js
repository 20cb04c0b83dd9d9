// fetch stand-in: records every call and answers from a script of responses.
/**
 * @param {(call: { url: string, init: any }) => (Response | Promise<Response>)} answer
 */
export function fakeFetch(answer) {
  /** @type {{ url: string, init: any }[]} */
  const calls = [];
  /** @param {string} url @param {any} init */
  const fetch = async (url, init) => {
    const call = { url, init };
    calls.push(call);
    return answer(call);
  };
  return { fetch, calls };
}

/** @param {unknown} body @param {number} [status] */
export function jsonResponse(body, status = 200) {
  return new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
}
