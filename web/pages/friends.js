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
import { copyText, state } from '../lib/shell.js';
import { conversationPanel } from './friends-chat.js';
import { drawGroup, GROUPS, groupSection, note, peopleGroups } from './friends-people.js';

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

// `page` below is the page while it is shown (mount): whether it still is, whether an action runs,
// the conversation panel, and its elements, among them one entry per group of people.

function report(page, e) {
  if (!page.alive) return;
  const shown = errorMessage(e);
  page.status.textContent = shown.text;
  page.status.hidden = false;
  page.signIn.hidden = !shown.signIn;
}

function clearError(page) {
  page.status.textContent = '';
  page.status.hidden = true;
  page.signIn.hidden = true;
}

// One action at a time: a press during another action does nothing.
function act(page, button, job) {
  if (page.busy) return Promise.resolve();
  page.busy = true;
  if (button) button.disabled = true;
  return Promise.resolve()
    .then(job)
    .then(
      () => clearError(page),
      (e) => report(page, e),
    )
    .then(() => {
      page.busy = false;
      if (button) button.disabled = false;
    });
}

function identityCard(page) {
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
  page.idField = idField;
  page.meInitial = el('span', { class: 'avatar avatar-lg', 'aria-hidden': 'true', text: '?' });
  page.meName = el('strong', { class: 'me-name', text: t('friends.profile') });
  return el('section', { class: 'card identity-card' }, [
    el('div', { class: 'acct-row' }, [
      page.meInitial,
      el('div', { class: 'acct-who' }, [page.meName, el('span', { class: 'muted', text: t('friends.identity') })]),
    ]),
    el('div', { class: 'field-row' }, [idField, copy]),
  ]);
}

function inviteForm(page) {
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
  const { inviteButton } = page;
  const form = el('form', { class: 'invite-form' }, [
    el('label', { class: 'field-label', text: t('friends.invite') }),
    el('div', { class: 'field-row' }, [inviteField, inviteButton]),
  ]);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const name = inviteField.value.trim();
    if (!name) return inviteField.focus();
    act(page, inviteButton, () =>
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
  return el('section', { class: 'card' }, [form]);
}

function drawList(page, data) {
  if (!page.alive) return;
  const self = data.profile || {};
  page.meInitial.textContent = initialOf(self.name);
  page.meName.textContent = self.name || t('friends.profile');
  page.idField.value = self.uuid || '';
  GROUPS.forEach((g) => drawGroup(page, g, data[g]));
}

// Without a list there is nothing to wait for any more: the groups say so instead of "loading".
function listFailed(page, e) {
  if (!page.alive) return;
  report(page, e);
  if (cachedList()) return;
  GROUPS.forEach((g) => {
    page.groups[g].count.textContent = '—';
    page.groups[g].key = null;
    note(page, g, '—');
  });
}

function mount(box, shell) {
  unmount();
  const me = { alive: true, busy: false };
  page = me;
  me.status = el('p', { class: 'status-line is-error', role: 'alert', hidden: true });
  me.signIn = el('button', {
    type: 'button',
    class: 'btn btn-small',
    hidden: true,
    text: t('account.ms.login'),
    onclick: () => shell.openAccount(),
  });
  me.groups = peopleGroups();
  GROUPS.forEach((g) => note(me, g, t('friends.loading')));
  me.act = (button, job) => act(me, button, job);
  me.inviteButton = el('button', { type: 'submit', class: 'btn btn-primary', text: t('friends.invite') });
  const chat = conversationPanel({
    act: me.act,
    report: (e) => report(me, e),
    alive: () => me.alive,
    isBusy: () => me.busy,
    onOpen: () => {
      me.groups.friends.body.hidden = true;
      me.inviteButton.classList.remove('btn-primary');
    },
    onClose: () => {
      me.groups.friends.body.hidden = false;
      me.inviteButton.classList.add('btn-primary');
    },
    focusRow: (friend) => me.groups.friends.rows.get(friend.uuid)?.node.querySelector('button')?.focus(),
  });
  me.chat = chat;

  const refresh = el('button', { type: 'button', class: 'btn', text: t('friends.refresh') });
  refresh.addEventListener('click', () => act(me, refresh, () => fetchList(true).then(() => chat.reload())));
  box.append(
    pageHead(t('friends.title'), t('friends.subtitle'), [refresh]),
    el('div', { class: 'status-row' }, [me.status, me.signIn]),
    el('div', { class: 'friends-top' }, [identityCard(me), inviteForm(me)]),
    el('div', { class: 'friends-layout' }, [
      groupSection(me, 'friends', [chat.node]),
      el('div', { class: 'friends-side' }, [
        groupSection(me, 'incoming'),
        groupSection(me, 'outgoing'),
        groupSection(me, 'ignored'),
      ]),
    ]),
  );

  const unsubscribe = subscribe({ draw: (data) => drawList(me, data), fail: (e) => listFailed(me, e) });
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
function selectConversation(person) {
  if (page) page.open(person);
  else requested = person;
}

onDisconnect(() => {
  requested = null;
  unmount();
});

export default { mount, unmount, preload: preloadFriends, disconnect, actions: { selectConversation } };
