// The hosting page's consent to the service's documents, the list of the player's servers and the
// management of one server. `v` is the page's view kit (hosting.js).
import { el } from '../lib/dom.js';
import { api } from '../lib/shell.js';
import { showConsole, showFiles } from './hosting-files.js';
import { arrayOf, showPurchase, uuid } from './hosting-purchase.js';

const KEEPALIVE_MS = 60000;

// The scalar fields of a record as name and value; nested records and nulls are left out.
export function scalarRows(record) {
  const rows = [];
  for (const [k, v] of Object.entries(record && typeof record === 'object' ? record : {})) {
    if (v === null || typeof v === 'object') continue;
    rows.push(el('dt', { text: k }), el('dd', { text: String(v) }));
  }
  return el('dl', { class: 'kv' }, rows);
}

export function showConsent(v, kept) {
  const view = v.newView();
  return (kept !== undefined ? Promise.resolve(kept) : v.read('legal')).then((record) => {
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
          onclick: () => api('open_url', { url }).catch(v.report),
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
    v.body.append(
      el('h2', { text: 'Dokumenty hostingu' }),
      el('div', { class: 'button-row' }, links),
      ...checks.map((c) => c.node),
      v.button(
        'Potwierdź i przejdź do serwerów',
        () => {
          if (!checks.every((c) => c.input.checked)) throw 'Zaznacz wszystkie wymagane potwierdzenia.';
          return v
            .action('consent', {
              version: record?.version,
              termsAccepted: true,
              privacyAcknowledged: true,
              refundPolicyAcknowledged: true,
            })
            .then(() => showServers(v));
        },
        'primary',
      ),
    );
  });
}

export function showServers(v, kept) {
  const view = v.newView();
  return (kept !== undefined ? Promise.resolve(kept) : v.read('servers')).then((answer) => {
    if (!v.current(view)) return;
    const servers = arrayOf(answer, 'servers').filter((s) => s && typeof s === 'object');
    v.body.appendChild(
      el('div', { class: 'card-head' }, [
        el('h2', { text: 'Twoje serwery' }),
        v.button('Utwórz serwer', () => showPurchase(v, null), 'primary'),
      ]),
    );
    if (!servers.length) return v.body.appendChild(el('p', { class: 'muted', text: 'Nie masz jeszcze serwerów.' }));
    v.body.appendChild(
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
            v.button('Zarządzaj', () => showServer(v, s.id)),
          ]);
        }),
      ),
    );
  });
}

// Ticking sends "keepalive" at once and every 60 seconds; a failure stops it and unticks the box.
function keepAlive(v, id) {
  const box = el('input', { type: 'checkbox' });
  box.addEventListener('change', () => {
    v.stopKeepalive();
    if (!box.checked) return v.action('keepalive-stop', {}, id).catch(v.report);
    const beat = () =>
      v.action('keepalive', {}, id).catch((e) => {
        v.stopKeepalive();
        box.checked = false;
        v.report(e);
      });
    beat();
    v.startKeepalive(beat, KEEPALIVE_MS);
  });
  return el('label', { class: 'check' }, [box, el('span', { text: 'Utrzymuj serwer aktywny (co 60 sekund)' })]);
}

export function showServer(v, id) {
  const view = v.newView();
  return v.read('server', id).then((answer) => {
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
    v.body.append(
      el('h2', { text: String(server.name || 'Serwer') }),
      scalarRows(server),
      el(
        'div',
        { class: 'button-row' },
        Object.entries(power).map(([a, label]) =>
          v.button(label, () => v.action('power', { action: a }, id).then(() => showServer(v, id))),
        ),
      ),
      keepAlive(v, id),
      el('div', { class: 'hosting-form' }, [
        name.node,
        description.node,
        v.button('Zapisz nazwę i opis', () =>
          v.action('update', { name: name.input.value, description: description.input.value }, id),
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
          v.action(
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
            return v.action('delete', input, id).then(() => showServers(v));
          },
          'danger',
        ),
      ]),
    );
  });
}
