// The friends page: the player's Friends ID, invitations, the four lists of people and, in place of
// the friends list, a conversation.
import { el, initialOf, pageHead } from '../lib/dom.js';
import {
  cachedList,
  disconnect,
  fetchList,
  friendsRequest,
  onDisconnect,
  preloadFriends,
  subscribe,
} from '../lib/friends-store.js';
import { t } from '../lib/i18n.js';
import { joinFriend } from '../lib/launch.js';
import { copyText, state } from '../lib/shell.js';
import { conversationPanel } from './friends-chat.js';

const GROUPS = ['friends', 'incoming', 'outgoing', 'ignored'];
// A conversation asked for by the roster before the page was there.
let requested = null;
let page = null;

// The text of "friends.error." and the code, else the generic text. A service that wants a
// Microsoft account while none is signed in gets the way to sign in, not a reconnect hint.
function errorMessage(e) {
  const code = String(e);
  if (code === 'MICROSOFT_LOGIN_REQUIRED' && !state.boot?.account) return { text: t('friends.signin'), signIn: true };
  const key = 'friends.error.' + code;
  const shown = t(key);
  return { text: shown === key ? t('friends.error') : shown, signIn: false };
}

function mount(box, shell) {
  unmount();
  const me = { alive: true, busy: false };
  page = me;

  const status = el('p', { class: 'status-line is-error', role: 'alert', hidden: true });
  const signIn = el('button', {
    type: 'button',
    class: 'btn btn-small',
    hidden: true,
    text: t('account.ms.login'),
    onclick: () => shell.openAccount(),
  });
  const report = (e) => {
    if (!me.alive) return;
    const shown = errorMessage(e);
    status.textContent = shown.text;
    status.hidden = false;
    signIn.hidden = !shown.signIn;
  };
  const clearError = () => {
    status.textContent = '';
    status.hidden = true;
    signIn.hidden = true;
  };
  // One action at a time: a press during another action does nothing.
  const act = (button, job) => {
    if (me.busy) return Promise.resolve();
    me.busy = true;
    if (button) button.disabled = true;
    return Promise.resolve()
      .then(job)
      .then(clearError, report)
      .then(() => {
        me.busy = false;
        if (button) button.disabled = false;
      });
  };

  const groups = Object.fromEntries(
    GROUPS.map((g) => [
      g,
      {
        count: el('span', { class: 'group-count', text: '—' }),
        body: el('ul', { class: 'person-list' }),
        key: null,
        rows: new Map(),
      },
    ]),
  );
  const note = (g, text) => groups[g].body.replaceChildren(el('li', { class: 'muted', text }));
  GROUPS.forEach((g) => note(g, t('friends.loading')));

  const inviteField = el('input', {
    class: 'field',
    type: 'text',
    maxlength: 64,
    placeholder: t('friends.name'),
    'aria-label': t('friends.name'),
    title: t('friends.name'),
    autocomplete: 'off',
    spellcheck: 'false',
  });
  const inviteButton = el('button', { type: 'submit', class: 'btn btn-primary', text: t('friends.invite') });
  const chat = conversationPanel({
    act,
    report,
    alive: () => me.alive,
    isBusy: () => me.busy,
    onOpen: () => {
      groups.friends.body.hidden = true;
      inviteButton.classList.remove('btn-primary');
    },
    onClose: () => {
      groups.friends.body.hidden = false;
      inviteButton.classList.add('btn-primary');
    },
    focusRow: (friend) => groups.friends.rows.get(friend.uuid)?.node.querySelector('button')?.focus(),
  });

  const refresh = el('button', { type: 'button', class: 'btn', text: t('friends.refresh') });
  refresh.addEventListener('click', () => act(refresh, () => fetchList(true).then(() => chat.reload())));

  const idField = el('input', {
    class: 'field id-field',
    type: 'text',
    readonly: true,
    'aria-label': t('friends.identity'),
  });
  idField.addEventListener('click', () => idField.select());
  const copy = el('button', { type: 'button', class: 'btn', text: t('friends.copy_id') });
  copy.addEventListener('click', () => {
    // When the clipboard refuses, the field is selected for copying by hand.
    const manual = () => {
      idField.focus();
      idField.select();
    };
    if (!idField.value) return manual();
    copyText(idField.value).catch(manual);
  });
  const meInitial = el('span', { class: 'avatar avatar-lg', 'aria-hidden': 'true', text: '?' });
  const meName = el('strong', { class: 'me-name', text: t('friends.profile') });

  const form = el('form', { class: 'invite-form' }, [
    el('label', { class: 'field-label', text: t('friends.invite') }),
    el('div', { class: 'field-row' }, [inviteField, inviteButton]),
  ]);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const name = inviteField.value.trim();
    if (!name) return inviteField.focus();
    act(inviteButton, () =>
      friendsRequest('lookup', name)
        .then((person) => {
          if (typeof person?.uuid !== 'string') throw 'PLAYER_UNAVAILABLE';
          return friendsRequest('request', person.uuid);
        })
        .then(() => {
          inviteField.value = '';
          return fetchList(true);
        }),
    );
  });

  const section = (g, extra = []) =>
    el('section', { class: 'card friends-group group-' + g }, [
      el('h2', { class: 'group-head' }, [el('span', { text: t('friends.' + g) }), groups[g].count]),
      groups[g].body,
      ...extra,
    ]);
  box.append(
    pageHead(t('friends.title'), t('friends.subtitle'), [refresh]),
    el('div', { class: 'status-row' }, [status, signIn]),
    el('div', { class: 'friends-top' }, [
      el('section', { class: 'card identity-card' }, [
        el('div', { class: 'acct-row' }, [
          meInitial,
          el('div', { class: 'acct-who' }, [meName, el('span', { class: 'muted', text: t('friends.identity') })]),
        ]),
        el('div', { class: 'field-row' }, [idField, copy]),
      ]),
      el('section', { class: 'card' }, [form]),
    ]),
    el('div', { class: 'friends-layout' }, [
      section('friends', [chat.node]),
      el('div', { class: 'friends-side' }, [section('incoming'), section('outgoing'), section('ignored')]),
    ]),
  );

  function rowButtons(g, p) {
    const list = [];
    const add = (label, action, run, cls = '') => {
      const b = el('button', { type: 'button', class: 'btn btn-small' + cls, 'data-action': action, text: t(label) });
      b.addEventListener(
        'click',
        run ? () => run(b) : () => act(b, () => friendsRequest(action, p.uuid).then(() => fetchList(true))),
      );
      list.push(b);
    };
    if (g === 'friends') {
      add('friends.chat', 'chat', () => chat.open(p), ' btn-primary');
      if (p.online && p.server) add('friends.join', 'join', () => joinFriend(p));
      add('friends.remove', 'remove');
    } else if (g === 'incoming') {
      add('friends.accept', 'accept');
      add('friends.reject', 'reject');
    } else if (g === 'outgoing') {
      add('friends.cancel', 'reject');
    }
    if (g === 'ignored') add('friends.unignore', 'unignore');
    else add('friends.ignore', 'ignore');
    return list;
  }

  function personRow(g, p) {
    const uuid = String(p.uuid || '');
    const facts = [el('span', { class: 'person-id', title: uuid, text: 'ID: ' + uuid.slice(0, 8) })];
    if (g === 'friends') {
      facts.unshift(
        el('span', { class: 'presence' + (p.online ? ' is-online' : '') }, [
          el('span', { class: 'status-dot ' + (p.online ? 'is-online' : 'is-offline'), 'aria-hidden': 'true' }),
          t(p.online ? 'friends.online' : 'friends.offline'),
        ]),
      );
    }
    return el('li', { class: 'person', 'data-uuid': uuid }, [
      el('span', { class: 'avatar', 'aria-hidden': 'true', text: initialOf(p.name) }),
      el('div', { class: 'person-text' }, [
        el('strong', { text: String(p.name || '') }),
        el('span', { class: 'person-facts' }, facts),
      ]),
      el('div', { class: 'person-actions' }, rowButtons(g, p)),
    ]);
  }

  // A group is redrawn only when its list changed, and a row only when its person did; the focused
  // action button keeps the focus.
  function drawGroup(g, people) {
    const group = groups[g];
    group.count.textContent = String(people.length);
    const key = JSON.stringify(people);
    if (key === group.key) return;
    group.key = key;
    const focused = group.body.contains(document.activeElement) ? document.activeElement : null;
    const focusedAt = focused && [focused.closest('.person')?.dataset.uuid, focused.dataset.action];
    const rows = new Map();
    for (const p of people) {
      const rowKey = JSON.stringify(p);
      const old = group.rows.get(p.uuid);
      rows.set(p.uuid, { key: rowKey, node: old?.key === rowKey ? old.node : personRow(g, p) });
    }
    group.rows = rows;
    if (people.length) group.body.replaceChildren(...Array.from(rows.values(), (r) => r.node));
    else note(g, t('friends.empty'));
    if (focused && !focused.isConnected && focusedAt) {
      rows
        .get(focusedAt[0])
        ?.node.querySelector('[data-action="' + focusedAt[1] + '"]')
        ?.focus();
    } else if (focused && document.activeElement !== focused) {
      focused.focus();
    }
  }

  const unsubscribe = subscribe({
    draw(data) {
      if (!me.alive) return;
      const self = data.profile || {};
      meInitial.textContent = initialOf(self.name);
      meName.textContent = self.name || t('friends.profile');
      idField.value = self.uuid || '';
      GROUPS.forEach((g) => drawGroup(g, data[g]));
    },
    // Without a list there is nothing to wait for any more: the groups say so instead of "loading".
    fail(e) {
      if (!me.alive) return;
      report(e);
      if (cachedList()) return;
      GROUPS.forEach((g) => {
        groups[g].count.textContent = '—';
        groups[g].key = null;
        note(g, '—');
      });
    },
  });

  me.open = chat.open;
  me.stop = () => {
    me.alive = false;
    chat.stop();
    unsubscribe();
  };
  if (requested) {
    const friend = requested;
    requested = null;
    chat.open(friend);
  }
}

function unmount() {
  const p = page;
  page = null;
  p?.stop();
}

// Opens a conversation now, or when the page mounts next.
export function selectConversation(person) {
  if (page) page.open(person);
  else requested = person;
}

onDisconnect(() => {
  requested = null;
  unmount();
});

export default { mount, unmount, preload: preloadFriends, disconnect };
