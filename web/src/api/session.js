// The signed-in user and bearer token: kept in memory and in local storage, restored at start, carried over
// from the older two-key form, and ended locally or by signing out. Storage that refuses a read or a write
// never stops the page: a refused read counts as unreadable state, a refused write is skipped.

const SESSION_KEY = "ulvo.session";
const OLD_TOKEN_KEY = "ulvo.token";
const OLD_USER_KEY = "ulvo.user";
const CALENDARS_KEY = "ulvo.calendars";
/** Per-user caches of other screens that a session's end must not leave for the next user. */
const USER_CACHE_KEYS = ["ulvo.offers", "ulvo.reminder", CALENDARS_KEY];
const OLD_KEY_TRIES = 3;

/** @typedef {import("../shared/host.js").HostStorage} HostStorage */
/** @typedef {{ id: string, name?: unknown, email?: unknown, [member: string]: unknown }} SessionUser */
/**
 * What the stored state reads as.
 * @typedef {{ kind: "unreadable" } | { kind: "none" }
 *   | { kind: "session", token: string, user: SessionUser, unverified: boolean, fromOlderKeys: boolean }
 *   | { kind: "token-only", token: string }} StoredState
 */

/** Thrown inside a read to say the store cannot be trusted; never leaves this module. */
class Unreadable extends Error {}

/** @param {unknown} user @returns {user is SessionUser} */
function isUser(user) {
  return !!user && typeof user === "object" && !Array.isArray(user) && typeof (/** @type {any} */ (user).id) === "string";
}

/**
 * A non-negative whole number of recordings the service gave this user at sign-in, 0 when it names none.
 * @param {any} answer @returns {number}
 */
function adoptedOf(answer) {
  const count = answer?.adopted ?? answer?.adoptedRecordings;
  return Number.isSafeInteger(count) && count >= 0 ? count : 0;
}

/**
 * @param {{ storage: () => HostStorage | null, record: (name: string, props?: Record<string, unknown>) => void,
 *           identify: (id: string) => void, resetIdentity: () => void, cacheClearers?: () => readonly (() => void)[] }} needs
 */
export function createSession({ storage, record, identify, resetIdentity, cacheClearers = () => [] }) {
  /** @type {string | null} */
  let token = null;
  /** @type {SessionUser | null} */
  let user = null;
  let unverified = false;
  let toldSignedIn = false;
  /** @type {Set<(signedIn: boolean) => void>} */
  const listeners = new Set();
  /** @type {(() => void) | null} */
  let onLost = null;

  /** @returns {HostStorage | null} */
  function store() {
    try {
      return storage();
    } catch {
      return null;
    }
  }

  /** @param {string} key @returns {string | null} */
  function readKey(key) {
    const s = store();
    if (!s) throw new Unreadable();
    try {
      return s.getItem(key);
    } catch {
      throw new Unreadable();
    }
  }

  /** @param {string} key @param {string} value @returns {boolean} whether the store took it */
  function writeKey(key, value) {
    try {
      const s = store();
      if (!s) return false;
      s.setItem(key, value);
      return true;
    } catch {
      return false;
    }
  }

  /** @param {string} key */
  function removeKey(key) {
    try {
      store()?.removeItem(key);
    } catch {
      // Left in place; the next start tidies again.
    }
  }

  /** @param {string} key @returns {string | null} the value, null when absent or unreadable */
  function peekKey(key) {
    try {
      return readKey(key);
    } catch {
      return null;
    }
  }

  /** @param {string | null} text @returns {StoredState} */
  function parseSession(text) {
    try {
      const parsed = JSON.parse(/** @type {string} */ (text));
      if (parsed && typeof parsed === "object" && typeof parsed.token === "string" && parsed.token !== "" && isUser(parsed.user)) {
        return { kind: "session", token: parsed.token, user: parsed.user, unverified: parsed.unverified === true, fromOlderKeys: false };
      }
    } catch {
      // Not JSON.
    }
    return { kind: "unreadable" };
  }

  /**
   * The older keys, read twice each and taken only when both reads agree: another page may be writing them.
   * @returns {StoredState}
   */
  function readOlderKeys() {
    for (let attempt = 0; attempt < OLD_KEY_TRIES; attempt++) {
      const firstToken = readKey(OLD_TOKEN_KEY);
      const firstUser = readKey(OLD_USER_KEY);
      const secondToken = readKey(OLD_TOKEN_KEY);
      const secondUser = readKey(OLD_USER_KEY);
      if (firstToken !== secondToken || firstUser !== secondUser) continue;
      if (firstToken === null || firstToken === "") return { kind: "none" };
      if (firstUser === null) return { kind: "token-only", token: firstToken };
      let parsed;
      try {
        parsed = JSON.parse(firstUser);
      } catch {
        return { kind: "unreadable" };
      }
      if (!isUser(parsed)) return { kind: "unreadable" };
      return { kind: "session", token: firstToken, user: parsed, unverified: true, fromOlderKeys: true };
    }
    return { kind: "unreadable" };
  }

  /** @returns {StoredState} */
  function readStored() {
    try {
      const text = readKey(SESSION_KEY);
      if (text !== null) return parseSession(text);
      return readOlderKeys();
    } catch (failure) {
      if (failure instanceof Unreadable) return { kind: "unreadable" };
      throw failure;
    }
  }

  /** A user without a token is a leftover; the calendar cache is from an older build. */
  function tidy() {
    try {
      if (readKey(OLD_TOKEN_KEY) === null && readKey(OLD_USER_KEY) !== null) removeKey(OLD_USER_KEY);
    } catch {
      // Unreadable: leave the keys as they are.
    }
    removeKey(CALENDARS_KEY);
  }

  function removeOlderKeys() {
    removeKey(OLD_TOKEN_KEY);
    removeKey(OLD_USER_KEY);
  }

  function signedIn() {
    return token !== null;
  }

  function tell() {
    const now = signedIn();
    if (now === toldSignedIn) return;
    toldSignedIn = now;
    for (const listener of [...listeners]) {
      try {
        listener(now);
      } catch {
        // One listener's fault must not keep the others from hearing.
      }
    }
  }

  /** @param {string} id */
  function identifySafely(id) {
    try {
      identify(id);
    } catch {
      // Analytics never decides whether a user is signed in.
    }
  }

  function clearUserCaches() {
    let clearers;
    try {
      clearers = cacheClearers();
    } catch {
      clearers = [];
    }
    for (const clear of clearers) {
      try {
        clear();
      } catch {
        // A cache that cannot be cleared must not keep the session from ending.
      }
    }
    for (const key of USER_CACHE_KEYS) removeKey(key);
  }

  function forget() {
    token = null;
    user = null;
    unverified = false;
    tell();
  }

  /** Ends the session here; a stored session of another sign-in, or a store that cannot be read, is left alone. */
  function endSession() {
    clearUserCaches();
    const ending = token;
    const stored = readStored();
    if (stored.kind === "none" || ((stored.kind === "session" || stored.kind === "token-only") && stored.token === ending)) {
      removeKey(SESSION_KEY);
      if (ending !== null && peekKey(OLD_TOKEN_KEY) === ending) removeOlderKeys();
      tidy();
    }
    forget();
  }

  /** @param {string} used the token a refused request was sent with */
  function unauthorized(used) {
    if (token === null || used !== token) return;
    endSession();
    const lost = onLost;
    if (!lost) return;
    try {
      lost();
    } catch (failure) {
      // The caller of the request sees its ApiError; the handler's own fault surfaces as a crash report.
      queueMicrotask(() => {
        throw failure;
      });
    }
  }

  return {
    /** Reads the stored session once at start; answers whether a user is signed in. */
    restoreSession() {
      tidy();
      const stored = readStored();
      if (stored.kind === "token-only") {
        // Nobody to sign in as: end it at once, without telling the page a session was lost.
        token = stored.token;
        endSession();
        return false;
      }
      if (stored.kind !== "session") return false;
      token = stored.token;
      user = stored.user;
      unverified = stored.unverified;
      if (stored.fromOlderKeys) {
        const text = JSON.stringify({ token: stored.token, user: stored.user, unverified: true });
        if (writeKey(SESSION_KEY, text)) {
          const back = parseSession(peekKey(SESSION_KEY));
          if (back.kind === "session" && back.token === stored.token) removeOlderKeys();
        }
      } else {
        removeOlderKeys();
      }
      tell();
      identifySafely(stored.user.id);
      return true;
    },

    tokenOrNull() {
      return token;
    },

    currentToken() {
      if (token === null) throw new Error("not signed in");
      return token;
    },

    currentUser() {
      return user;
    },

    /** Whether the session came from the older keys, so that start-up asks the service whose token it is. */
    isUnverified() {
      return token !== null && unverified;
    },

    /** @param {string} used the token GET /v1/me was sent with @param {unknown} userId the answer's user id */
    checkUnverified(used, userId) {
      if (!unverified || user === null || user.id === userId) return;
      unauthorized(used);
    },

    /**
     * Makes a sign-in's answer the session. A write the store refuses leaves it current for this page's life.
     * @param {any} answer @returns {{ adopted: number }}
     */
    saveSession(answer) {
      if (!(typeof answer?.token === "string" && answer.token !== "")) throw new Error("the server returned no access token");
      token = answer.token;
      user = answer.user ?? null;
      unverified = false;
      tell();
      if (isUser(user)) identifySafely(user.id);
      const text = JSON.stringify({ token: answer.token, user: answer.user ?? null });
      if (writeKey(SESSION_KEY, text) && peekKey(SESSION_KEY) === text) removeOlderKeys();
      return { adopted: adoptedOf(answer) };
    },

    endSession,

    signOut() {
      try {
        record("signed_out");
      } catch {
        // The event is a note; signing out goes on.
      }
      clearUserCaches();
      try {
        resetIdentity();
      } catch {
        // As for identify.
      }
      forget();
      removeKey(SESSION_KEY);
      removeOlderKeys();
    },

    /** @param {(() => void) | null} handler */
    setSessionLostHandler(handler) {
      onLost = handler;
    },

    unauthorized,

    /** @param {(signedIn: boolean) => void} listener @returns {() => void} */
    onSessionChange(listener) {
      listeners.add(listener);
      try {
        listener(toldSignedIn);
      } catch {
        // Ignored, as on every later change.
      }
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** @typedef {ReturnType<typeof createSession>} Session */
