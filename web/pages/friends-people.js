// The friends page's four groups of people: each person a row with the actions of its group, redrawn
// only where the list changed. `page` is the friends page while it is shown (friends.js): `act` runs
// one action at a time, `chat` is the conversation panel, and `groups` holds one entry per group.
import { el, initialOf } from '../lib/dom.js';
import { fetchList, friendsRequest } from '../lib/friends-store.js';
import { t } from '../lib/i18n.js';
import { joinFriend } from '../lib/launch.js';

export const GROUPS = ['friends', 'incoming', 'outgoing', 'ignored'];

export function peopleGroups() {
  return Object.fromEntries(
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
}

export function note(page, g, text) {
  page.groups[g].body.replaceChildren(el('li', { class: 'muted', text }));
}

export function groupSection(page, g, extra = []) {
  return el('section', { class: 'card friends-group group-' + g }, [
    el('h2', { class: 'group-head' }, [el('span', { text: t('friends.' + g) }), page.groups[g].count]),
    page.groups[g].body,
    ...extra,
  ]);
}

function rowButtons(page, g, p) {
  const list = [];
  const add = (label, action, run, cls = '') => {
    const b = el('button', { type: 'button', class: 'btn btn-small' + cls, 'data-action': action, text: t(label) });
    b.addEventListener(
      'click',
      run ? () => run(b) : () => page.act(b, () => friendsRequest(action, p.uuid).then(() => fetchList(true))),
    );
    list.push(b);
  };
  if (g === 'friends') {
    add('friends.chat', 'chat', () => page.chat.open(p), ' btn-primary');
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

function personRow(page, g, p) {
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
    el('div', { class: 'person-actions' }, rowButtons(page, g, p)),
  ]);
}

// A group is redrawn only when its list changed, and a row only when its person did; the focused
// action button keeps the focus.
export function drawGroup(page, g, people) {
  const group = page.groups[g];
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
    rows.set(p.uuid, { key: rowKey, node: old?.key === rowKey ? old.node : personRow(page, g, p) });
  }
  group.rows = rows;
  if (people.length) group.body.replaceChildren(...Array.from(rows.values(), (r) => r.node));
  else note(page, g, t('friends.empty'));
  if (focused && !focused.isConnected && focusedAt) {
    rows
      .get(focusedAt[0])
      ?.node.querySelector('[data-action="' + focusedAt[1] + '"]')
      ?.focus();
  } else if (focused && document.activeElement !== focused) {
    focused.focus();
  }
}
