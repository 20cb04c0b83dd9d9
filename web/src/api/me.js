// The signed-in user's own account record.

/** @typedef {import("./request.js").ApiRequest} ApiRequest */

/** @param {ApiRequest} apiRequest @returns {Promise<any>} the answer: `user` and the account's settings */
export function getMe(apiRequest) {
  return apiRequest("/v1/me");
}

/**
 * A session carried over from the older keys names a user the token may not belong to: ask the service whose
 * token it is, and end the session when the answer names someone else. A failed request changes nothing (a
 * 401 has already ended the session on its own). Resolves once the check is done; never rejects.
 * @param {{ isUnverified(): boolean, tokenOrNull(): string | null, checkUnverified(token: string, userId: unknown): void }} session
 * @param {ApiRequest} apiRequest
 * @returns {Promise<void>}
 */
export async function checkRestoredSession(session, apiRequest) {
  const token = session.tokenOrNull();
  if (token === null || !session.isUnverified()) return;
  let answer;
  try {
    answer = await getMe(apiRequest);
  } catch {
    return;
  }
  session.checkUnverified(token, answer?.user?.id);
}
