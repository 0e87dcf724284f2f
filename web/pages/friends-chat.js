// The conversation panel of the friends page: a friend's messages, polled every 5 seconds while it
// is open, and the field that sends a new one with Enter (Shift+Enter starts a new line).
import { el } from '../lib/dom.js';
import { cachedList, conversation, friendsRequest, keepConversation } from '../lib/friends-store.js';
import { t } from '../lib/i18n.js';

const POLL_MS = 5000;
const MESSAGE_MAX = 1000;

// `chat` below is one panel: its elements, the page's callbacks (`page`), and what it shows: the
// generation of its view, the friend whose conversation is open, the last message drawn, where the
// focus goes back to, and the poll's timer.

// Nothing is redrawn while the last message is the one drawn last; the log follows the end when
// it was already there.
function draw(chat, answer, friend) {
  const { log } = chat;
  const messages = Array.isArray(answer?.messages) ? answer.messages : [];
  const lastId = messages.length ? messages[messages.length - 1].id : 0;
  if (lastId === chat.lastDrawn) return;
  const first = chat.lastDrawn === undefined;
  const nearEnd = log.scrollHeight - log.scrollTop - log.clientHeight <= 40;
  chat.lastDrawn = lastId;
  const own = cachedList()?.profile?.uuid ?? null;
  log.replaceChildren(
    ...(messages.length ? [] : [el('p', { class: 'muted', text: t('friends.empty') })]),
    ...messages.map((m) => {
      const mine = own !== null && m.sender === own;
      return el('div', { class: 'message' + (mine ? ' is-own' : '') }, [
        el('span', { class: 'message-from', text: mine ? t('friends.you') : String(friend.name || '') }),
        el('p', { class: 'message-body', text: String(m.body ?? '') }),
      ]);
    }),
  );
  if (first || nearEnd) log.scrollTop = log.scrollHeight;
}

// An answer counts only for the view that asked: same generation, same friend, page still there.
function load(chat) {
  const friend = chat.open;
  const generation = chat.generation;
  return friendsRequest('messages', friend.uuid).then((answer) => {
    if (!chat.page.alive() || generation !== chat.generation || chat.open !== friend) return false;
    keepConversation(friend.uuid, answer);
    draw(chat, answer, friend);
    return true;
  });
}

function open(chat, friend) {
  if (!friend?.uuid) return;
  chat.returnFocus = document.activeElement;
  chat.generation++;
  chat.open = friend;
  chat.lastDrawn = undefined;
  chat.node.hidden = false;
  chat.title.textContent = String(friend.name || '');
  chat.field.value = '';
  chat.page.onOpen();
  const cached = conversation(friend.uuid);
  if (cached) draw(chat, cached, friend);
  else chat.log.replaceChildren(el('p', { class: 'muted', text: t('friends.loading') }));
  // The field and its Send button come into view with the conversation, whether or not its
  // messages could be fetched.
  chat.compose.scrollIntoView({ block: 'nearest' });
  load(chat).then((drawn) => {
    if (!drawn) return;
    chat.field.focus({ preventScroll: true });
    chat.compose.scrollIntoView({ block: 'nearest' });
  }, chat.page.report);
  clearInterval(chat.timer);
  chat.timer = setInterval(() => chat.open && !chat.page.isBusy() && load(chat).catch(chat.page.report), POLL_MS);
}

function close(chat) {
  const friend = chat.open;
  chat.generation++;
  chat.open = null;
  clearInterval(chat.timer);
  chat.timer = null;
  chat.node.hidden = true;
  chat.page.onClose();
  const target = chat.returnFocus;
  if (target?.isConnected && target.offsetParent !== null) target.focus();
  else if (friend) chat.page.focusRow(friend);
}

// The field is cleared only when it still holds the text that was sent.
function sendMessage(chat) {
  const { field } = chat;
  const friend = chat.open;
  const body = field.value;
  if (!friend || !body.trim()) return Promise.resolve();
  return chat.page.act(chat.send, () =>
    friendsRequest('message', friend.uuid, body).then(() => {
      if (field.value === body) field.value = '';
      return load(chat);
    }),
  );
}

// page: { act(button, job), report(e), isBusy(), alive(), onOpen(), onClose(friend), focusRow(friend) }
export function conversationPanel(page) {
  const title = el('h3', { class: 'conv-title' });
  const log = el('div', { class: 'conv-log', role: 'log', 'aria-live': 'polite' });
  const field = el('textarea', {
    class: 'field conv-field',
    rows: 3,
    maxlength: MESSAGE_MAX,
    'aria-label': t('friends.message'),
    placeholder: t('friends.message'),
  });
  const send = el('button', { type: 'button', class: 'btn btn-primary', text: t('friends.send') });
  const back = el('button', { type: 'button', class: 'btn', text: t('friends.back') });
  const refresh = el('button', { type: 'button', class: 'btn', text: t('friends.refresh') });
  const compose = el('div', { class: 'conv-compose' }, [field, send]);
  const node = el('div', { class: 'conv-panel', hidden: true }, [
    el('div', { class: 'conv-head' }, [back, title, refresh]),
    log,
    compose,
  ]);
  const chat = { page, node, title, log, field, send, compose, generation: 0, open: null, lastDrawn: undefined };
  chat.returnFocus = chat.timer = null;

  send.addEventListener('click', () => sendMessage(chat));
  // Enter sends as in any chat; Shift+Enter keeps the line break, and Enter that ends an input
  // method's composition is the composition's.
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
    e.preventDefault();
    sendMessage(chat);
  });
  back.addEventListener('click', () => close(chat));
  refresh.addEventListener('click', () => page.act(refresh, () => load(chat)));

  return {
    node,
    open: (friend) => open(chat, friend),
    isOpen: () => !!chat.open,
    reload: () => (chat.open ? load(chat) : Promise.resolve()),
    stop() {
      clearInterval(chat.timer);
      chat.timer = null;
    },
  };
}
