// The conversation panel of the friends page: a friend's messages, polled every 5 seconds while it
// is open, and the field that sends a new one with Enter (Shift+Enter starts a new line).
import { el } from '../lib/dom.js';
import { cachedList, conversation, friendsRequest, keepConversation } from '../lib/friends-store.js';
import { t } from '../lib/i18n.js';

const POLL_MS = 5000;
const MESSAGE_MAX = 1000;

// page: { act(button, job), report(e), isBusy(), alive(), onOpen(), onClose(friend) }
export function conversationPanel(page) {
  const view = { generation: 0, open: null, lastDrawn: undefined, returnFocus: null, timer: null };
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

  // Nothing is redrawn while the last message is the one drawn last; the log follows the end when
  // it was already there.
  function draw(answer, friend) {
    const messages = Array.isArray(answer?.messages) ? answer.messages : [];
    const lastId = messages.length ? messages[messages.length - 1].id : 0;
    if (lastId === view.lastDrawn) return;
    const first = view.lastDrawn === undefined;
    const nearEnd = log.scrollHeight - log.scrollTop - log.clientHeight <= 40;
    view.lastDrawn = lastId;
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
  function load() {
    const friend = view.open;
    const generation = view.generation;
    return friendsRequest('messages', friend.uuid).then((answer) => {
      if (!page.alive() || generation !== view.generation || view.open !== friend) return false;
      keepConversation(friend.uuid, answer);
      draw(answer, friend);
      return true;
    });
  }

  function open(friend) {
    if (!friend?.uuid) return;
    view.returnFocus = document.activeElement;
    view.generation++;
    view.open = friend;
    view.lastDrawn = undefined;
    node.hidden = false;
    title.textContent = String(friend.name || '');
    field.value = '';
    page.onOpen();
    const cached = conversation(friend.uuid);
    if (cached) draw(cached, friend);
    else log.replaceChildren(el('p', { class: 'muted', text: t('friends.loading') }));
    // The field and its Send button come into view with the conversation, whether or not its
    // messages could be fetched.
    compose.scrollIntoView({ block: 'nearest' });
    load().then((drawn) => {
      if (!drawn) return;
      field.focus({ preventScroll: true });
      compose.scrollIntoView({ block: 'nearest' });
    }, page.report);
    clearInterval(view.timer);
    view.timer = setInterval(() => view.open && !page.isBusy() && load().catch(page.report), POLL_MS);
  }

  function close() {
    const friend = view.open;
    view.generation++;
    view.open = null;
    clearInterval(view.timer);
    view.timer = null;
    node.hidden = true;
    page.onClose();
    const target = view.returnFocus;
    if (target?.isConnected && target.offsetParent !== null) target.focus();
    else if (friend) page.focusRow(friend);
  }

  // The field is cleared only when it still holds the text that was sent.
  function sendMessage() {
    const friend = view.open;
    const body = field.value;
    if (!friend || !body.trim()) return Promise.resolve();
    return page.act(send, () =>
      friendsRequest('message', friend.uuid, body).then(() => {
        if (field.value === body) field.value = '';
        return load();
      }),
    );
  }

  send.addEventListener('click', sendMessage);
  // Enter sends as in any chat; Shift+Enter keeps the line break, and Enter that ends an input
  // method's composition is the composition's.
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
    e.preventDefault();
    sendMessage();
  });
  back.addEventListener('click', close);
  refresh.addEventListener('click', () => page.act(refresh, load));

  return {
    node,
    open,
    isOpen: () => !!view.open,
    reload: () => (view.open ? load() : Promise.resolve()),
    stop() {
      clearInterval(view.timer);
      view.timer = null;
    },
  };
}
