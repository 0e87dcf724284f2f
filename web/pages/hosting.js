// The hosting page: the Orbenna dashboard for servers rented by the player. Its texts are Polish
// only and live in these files, not in the text tables. The page never sees a credential: every
// step is a command, and what the service answers is drawn as plain text.
import { el, errorText, pageHead } from '../lib/dom.js';
import { api, state } from '../lib/shell.js';
import { showConsole, showFiles } from './hosting-files.js';
import { arrayOf, checkPurchase, showPurchase, uuid } from './hosting-purchase.js';

const RENEW_MS = 15 * 60 * 1000;
const LOGIN_POLL_MS = 2000;
const LOGIN_POLLS = 90;
const KEEPALIVE_MS = 60000;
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

// The scalar fields of a record as name and value; nested records and nulls are left out.
function scalarRows(record) {
  const rows = [];
  for (const [k, v] of Object.entries(record && typeof record === 'object' ? record : {})) {
    if (v === null || typeof v === 'object') continue;
    rows.push(el('dt', { text: k }), el('dd', { text: String(v) }));
  }
  return el('dl', { class: 'kv' }, rows);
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

function mount(box) {
  unmount();
  const page = { alive: true, view: 0, renew: null, poll: null, keepalive: null };
  hosting.page = page;

  const signIn = el('button', { type: 'button', class: 'btn btn-primary', hidden: true, text: 'Zaloguj do Orbenna' });
  const refresh = el('button', { type: 'button', class: 'btn', text: 'Odśwież serwery' });
  const purchase = el('button', { type: 'button', class: 'btn', text: 'Sprawdź ostatni zakup' });
  const documents = el('button', { type: 'button', class: 'btn', text: 'Dokumenty i zgody' });
  const status = el('p', { class: 'status-line', role: 'status', text: LOADING });
  const body = el('div', { class: 'hosting-body' });
  box.append(
    pageHead('Własne serwery', 'Orbenna · konsola, pliki i zarządzanie hostingiem'),
    el('div', { class: 'button-row hosting-controls' }, [signIn, refresh, purchase, documents]),
    status,
    body,
  );

  const say = (text, failed) => {
    status.textContent = text;
    status.classList.toggle('is-error', !!failed);
  };
  const report = (e) => page.alive && say(reportText(e), true);
  const stopKeepalive = () => {
    clearInterval(page.keepalive);
    page.keepalive = null;
  };
  const stopPoll = () => {
    clearInterval(page.poll);
    page.poll = null;
  };

  // Every button's job: "Trwa operacja…", then "Gotowe." or the reported error.
  const job = (b, work) => () => {
    if (b.disabled) return Promise.resolve();
    b.disabled = true;
    say('Trwa operacja…');
    return Promise.resolve()
      .then(work)
      .then(() => page.alive && say('Gotowe.'), report)
      .then(() => {
        b.disabled = false;
      });
  };

  // The kit the views of this page draw with; a new view drops the answers of older ones.
  const v = {
    body,
    read,
    action,
    scalarRows,
    newView() {
      page.view++;
      stopKeepalive();
      body.replaceChildren();
      return page.view;
    },
    current: (view) => page.alive && view === page.view,
    button(label, work, kind) {
      const b = el('button', { type: 'button', class: 'btn' + (kind ? ' btn-' + kind : ''), text: label });
      b.addEventListener('click', job(b, work));
      return b;
    },
    field(labelText, props) {
      const input = el('input', { class: 'field', ...props });
      return {
        input,
        node: el('label', { class: 'hosting-field' }, [el('span', { class: 'field-label', text: labelText }), input]),
      };
    },
    showServers: (kept) => showServers(kept),
    showServer: (id) => showServer(id),
  };

  function startRenewal() {
    clearInterval(page.renew);
    page.renew = setInterval(() => api('hosting_connect').catch(report), RENEW_MS);
  }

  function connected(connection) {
    // Whoever connected (a refresh, the sign-in poll), the start-up's answer is now stale.
    hosting.preloaded = null;
    stopPoll();
    signIn.hidden = true;
    startRenewal();
    return connection?.consentRequired ? showConsent() : showServers();
  }

  function connect() {
    hosting.preloaded = null;
    return api('hosting_connect').then(
      (connection) => page.alive && connected(connection),
      (e) => {
        signIn.hidden = errorText(e) !== 'HOSTING_LOGIN_REQUIRED';
        throw e;
      },
    );
  }

  // After the dashboard's sign-in window opens, connecting is tried every 2 seconds, 90 times at
  // most, while the page is shown and still asks for a sign-in.
  function startSignInPoll() {
    stopPoll();
    let tries = 0;
    page.poll = setInterval(() => {
      if (!page.alive || signIn.hidden || tries >= LOGIN_POLLS) return stopPoll();
      tries++;
      api('hosting_connect').then(
        (connection) => {
          if (page.alive && !signIn.hidden) connected(connection).then(() => page.alive && say('Gotowe.'), report);
        },
        (e) => errorText(e) !== 'HOSTING_LOGIN_REQUIRED' && report(e),
      );
    }, LOGIN_POLL_MS);
  }

  signIn.addEventListener(
    'click',
    job(signIn, () => api('hosting_open').then(startSignInPoll)),
  );
  refresh.addEventListener('click', job(refresh, connect));
  documents.addEventListener(
    'click',
    job(documents, () => showConsent()),
  );
  purchase.addEventListener(
    'click',
    job(purchase, () => checkPurchase(v)),
  );

  function showConsent(kept) {
    const view = v.newView();
    return (kept !== undefined ? Promise.resolve(kept) : read('legal')).then((record) => {
      if (!v.current(view)) return;
      const docs = record?.documents !== undefined ? record.documents : record;
      const links = [];
      for (const d of Object.values(docs && typeof docs === 'object' ? docs : {})) {
        const url = typeof d === 'string' ? d : typeof d?.url === 'string' ? d.url : null;
        // Only https documents are offered: the browser opens whatever this hands it.
        if (!url?.startsWith('https://')) continue;
        const name = d && typeof d === 'object' ? d.title || d.name || url : url;
        links.push(
          el('button', {
            type: 'button',
            class: 'btn btn-small',
            text: String(name),
            onclick: () => api('open_url', { url }).catch(report),
          }),
        );
      }
      const checks = [
        'Akceptuję regulamin',
        'Zapoznałem się z polityką prywatności',
        'Zapoznałem się z polityką zwrotów',
      ].map((label) => {
        const input = el('input', { type: 'checkbox' });
        return { input, node: el('label', { class: 'check' }, [input, el('span', { text: label })]) };
      });
      body.append(
        el('h2', { text: 'Dokumenty hostingu' }),
        el('div', { class: 'button-row' }, links),
        ...checks.map((c) => c.node),
        v.button(
          'Potwierdź i przejdź do serwerów',
          () => {
            if (!checks.every((c) => c.input.checked)) throw 'Zaznacz wszystkie wymagane potwierdzenia.';
            return action('consent', {
              version: record?.version,
              termsAccepted: true,
              privacyAcknowledged: true,
              refundPolicyAcknowledged: true,
            }).then(() => showServers());
          },
          'primary',
        ),
      );
    });
  }

  function showServers(kept) {
    const view = v.newView();
    return (kept !== undefined ? Promise.resolve(kept) : read('servers')).then((answer) => {
      if (!v.current(view)) return;
      const servers = arrayOf(answer, 'servers').filter((s) => s && typeof s === 'object');
      body.appendChild(
        el('div', { class: 'card-head' }, [
          el('h2', { text: 'Twoje serwery' }),
          v.button('Utwórz serwer', () => showPurchase(v, null), 'primary'),
        ]),
      );
      if (!servers.length) return body.appendChild(el('p', { class: 'muted', text: 'Nie masz jeszcze serwerów.' }));
      body.appendChild(
        el(
          'ul',
          { class: 'hosting-list' },
          servers.map((s) => {
            const line = [s.status, s.address || s.subdomain]
              .filter((x) => x !== undefined && x !== null && x !== '')
              .join(' · ');
            return el('li', { class: 'hosting-server' }, [
              el('div', { class: 'set-text' }, [
                el('strong', { text: String(s.name || s.id || '') }),
                el('span', { class: 'muted', text: line }),
              ]),
              v.button('Zarządzaj', () => showServer(s.id)),
            ]);
          }),
        ),
      );
    });
  }

  // Ticking sends "keepalive" at once and every 60 seconds; a failure stops it and unticks the box.
  function keepAlive(id) {
    const box = el('input', { type: 'checkbox' });
    box.addEventListener('change', () => {
      stopKeepalive();
      if (!box.checked) return action('keepalive-stop', {}, id).catch(report);
      const beat = () =>
        action('keepalive', {}, id).catch((e) => {
          stopKeepalive();
          box.checked = false;
          report(e);
        });
      beat();
      page.keepalive = setInterval(beat, KEEPALIVE_MS);
    });
    return el('label', { class: 'check' }, [box, el('span', { text: 'Utrzymuj serwer aktywny (co 60 sekund)' })]);
  }

  function showServer(id) {
    const view = v.newView();
    return read('server', id).then((answer) => {
      if (!v.current(view)) return;
      const server = answer?.server && typeof answer.server === 'object' ? answer.server : answer || {};
      const power = { start: 'Uruchom', stop: 'Zatrzymaj', restart: 'Restart' };
      const name = v.field('Nazwa serwera', { type: 'text' });
      const description = v.field('Opis', { type: 'text' });
      name.input.value = server.name || '';
      description.input.value = server.description || '';
      const slug = v.field('Nowa subdomena', { type: 'text' });
      const confirmName = v.field('Wpisz dokładną nazwę serwera', { type: 'text' });
      const factor = v.field('Kod 2FA (jeśli wymagany)', { type: 'password', autocomplete: 'one-time-code' });
      body.append(
        el('h2', { text: String(server.name || 'Serwer') }),
        scalarRows(server),
        el(
          'div',
          { class: 'button-row' },
          Object.entries(power).map(([a, label]) =>
            v.button(label, () => action('power', { action: a }, id).then(() => showServer(id))),
          ),
        ),
        keepAlive(id),
        el('div', { class: 'hosting-form' }, [
          name.node,
          description.node,
          v.button('Zapisz nazwę i opis', () =>
            action('update', { name: name.input.value, description: description.input.value }, id),
          ),
        ]),
        el('div', { class: 'button-row' }, [
          v.button('Zmień lub odnów plan', () => showPurchase(v, id)),
          v.button('Konsola', () => showConsole(v, id)),
          v.button('Pliki', () => showFiles(v, id, '/')),
        ]),
        el('div', { class: 'hosting-form' }, [
          slug.node,
          v.button('Zmień subdomenę', () =>
            action(
              'domain',
              { slug: slug.input.value, expectedRevision: String(server.identityRevision), requestId: uuid() },
              id,
            ),
          ),
        ]),
        el('details', { class: 'danger-zone' }, [
          el('summary', { text: 'Usuń serwer i jego dane' }),
          confirmName.node,
          factor.node,
          v.button(
            'Trwale usuń serwer',
            () => {
              if (confirmName.input.value !== server.name) throw 'Nazwa nie pasuje.';
              const input = { confirmed: true, confirmName: confirmName.input.value };
              if (factor.input.value) input.factorCode = factor.input.value;
              return action('delete', input, id).then(() => showServers());
            },
            'danger',
          ),
        ]),
      );
    });
  }

  const kept = hosting.preloaded;
  let first;
  if (kept?.error) {
    // A refusal is reported once: the player may sign in through the dashboard window and leave
    // before the poll sees it, so the next visit asks again. The start's invisible drawing of every
    // page is no visit.
    if (!state.preparing) hosting.preloaded = null;
    first = Promise.reject(kept.error);
    signIn.hidden = kept.error !== 'HOSTING_LOGIN_REQUIRED';
  } else if (kept) {
    startRenewal();
    first = kept.consent ? showConsent(kept.data) : showServers(kept.data);
  } else {
    first = connect();
  }
  first.then(() => page.alive && status.textContent === LOADING && say(''), report);
  page.stopAll = () => {
    clearInterval(page.renew);
    clearInterval(page.poll);
    clearInterval(page.keepalive);
  };
}

function unmount() {
  const page = hosting.page;
  hosting.page = null;
  if (!page) return;
  page.alive = false;
  page.view++;
  page.stopAll?.();
}

function disconnect() {
  unmount();
  hosting.preloaded = null;
}

export default { mount, unmount, preload, disconnect };
