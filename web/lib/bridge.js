// The one road from a page to the native side: invoke(name, args) answers a promise, listen(event,
// handler) subscribes to a pushed event and returns the unsubscribe function.
//
// The native side registers the script message handler "mv" with reply: postMessage({cmd, args})
// resolves with the command's answer as compact JSON text, or rejects with the failure string.
// Events arrive by the native side running window.__mvEmit(name, payload): the one global the
// bridge defines.

const listeners = new Map();

function emit(event, payload) {
  for (const handler of Array.from(listeners.get(event) || [])) {
    try {
      handler(payload);
    } catch (e) {
      // One failing listener must not keep the event from the others.
      setTimeout(() => {
        throw e;
      });
    }
  }
}

if (!Object.hasOwn(window, '__mvEmit')) Object.defineProperty(window, '__mvEmit', { value: emit });

export function invoke(name, args) {
  const channel = window.webkit?.messageHandlers?.mv;
  if (!channel) return Promise.reject('The command channel is not available.');
  let sent;
  try {
    sent = channel.postMessage({ cmd: String(name), args: args || {} });
  } catch (e) {
    return Promise.reject(e);
  }
  return Promise.resolve(sent).then((answer) => (typeof answer === 'string' ? JSON.parse(answer) : answer));
}

export function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(handler);
  return () => listeners.get(event)?.delete(handler);
}
