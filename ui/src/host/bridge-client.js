// @ts-check
// The client that the shell injects at document start, in the top frame
// only, before any script of the page runs (docs/bridge.md). It defines
// `window.__vantorBridge` over WebKit's message handler and the own scheme's
// state requests; ui/src/host is the only module of the page that uses it.
//
// The file is one function expression, embedded in the program as it is: the
// shell calls it with the global object, the message handler's name and the
// two path prefixes of the own scheme; the tests call it with stand-ins.
(
  /**
   * @param {Window & typeof globalThis} win
   * @param {string} handlerName
   * @param {string} statePrefix requests that carry the state text: `${statePrefix}load_state`
   * @param {string} eventPrefix the text of an outside change: `${eventPrefix}7`
   */
  function installVantorBridge(win, handlerName, statePrefix, eventPrefix) {
    if (win.__vantorBridge) return;
    /** @type {{ messageHandlers?: Record<string, { postMessage(m: unknown): unknown }> } | undefined} */
    var webkit = /** @type {any} */ (win).webkit;
    var handlers = webkit && webkit.messageHandlers;
    var channel = handlers && handlers[handlerName];

    /** @param {unknown} e */
    function asError(e) {
      if (e instanceof Error) return e;
      if (typeof e === 'string') return new Error(e);
      if (e && typeof (/** @type {{ message?: unknown }} */ (e).message) === 'string')
        return new Error(/** @type {{ message: string }} */ (e).message);
      return new Error(String(e));
    }

    /**
     * @param {string} method
     * @param {Record<string, unknown> | null | undefined} params
     * @returns {Promise<unknown>}
     */
    function post(method, params) {
      if (!channel) return Promise.reject(new Error('vantor bridge not available'));
      var message = { method: String(method), params: params == null ? {} : params };
      try {
        return Promise.resolve(channel.postMessage(message)).catch(function (e) {
          throw asError(e);
        });
      } catch (e) {
        return Promise.reject(asError(e));
      }
    }

    // The state text travels as a request body and a response body on the
    // own scheme, not as a message value; the calls keep their order.
    var ownScheme =
      typeof win.location !== 'undefined' && win.location.protocol === 'vantor:' && typeof win.fetch === 'function';
    /** @type {Promise<unknown>} */
    var stateQueue = Promise.resolve();
    /** @type {Promise<unknown>} */
    var eventQueue = Promise.resolve();

    // save_state's `seen` (the last outside change the page had taken in)
    // travels in the query; one the shell would refuse goes as a message.
    /**
     * @param {Record<string, unknown>} params
     * @returns {string | null} the query ('' for none), or null: not in a query
     */
    function seenOf(params) {
      var seen = params.seen;
      if (seen === undefined || seen === null) return '';
      return Number.isSafeInteger(seen) && /** @type {number} */ (seen) >= 0 ? '?seen=' + seen : null;
    }

    /**
     * @param {string} method
     * @param {Record<string, unknown>} params
     */
    function viaRequest(method, params) {
      /** @type {RequestInit} */
      var init = { method: 'GET', cache: 'no-store' };
      var url = statePrefix + method;
      if (method === 'save_state') {
        init = {
          method: 'POST',
          cache: 'no-store',
          body: /** @type {string} */ (params.stateJson),
          headers: { 'Content-Type': 'text/plain;charset=utf-8' },
        };
        url += seenOf(params);
      }
      var run = function () {
        return win.fetch(url, init).then(function (r) {
          return r.text().then(function (t) {
            if (!r.ok) throw new Error(t);
            return method === 'load_state' ? t : JSON.parse(t);
          });
        });
      };
      var result = stateQueue.then(run, run);
      // The queue keeps only the order, not the answer: a queue settled
      // with load_state's text would keep the whole text alive until the
      // next call is answered (and a collection after that finds it).
      var settled = function () {};
      stateQueue = result.then(settled, settled);
      return result;
    }

    /** @type {import('./index').VantorBridge} */
    var bridge = {
      call: function (method, params) {
        if (
          ownScheme &&
          (method === 'load_state' ||
            (method === 'save_state' && params && typeof params.stateJson === 'string' && seenOf(params) !== null))
        )
          return viaRequest(method, params);
        return post(method, params);
      },
      onEvent: null,
      // The shell's notice of an outside change: its text is the body of a
      // request on the own scheme, fetched in the order the notices came and
      // handed to onEvent as if the shell had sent it whole. Dropped, like a
      // delivered event, while the page has set no onEvent.
      receive: function (event, delivery) {
        if (!bridge.onEvent || !ownScheme) return;
        var run = function () {
          return win.fetch(eventPrefix + delivery, { method: 'GET', cache: 'no-store' }).then(function (r) {
            return r.text().then(function (t) {
              if (r.ok && bridge.onEvent) bridge.onEvent(event, t, delivery);
            });
          });
        };
        eventQueue = eventQueue.then(run, run).catch(function () {});
      },
      // Set by the page: makes a pending save now. The shell calls flush()
      // before it quits or restarts.
      onFlush: null,
      flush: function () {
        var f = bridge.onFlush;
        if (!f) return Promise.resolve();
        try {
          return Promise.resolve(f()).then(function () {});
        } catch (e) {
          return Promise.reject(asError(e));
        }
      },
    };
    Object.defineProperty(win, '__vantorBridge', { value: bridge, writable: false, configurable: false });
  }
)
