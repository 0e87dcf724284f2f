// The account dialog: the Microsoft sign-in steps while a sign-in runs, otherwise the chooser of the
// Microsoft account and the offline profiles.
import { el, errorText, icon, ICONS } from '../lib/dom.js';
import { t } from '../lib/i18n.js';
import { chosenProfile } from '../lib/profile.js';
import { api, copyText, openLink, openModal, shell, state, toast } from '../lib/shell.js';
import { faceCanvas } from '../lib/skin.js';

const SIGNING_IN = new Set(['starting', 'waiting', 'completing', 'error']);
const OFFLINE_NAME = /^[A-Za-z0-9_]{3,16}$/;

function fail(e) {
  toast('error', e);
}

function spinnerLine(text) {
  return el('p', { class: 'spin-line' }, [
    el('span', { class: 'spinner', 'aria-hidden': 'true' }),
    el('span', { text }),
  ]);
}

function openAccount() {
  const h = openModal(t('account.pick.title'), null, []);
  h.isAccount = true;
  drawAccount(h);
  h.dialog.querySelector('input, select, button')?.focus();
  return h;
}

// Redraws the open account dialog, if there is one.
function drawAccount(h = state.modal) {
  if (!h?.isAccount) return;
  const login = state.login || {};
  const title = h.dialog.querySelector('.modal-title');
  const close = { label: t('common.close') };
  if (!SIGNING_IN.has(login.state)) {
    title.textContent = t('account.pick.title');
    h.set([microsoftSection(h), offlineSection(h)]);
    h.setActions([close]);
    return;
  }
  title.textContent = t('account.ms');
  const cancel = { label: t('account.cancel'), onClick: () => api('login_cancel').catch(fail) };
  if (login.state === 'starting') {
    h.set([spinnerLine(t('account.starting'))]);
  } else if (login.state === 'waiting') {
    const copy = () =>
      copyText(login.code || '').then(
        () => toast('success', t('account.copied')),
        (e) => fail(errorText(e)),
      );
    h.set([
      el('p', { class: 'login-step', text: t('account.step1') }),
      el('button', {
        type: 'button',
        class: 'btn login-uri',
        text: login.uri || '',
        onclick: () => openLink(login.uri),
      }),
      el('p', { class: 'login-step', text: t('account.step2') }),
      el('div', { class: 'login-code-row' }, [
        el('code', { class: 'login-code', text: login.code || '' }),
        el('button', { type: 'button', class: 'btn', text: t('account.copy'), onclick: copy }),
      ]),
      spinnerLine(t('account.waiting')),
      el('p', { class: 'muted', text: t('account.keep') }),
    ]);
  } else if (login.state === 'completing') {
    h.set([spinnerLine(login.message || ''), el('p', { class: 'muted', text: t('account.completing') })]);
  } else {
    h.set([
      el('p', { class: 'danger', role: 'alert', text: t('account.error') }),
      el('p', { class: 'login-message', text: login.message || '' }),
    ]);
    h.setActions([
      { label: t('account.retry'), kind: 'primary', onClick: () => api('login_start').catch(fail) },
      { label: t('account.back'), onClick: () => api('login_cancel').catch(fail) },
      close,
    ]);
    return;
  }
  h.setActions([cancel, close]);
}

function microsoftSection(h) {
  const account = state.boot?.account;
  const section = el('section', { class: 'acct-section' }, [el('h3', { text: t('account.ms') })]);
  if (!account) {
    section.append(
      el('p', { class: 'muted', text: t('account.ms.desc') }),
      el('button', {
        type: 'button',
        class: 'btn btn-primary',
        text: t('account.ms.login'),
        onclick: () => api('login_start').catch(fail),
      }),
    );
    return section;
  }
  const chosen = chosenProfile();
  const active = !!(chosen?.online && chosen.username === account.name);
  section.appendChild(
    el('div', { class: 'acct-row' }, [
      faceCanvas({ online: true, username: account.name }, 4),
      el('div', { class: 'acct-who' }, [
        el('strong', { text: account.name }),
        el('span', { class: 'muted', text: 'Minecraft: Java Edition' }),
      ]),
      el('div', { class: 'acct-actions' }, [
        active
          ? el('span', { class: 'chip', text: t('profiles.active') })
          : el('button', {
              type: 'button',
              class: 'btn btn-primary',
              text: t('account.use.this'),
              onclick: () => useMicrosoft(h),
            }),
        el('button', { type: 'button', class: 'btn', text: t('account.signout'), onclick: () => signOut(h) }),
      ]),
    ]),
  );
  return section;
}

function offlineSection(h) {
  const boot = state.boot || {};
  const field = el('input', {
    class: 'field',
    type: 'text',
    maxlength: 16,
    placeholder: 'Steve',
    'aria-label': t('account.offline.name'),
    autocomplete: 'off',
    spellcheck: 'false',
  });
  const error = el('p', { class: 'field-error', role: 'alert' });
  const submit = () => useOffline(field, error, h);
  field.addEventListener('input', () => {
    field.classList.remove('is-invalid');
    error.textContent = '';
  });
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    submit();
  });
  const section = el('section', { class: 'acct-section' }, [
    el('h3', { text: t('account.offline') }),
    el('p', { class: 'muted', text: t('account.offline.desc') }),
    el('label', { class: 'field-label', text: t('account.offline.name') }),
    el('div', { class: 'field-row' }, [
      field,
      el('button', { type: 'button', class: 'btn', text: t('account.offline.go'), onclick: submit }),
    ]),
    error,
  ]);
  // One row per offline name, whatever its case: the first profile of each name is listed.
  const seen = new Set();
  const list = el('ul', { class: 'profile-list' });
  for (const p of boot.profiles || []) {
    const key = String(p.username || '').toLowerCase();
    if (p.online || seen.has(key)) continue;
    seen.add(key);
    const active = p.name === boot.last;
    list.appendChild(
      el('li', { class: 'acct-row' + (active ? ' is-active' : '') }, [
        faceCanvas(p, 4),
        el('div', { class: 'acct-who' }, [el('strong', { text: p.username })]),
        active
          ? el('span', { class: 'chip', text: t('profiles.active') })
          : el('button', {
              type: 'button',
              class: 'btn',
              text: t('profiles.use'),
              onclick: () => choose(p).then(() => afterChoice(h), fail),
            }),
        el(
          'button',
          {
            type: 'button',
            class: 'btn btn-icon',
            'aria-label': t('profiles.delete'),
            title: t('profiles.delete'),
            onclick: () => deleteOffline(p, h),
          },
          [icon(ICONS.trash)],
        ),
      ]),
    );
  }
  if (list.childNodes.length) section.appendChild(list);
  return section;
}

// Finds the profile, or creates it through the native side and takes it from the new list.
function findOrCreate(match, profile) {
  const profiles = state.boot.profiles || [];
  const existing = profiles.find(match);
  if (existing) return Promise.resolve(existing);
  return api('profile_upsert', { profile, previous: null }).then((list) => {
    state.boot.profiles = Array.isArray(list) ? list : profiles;
    return state.boot.profiles.find((p) => p.name === profile.name) || profile;
  });
}

function useOffline(field, error, h) {
  const name = field.value.trim();
  if (!OFFLINE_NAME.test(name)) {
    error.textContent = t('account.offline.invalid');
    field.classList.add('is-invalid');
    return Promise.resolve();
  }
  const lower = name.toLowerCase();
  return findOrCreate((p) => !p.online && String(p.username).toLowerCase() === lower, {
    name,
    server: '',
    username: name,
    online: false,
  })
    .then(choose)
    .then(
      () => afterChoice(h),
      (e) => {
        error.textContent = e;
        field.classList.add('is-invalid');
      },
    );
}

function useMicrosoft(h) {
  const account = state.boot.account;
  if (!account) return Promise.resolve();
  return findOrCreate((p) => p.online && p.username === account.name, {
    name: 'Premium - ' + account.name,
    server: '',
    username: account.name,
    online: true,
  })
    .then(choose)
    .then(() => afterChoice(h), fail);
}

function choose(p) {
  return api('profile_activate', { name: p.name }).then(() => {
    state.boot.last = p.name;
  });
}

function afterProfileChange() {
  shell.drawAccountTile();
  shell.drawQuickPlay();
  shell.refresh('profile');
}

function afterChoice(h) {
  afterProfileChange();
  h?.close();
}

function deleteOffline(p, h) {
  return api('profile_delete', { name: p.name })
    .then((list) => {
      if (Array.isArray(list)) state.boot.profiles = list;
      return api('bootstrap').then(
        (boot) => {
          state.boot.last = boot ? boot.last : null;
        },
        () => {},
      );
    })
    .then(() => {
      afterProfileChange();
      drawAccount(h);
    }, fail);
}

// The hosting and friends links hang on the Minecraft account: they go before it does.
function signOut(h) {
  shell.signOutModules();
  return api('logout')
    .then(() => toast('success', t('account.signedout.toast')), fail)
    .then(() => shell.refreshBoot().catch(fail))
    .then(() => {
      drawAccount(h);
      shell.redraw();
    });
}

export default { actions: { openAccount, drawAccount } };
