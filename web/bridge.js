// The one road from the page to the native side: invoke(name, args) answers a promise, listen(event,
// handler) subscribes to a pushed event and returns the unsubscribe function.
//
// In the launcher window the native side registers the script message handler "mv" with reply:
// postMessage({cmd, args}) resolves with the command's answer as compact JSON text, or rejects with
// the failure string. Events arrive by the native side running window.__mvEmit(name, payload).
// A host that has put its own window.mvBridge in place before this script (the browser tests do)
// keeps it.
(function () {
  'use strict';
  if (window.mvBridge) return;

  var listeners = new Map();

  function emit(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (handler) {
      try {
        handler(payload);
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }

  function channel() {
    var w = window.webkit;
    return w && w.messageHandlers && w.messageHandlers.mv;
  }

  function invoke(name, args) {
    var ch = channel();
    if (!ch) return Promise.reject('The command channel is not available.');
    var sent;
    try {
      sent = ch.postMessage({ cmd: String(name), args: args || {} });
    } catch (e) {
      return Promise.reject(e);
    }
    return Promise.resolve(sent).then(function (answer) {
      return typeof answer === 'string' ? JSON.parse(answer) : answer;
    });
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return function () {
      var set = listeners.get(event);
      if (set) set.delete(handler);
    };
  }

  Object.defineProperty(window, '__mvEmit', { value: emit });
  window.mvBridge = Object.freeze({ invoke: invoke, listen: listen });
})();
