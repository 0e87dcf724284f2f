// The hosting page's purchases: a quote for a new server or a plan change, its confirmation, and the
// follow-up of the last confirmed purchase, which is kept in local storage until it has finished.
import { el, storage } from '../lib/dom.js';

const PENDING_KEY = 'hosting.pending';

export const pending = {
  get() {
    try {
      return JSON.parse(storage.get(PENDING_KEY)) || null;
    } catch {
      return null;
    }
  },
  set: (value) => storage.set(PENDING_KEY, JSON.stringify(value)),
  remove: () => storage.remove(PENDING_KEY),
};

export function uuid() {
  if (typeof window.crypto?.randomUUID === 'function') return window.crypto.randomUUID();
  const b = window.crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => (x + 0x100).toString(16).slice(1)).join('');
  return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
}

export function arrayOf(answer, key) {
  if (Array.isArray(answer)) return answer;
  if (Array.isArray(answer?.[key])) return answer[key];
  return [];
}

export function finishPending(answer) {
  const s = answer?.status;
  if (s === 'COMPLETE' || s === 'REJECTED') pending.remove();
}

function pick(item, keys) {
  if (item && typeof item === 'object') {
    for (const k of keys) if (item[k] !== undefined && item[k] !== null) return item[k];
  }
  return item;
}

function options(select, items, labelKeys, valueKeys) {
  select.replaceChildren(
    ...items.map((item) => el('option', { value: String(pick(item, valueKeys)), text: String(pick(item, labelKeys)) })),
  );
}

function selectField(labelText, select) {
  return el('label', { class: 'hosting-field' }, [el('span', { class: 'field-label', text: labelText }), select]);
}

// `v` is the page's view kit (hosting.js).
export function showPurchase(v, serverId) {
  if (pending.get()) return Promise.reject('Sprawdź ostatni zakup przed kolejną wyceną.');
  const view = v.newView();
  return Promise.all([v.read('plans'), v.read('engines')]).then(([plans, engines]) => {
    if (!v.current(view)) return;
    const name = v.field('Nazwa', { type: 'text' });
    const slug = v.field('Subdomena', { type: 'text', spellcheck: 'false' });
    const plan = el('select', { class: 'field' });
    const engine = el('select', { class: 'field' });
    options(plan, arrayOf(plans, 'plans'), ['name', 'id'], ['id', 'name']);
    options(engine, arrayOf(engines, 'engines'), ['name', 'id'], ['id', 'name']);
    const version = v.field('Wersja gry', { type: 'text', spellcheck: 'false' });
    const period = el('select', { class: 'field' });
    options(period, ['monthly', 'yearly'], [], []);
    const versions = el('div', { class: 'hosting-versions' });
    v.body.append(
      el('h2', { text: 'Nowy serwer' }),
      el('div', { class: 'hosting-form' }, [
        name.node,
        slug.node,
        selectField('Plan', plan),
        selectField('Silnik', engine),
        version.node,
        selectField('Okres', period),
      ]),
      versions,
      el('div', { class: 'button-row' }, [
        v.button('Pokaż dostępne wersje', () =>
          v.read('versions', engine.value).then((answer) => {
            if (!v.current(view)) return;
            const select = el('select', { class: 'field' });
            options(select, arrayOf(answer, 'versions'), ['version', 'id'], ['version', 'id']);
            select.addEventListener('change', () => (version.input.value = select.value));
            if (select.options.length) version.input.value = select.value;
            versions.replaceChildren(select);
          }),
        ),
        v.button(
          'Oblicz wycenę',
          () => {
            const input = {
              name: name.input.value,
              slug: slug.input.value,
              software: engine.value,
              version: version.input.value,
              planId: plan.value,
              billingPeriod: period.value,
            };
            const quote = serverId ? v.action('upgrade-quote', input, serverId) : v.action('quote', input);
            return quote.then((answer) => v.current(view) && showConfirmation(v, answer, serverId));
          },
          'primary',
        ),
      ]),
    );
  });
}

function showConfirmation(v, quote, serverId) {
  v.newView();
  const factor = v.field('Kod 2FA (jeśli wymagany)', { type: 'password', autocomplete: 'one-time-code' });
  v.body.append(
    el('h2', { text: 'Potwierdzenie zakupu' }),
    v.scalarRows(quote),
    el('p', {
      class: 'notice',
      text: 'Brak automatycznego odnowienia. Sprawdź zasoby, cenę coins i termin ważności wyceny przed potwierdzeniem.',
    }),
    factor.node,
    el('div', { class: 'button-row' }, [
      v.button(
        'Potwierdzam zakup',
        () => {
          const record = {
            requestId: uuid(),
            quoteId: quote && (quote.quoteId !== undefined ? quote.quoteId : quote.id),
            action: serverId ? 'upgrade' : 'create',
            serverId: serverId || null,
          };
          // Stored before the purchase goes out: a crash in between must not let a second one through.
          pending.set(record);
          return v
            .action(
              record.action,
              { quoteId: record.quoteId, requestId: record.requestId, confirmed: true, factorCode: factor.input.value },
              serverId || null,
            )
            .then(() => v.read('request', record.requestId))
            .then((answer) => {
              finishPending(answer);
              return v.showServers();
            });
        },
        'primary',
      ),
      v.button('Anuluj', () => v.showServers()),
    ]),
  );
}

// "Sprawdź ostatni zakup": the state of the stored purchase, forgotten once it has finished.
export function checkPurchase(v) {
  const record = pending.get();
  if (!record) throw 'Brak oczekującego zakupu.';
  return v.read('request', record.requestId).then((answer) => {
    v.newView();
    v.body.append(el('h2', { text: 'Stan zakupu' }), v.scalarRows(answer));
    finishPending(answer);
  });
}
