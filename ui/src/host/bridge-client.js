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

    // The names of bases (docs/bridge.md, "Only what changed"): a save's
    // `as` and `base` go in the query as they are, so only names of the
    // characters the shell takes go there at all.
    var BASE_NAME = /^[A-Za-z0-9._-]{1,64}$/;
    /** @param {unknown} name */
    function isBaseName(name) {
      return typeof name === 'string' && BASE_NAME.test(name);
    }
    /** @param {string} name */
    function noBase(name) {
      return new Error('no base `' + name + '` to save against');
    }
    /**
     * The query of a save: `seen`, then `as` and `base` when given.
     * @param {Record<string, unknown>} params
     * @returns {string | null} null: not in a query
     */
    function saveQueryOf(params) {
      var query = seenOf(params);
      if (query === null) return null;
      var parts = query === '' ? [] : [query.slice(1)];
      if (params.as !== undefined) {
        if (!isBaseName(params.as)) return null;
        parts.push('as=' + params.as);
      }
      if (params.base !== undefined) {
        if (!isBaseName(params.base)) return null;
        parts.push('base=' + params.base);
      }
      return parts.length === 0 ? '' : '?' + parts.join('&');
    }

    // The type of an outside change's answer that holds a delta text:
    // the base's name, a line feed, the text.
    var DELTA_TYPE = 'application/x-vantor-delta';
    /**
     * @param {Response} r
     * @param {string} text
     * @returns {unknown} the payload for onEvent
     */
    function eventPayload(r, text) {
      var type = r.headers && r.headers.get ? r.headers.get('content-type') || '' : '';
      if (type.split(';')[0].trim().toLowerCase() !== DELTA_TYPE) return text;
      var nl = text.indexOf('\n');
      return { base: text.slice(0, nl), delta: text.slice(nl + 1) };
    }
    /** The query of an event fetch: the bases the page holds. */
    function basesQuery() {
      var f = bridge.stateBases;
      if (!f) return '';
      var names;
      try {
        names = f();
      } catch (e) {
        return '';
      }
      var ok = [];
      for (var i = 0; i < names.length; i++) if (isBaseName(names[i])) ok.push(names[i]);
      return ok.length === 0 ? '' : '?bases=' + ok.join(',');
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
        url += saveQueryOf(params);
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
            (method === 'save_state' && params && typeof params.stateJson === 'string' && saveQueryOf(params) !== null))
        )
          return viaRequest(method, params);
        // A delta text means nothing to the command itself: without the own
        // scheme's route the page sends the whole text instead.
        if (method === 'save_state' && params && params.base !== undefined)
          return Promise.reject(noBase(String(params.base)));
        return post(method, params);
      },
      onEvent: null,
      // Set by the page: the names of the bases it holds, asked for as each
      // outside change is fetched (one at a time, so the base of the text
      // being read is still held when it arrives).
      stateBases: null,
      stateDeltas: ownScheme,
      // The shell's notice of an outside change: its text is the body of a
      // request on the own scheme, fetched in the order the notices came and
      // handed to onEvent as if the shell had sent it whole. Dropped, like a
      // delivered event, while the page has set no onEvent.
      receive: function (event, delivery) {
        if (!bridge.onEvent || !ownScheme) return;
        var run = function () {
          return win
            .fetch(eventPrefix + delivery + basesQuery(), { method: 'GET', cache: 'no-store' })
            .then(function (r) {
              return r.text().then(function (t) {
                if (r.ok && bridge.onEvent) bridge.onEvent(event, eventPayload(r, t), delivery);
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
