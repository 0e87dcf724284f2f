// The hosting page: the Orbenna dashboard for servers rented by the player. Its texts are Polish
// only and live in these files, not in the text tables. The page never sees a credential: every
// step is a command, and what the service answers is drawn as plain text.
import { el, errorText, pageHead } from '../lib/dom.js';
import { api, state } from '../lib/shell.js';
import { checkPurchase } from './hosting-purchase.js';
import { scalarRows, showConsent, showServer, showServers } from './hosting-servers.js';

const RENEW_MS = 15 * 60 * 1000;
const LOGIN_POLL_MS = 2000;
const LOGIN_POLLS = 90;
const LOADING = 'Wczytywanie Twoich serwerów…';

const TEXTS = {
  HOSTING_LOGIN_REQUIRED:
    'Zaloguj się do konta Orbenna, do którego należą Twoje serwery. Konto Minecraft zostanie wykorzystane z launchera.',
  MICROSOFT_LOGIN_REQUIRED: 'Hosting Orbenna wymaga konta Minecraft Java. Zaloguj się w menu konta launchera.',
  HOSTING_COOKIE_ACCESS: 'Nie udało się wczytać zapisanej sesji Orbenna. Odśwież i spróbuj ponownie.',
  HOSTING_REQUEST_FAILED: 'Nie udało się pobrać danych hostingu. Spróbuj ponownie.',
  HOSTING_INVALID_RESPONSE: 'Panel hostingu jest teraz niedostępny. Spróbuj ponownie później.',
};

const hosting = { preloaded: null, page: null };

function reportText(e) {
  const code = errorText(e);
  return Object.hasOwn(TEXTS, code) ? TEXTS[code] : code;
}

function read(resource, id = null) {
  return api('hosting_read', { resource, id });
}

function action(name, input, id = null) {
  return api('hosting_action', { action: name, input: input || {}, id });
}

function preload() {
  hosting.preloaded = null;
  return api('hosting_connect')
    .then((connection) => {
      const consent = !!connection?.consentRequired;
      return read(consent ? 'legal' : 'servers').then((data) => {
        hosting.preloaded = { connection, consent, data };
      });
    })
    .catch((e) => {
      hosting.preloaded = { error: errorText(e) };
    });
}

// `page` below is the page while it is shown (mount): whether it still is, the number of its current
// view, the timers of the session's renewal, the sign-in poll and a server's keepalive, its elements,
// and the view kit `v`.
function say(page, text, failed) {
  page.status.textContent = text;
  page.status.classList.toggle('is-error', !!failed);
}

function report(page, e) {
  if (page.alive) say(page, reportText(e), true);
}

function stopKeepalive(page) {
  clearInterval(page.keepalive);
  page.keepalive = null;
}

function stopPoll(page) {
  clearInterval(page.poll);
  page.poll = null;
}

// Every button's job: "Trwa operacja…", then "Gotowe." or the reported error.
function job(page, b, work) {
  return () => {
    if (b.disabled) return Promise.resolve();
    b.disabled = true;
    say(page, 'Trwa operacja…');
    return Promise.resolve()
      .then(work)
      .then(
        () => page.alive && say(page, 'Gotowe.'),
        (e) => report(page, e),
      )
      .then(() => {
        b.disabled = false;
      });
  };
}

// The kit the views of this page draw with; a new view drops the answers of older ones.
function viewKit(page) {
  const v = {
    body: page.body,
    read,
    action,
    scalarRows,
    report: (e) => report(page, e),
    newView() {
      page.view++;
      stopKeepalive(page);
      page.body.replaceChildren();
      return page.view;
    },
    current: (view) => page.alive && view === page.view,
    button(label, work, kind) {
      const b = el('button', { type: 'button', class: 'btn' + (kind ? ' btn-' + kind : ''), text: label });
      b.addEventListener('click', job(page, b, work));
      return b;
    },
    field(labelText, props) {
      const input = el('input', { class: 'field', ...props });
      return {
        input,
        node: el('label', { class: 'hosting-field' }, [el('span', { class: 'field-label', text: labelText }), input]),
      };
    },
    startKeepalive(beat, ms) {
      page.keepalive = setInterval(beat, ms);
    },
    stopKeepalive: () => stopKeepalive(page),
    showServers: (kept) => showServers(v, kept),
    showServer: (id) => showServer(v, id),
  };
  return v;
}

function startRenewal(page) {
  clearInterval(page.renew);
  page.renew = setInterval(() => api('hosting_connect').catch((e) => report(page, e)), RENEW_MS);
}

function connected(page, connection) {
  // Whoever connected (a refresh, the sign-in poll), the start-up's answer is now stale.
  hosting.preloaded = null;
  stopPoll(page);
  page.signIn.hidden = true;
  startRenewal(page);
  return connection?.consentRequired ? showConsent(page.v) : showServers(page.v);
}

function connect(page) {
  hosting.preloaded = null;
  return api('hosting_connect').then(
    (connection) => page.alive && connected(page, connection),
    (e) => {
      page.signIn.hidden = errorText(e) !== 'HOSTING_LOGIN_REQUIRED';
      throw e;
    },
  );
}

// After the dashboard's sign-in window opens, connecting is tried every 2 seconds, 90 times at
// most, while the page is shown and still asks for a sign-in.
function startSignInPoll(page) {
  stopPoll(page);
  let tries = 0;
  page.poll = setInterval(() => {
    if (!page.alive || page.signIn.hidden || tries >= LOGIN_POLLS) return stopPoll(page);
    tries++;
    api('hosting_connect').then(
      (connection) => {
        if (!page.alive || page.signIn.hidden) return;
        connected(page, connection).then(
          () => page.alive && say(page, 'Gotowe.'),
          (e) => report(page, e),
        );
      },
      (e) => errorText(e) !== 'HOSTING_LOGIN_REQUIRED' && report(page, e),
    );
  }, LOGIN_POLL_MS);
}

function mount(box) {
  unmount();
  const page = { alive: true, view: 0, renew: null, poll: null, keepalive: null };
  hosting.page = page;
  page.signIn = el('button', { type: 'button', class: 'btn btn-primary', hidden: true, text: 'Zaloguj do Orbenna' });
  page.status = el('p', { class: 'status-line', role: 'status', text: LOADING });
  page.body = el('div', { class: 'hosting-body' });
  page.v = viewKit(page);
  const control = (text, work) => {
    const b = el('button', { type: 'button', class: 'btn', text });
    b.addEventListener('click', job(page, b, work));
    return b;
  };
  page.signIn.addEventListener(
    'click',
    job(page, page.signIn, () => api('hosting_open').then(() => startSignInPoll(page))),
  );
  box.append(
    pageHead('Własne serwery', 'Orbenna · konsola, pliki i zarządzanie hostingiem'),
    el('div', { class: 'button-row hosting-controls' }, [
      page.signIn,
      control('Odśwież serwery', () => connect(page)),
      control('Sprawdź ostatni zakup', () => checkPurchase(page.v)),
      control('Dokumenty i zgody', () => showConsent(page.v)),
    ]),
    page.status,
    page.body,
  );

  const kept = hosting.preloaded;
  let first;
  if (kept?.error) {
    // A refusal is reported once: the player may sign in through the dashboard window and leave
    // before the poll sees it, so the next visit asks again. The start's invisible drawing of every
    // page is no visit.
    if (!state.preparing) hosting.preloaded = null;
    first = Promise.reject(kept.error);
    page.signIn.hidden = kept.error !== 'HOSTING_LOGIN_REQUIRED';
  } else if (kept) {
    startRenewal(page);
    first = kept.consent ? showConsent(page.v, kept.data) : showServers(page.v, kept.data);
  } else {
    first = connect(page);
  }
  first.then(
    () => page.alive && page.status.textContent === LOADING && say(page, ''),
    (e) => report(page, e),
  );
}

function unmount() {
  const page = hosting.page;
  hosting.page = null;
  if (!page) return;
  page.alive = false;
  page.view++;
  clearInterval(page.renew);
  clearInterval(page.poll);
  clearInterval(page.keepalive);
}

function disconnect() {
  unmount();
  hosting.preloaded = null;
}

export default { mount, unmount, preload, disconnect };
