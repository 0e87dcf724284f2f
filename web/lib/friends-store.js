// The friends list, presence and conversations, shared by the friends page and the roster for the
// page's lifetime. A sign-out (disconnect) drops all of it.
import { api } from './shell.js';

const LIST_POLL_MS = 5000;
const PRESENCE_MS = 60000;
const RENEW_MS = 15 * 60 * 1000;
const CONVERSATIONS_KEPT = 16;

const store = {
  cached: null,
  inflight: null,
  generation: 0,
  conversations: new Map(),
  subscribers: new Set(),
  listTimer: null,
  presenceStarted: false,
  loop: 0,
  loopTimer: null,
  renewedAt: 0,
  onDisconnect: [],
};

export function friendsRequest(action, target = null, message = null) {
  return api('friends_request', { action, target, message });
}

export function cachedList() {
  return store.cached;
}

function persons(list) {
  return Array.isArray(list) ? list.filter((p) => p && typeof p === 'object') : [];
}

function normalize(answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  return {
    profile: a.profile && typeof a.profile === 'object' ? a.profile : null,
    friends: persons(a.friends),
    incoming: persons(a.incoming),
    outgoing: persons(a.outgoing),
    ignored: persons(a.ignored),
  };
}

// Without force the cached list answers; a request in flight is shared by every caller.
export function fetchList(force) {
  if (!force && store.cached) return Promise.resolve(store.cached);
  if (store.inflight) return store.inflight;
  const generation = store.generation;
  const p = friendsRequest('list').then((answer) => {
    // A disconnect in the meantime: this answer belongs to the account that left.
    if (generation !== store.generation) throw 'FRIENDS_CANCELLED';
    store.cached = normalize(answer);
    for (const s of Array.from(store.subscribers)) s.draw(store.cached);
    return store.cached;
  });
  store.inflight = p;
  const clear = () => store.inflight === p && (store.inflight = null);
  p.then(clear, clear);
  return p;
}

function reportAll(e) {
  for (const s of Array.from(store.subscribers)) s.fail(e);
}

function restartListTimer() {
  clearInterval(store.listTimer);
  store.listTimer = setInterval(() => fetchList(true).catch(reportAll), LIST_POLL_MS);
}

function sendPresence() {
  return friendsRequest('presence').catch(reportAll);
}

// Presence every minute, with a renewal of the link at most every 15 minutes; a newer loop (after a
// disconnect and a new subscription) stops the older one.
function startPresence() {
  store.presenceStarted = true;
  const loop = ++store.loop;
  store.renewedAt = Date.now();
  clearInterval(store.loopTimer);
  sendPresence();
  store.loopTimer = setInterval(() => {
    if (loop !== store.loop) return;
    const renew =
      Date.now() - store.renewedAt >= RENEW_MS
        ? api('friends_connect').then(() => {
            store.renewedAt = Date.now();
          }, reportAll)
        : Promise.resolve();
    renew.then(() => loop === store.loop && sendPresence());
  }, PRESENCE_MS);
}

// A subscriber has draw(list) and fail(error); the answer is the unsubscribe function.
export function subscribe(subscriber) {
  store.subscribers.add(subscriber);
  if (store.cached) subscriber.draw(store.cached);
  else fetchList(false).catch((e) => subscriber.fail(e));
  if (!store.presenceStarted) startPresence();
  restartListTimer();
  return () => {
    store.subscribers.delete(subscriber);
    if (store.subscribers.size) return;
    clearInterval(store.listTimer);
    store.listTimer = null;
  };
}

export function conversation(uuid) {
  return store.conversations.get(uuid);
}

// At most 16 conversations: the least recently loaded one goes first.
export function keepConversation(uuid, value) {
  store.conversations.delete(uuid);
  store.conversations.set(uuid, value);
  while (store.conversations.size > CONVERSATIONS_KEPT)
    store.conversations.delete(store.conversations.keys().next().value);
}

export function onDisconnect(fn) {
  store.onDisconnect.push(fn);
}

export function disconnect() {
  store.generation++;
  store.cached = null;
  store.inflight = null;
  store.conversations.clear();
  store.loop++;
  clearInterval(store.loopTimer);
  clearInterval(store.listTimer);
  store.loopTimer = null;
  store.listTimer = null;
  store.presenceStarted = false;
  store.onDisconnect.forEach((fn) => fn());
}

export function preloadFriends() {
  return fetchList(false).then(
    () => {},
    () => {},
  );
}

// Online first, then by name.
export function sortedFriends(list) {
  return list.friends
    .slice()
    .sort((a, b) =>
      !!a.online !== !!b.online ? (a.online ? -1 : 1) : String(a.name || '').localeCompare(String(b.name || '')),
    );
}
