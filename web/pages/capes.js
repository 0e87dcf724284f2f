// The capes page: the cape catalogue of the friends service, claiming and choosing a cape, with
// previews rendered on the native side. The catalogue and previews survive page changes.
import { el, errorText, pageHead, reducedMotion } from '../lib/dom.js';
import { friendsRequest } from '../lib/friends-store.js';
import { lang, t } from '../lib/i18n.js';
import { ANIMATED_KEPT, decodeStatics, paint, preview, STATIC_KEPT } from './capes-previews.js';

const LONGEST_TIMER_MS = 2147483647;

const capes = { catalogue: null, preloading: null, page: null };

function list(catalogue) {
  return Array.isArray(catalogue?.capes) ? catalogue.capes.filter((c) => c && typeof c === 'object') : [];
}

function preload() {
  if (capes.preloading) return capes.preloading;
  capes.preloading = friendsRequest('capes')
    .then((catalogue) => {
      capes.catalogue = catalogue;
      return list(catalogue).reduce(
        (chain, cape) => chain.then(() => preview(cape, false, null).catch(() => {})),
        Promise.resolve(),
      );
    })
    .then(decodeStatics)
    .catch(() => {})
    .then(() => {
      capes.preloading = null;
    });
  return capes.preloading;
}

function errorLine(e) {
  const code = errorText(e);
  if (code === 'FRIENDS_LOGIN_REQUIRED') return t('capes.connectHint');
  const key = 'capes.error.' + code;
  const shown = t(key);
  return shown === key ? t('capes.error') : shown;
}

function when(seconds) {
  if (typeof seconds !== 'number') return '…';
  return new Date(seconds * 1000).toLocaleString(lang(), { dateStyle: 'medium', timeStyle: 'short' });
}

// The next claim boundary later than the server's `now`, in milliseconds from now, or null.
function boundaryDelay(catalogue) {
  const now = Number(catalogue.now) || 0;
  let next = null;
  for (const c of list(catalogue)) {
    for (const s of [c.claimFrom, c.claimUntil])
      if (typeof s === 'number' && s > now && (next === null || s < next)) next = s;
  }
  return next === null ? null : Math.min(LONGEST_TIMER_MS, (next - now) * 1000 + 250);
}

// `page` below is the page while it is shown (mount): whether it still is, the current drawing,
// whether an action runs, the timer of the next claim boundary, and its elements.
function say(page, message, failed) {
  page.status.textContent = message;
  page.status.classList.toggle('is-error', !!failed);
}

function act(page, button, job) {
  if (page.busy || !page.alive) return Promise.resolve();
  page.busy = true;
  page.box.classList.add('is-busy');
  if (button) button.disabled = true;
  return Promise.resolve()
    .then(job)
    .catch((e) => say(page, errorLine(e), true))
    .then(() => {
      page.busy = false;
      page.box.classList.remove('is-busy');
      if (button?.isConnected) button.disabled = false;
    });
}

function select(page, target) {
  return friendsRequest('cape_select', target).then((catalogue) => {
    if (!page.alive) return;
    show(page, catalogue);
    say(page, t('capes.saved'));
  });
}

function load(page) {
  return friendsRequest('capes').then((catalogue) => page.alive && show(page, catalogue));
}

function control(page, text, props, job) {
  const b = el('button', { type: 'button', class: 'btn', text, ...props });
  b.addEventListener('click', () => act(page, b, job));
  return b;
}

function card(page, c, mode, selection, now) {
  const equipped = mode === 'custom' && selection.capeId === c.id;
  const claimable = !!c.claimable && !c.claimed;
  const available = !!c.claimed || !!c.available;
  const area = el('div', { class: 'cape-preview is-loading', role: 'img', 'aria-label': String(c.name || '') });
  const hints = [];
  if ((c.claimFrom ?? null) !== null || (c.claimUntil ?? null) !== null) {
    hints.push(
      el('p', {
        class: 'cape-hint',
        text: t('capes.window') + ': ' + when(c.claimFrom) + ' – ' + when(c.claimUntil),
      }),
    );
  }
  if (!available && !claimable && c.public) {
    hints.push(
      el('p', {
        class: 'cape-hint',
        text: t(typeof c.claimFrom === 'number' && c.claimFrom > now ? 'capes.upcoming' : 'capes.closed'),
      }),
    );
  }
  const label = equipped ? 'capes.equipped' : claimable ? 'capes.claim' : available ? 'capes.equip' : 'capes.locked';
  const button = control(
    page,
    t(label),
    {
      class: 'btn' + (equipped ? ' is-pressed' : claimable ? ' btn-primary' : ''),
      'data-cape': c.id,
      'aria-pressed': equipped ? 'true' : null,
      disabled: !available && !claimable,
    },
    () => (claimable ? friendsRequest('cape_claim', c.id) : Promise.resolve()).then(() => select(page, c.id)),
  );
  page.grid.appendChild(
    el('article', { class: 'cape-card' + (equipped ? ' is-equipped' : '') }, [
      area,
      el('strong', { class: 'cape-name', text: String(c.name || '') }),
      ...hints,
      button,
    ]),
  );
  return { cape: c, area, animated: equipped && !reducedMotion() };
}

function show(page, catalogue) {
  capes.catalogue = catalogue;
  const drawing = ++page.drawing;
  clearTimeout(page.timer);
  const delay = boundaryDelay(catalogue || {});
  page.timer =
    delay === null
      ? null
      : setTimeout(() => page.alive && load(page).catch((e) => say(page, errorLine(e), true)), delay);
  const selection =
    catalogue?.selection && typeof catalogue.selection === 'object' ? catalogue.selection : { mode: 'mojang' };
  const mode = selection.mode || 'mojang';
  const now = Number(catalogue?.now) || 0;
  const pressed = (m) => ({
    class: 'btn' + (mode === m ? ' is-pressed' : ''),
    'aria-pressed': String(mode === m),
    'data-select': m,
  });
  page.controls.replaceChildren(
    control(page, t('capes.mojang'), pressed('mojang'), () => select(page, 'mojang')),
    control(page, t('capes.hidden'), pressed('hidden'), () => select(page, 'hidden')),
    control(page, t('capes.refresh'), { 'data-action': 'refresh' }, () => load(page)),
  );
  page.grid.replaceChildren();
  const items = list(catalogue);
  if (!items.length) return page.grid.appendChild(el('p', { class: 'muted', text: t('capes.empty') }));
  const areas = items.map((c) => card(page, c, mode, selection, now));
  // Animated first, then the rest in catalogue order; a request whose drawing is gone is skipped.
  areas.sort((a, b) => (b.animated ? 1 : 0) - (a.animated ? 1 : 0));
  const stale = () => !page.alive || drawing !== page.drawing;
  for (const a of areas) {
    preview(a.cape, a.animated, a.animated ? ANIMATED_KEPT : STATIC_KEPT, stale).then(
      (url) => url !== null && !stale() && paint(a.area, a.cape, url, a.animated),
      () => {
        if (stale()) return;
        a.area.classList.remove('is-loading');
        a.area.replaceChildren(el('span', { class: 'muted', text: t('capes.previewError') }));
      },
    );
  }
}

function mount(box) {
  unmount();
  const page = {
    alive: true,
    drawing: 0,
    busy: false,
    timer: null,
    box,
    status: el('p', { class: 'status-line', role: 'status' }),
    controls: el('div', { class: 'button-row cape-controls' }),
    grid: el('div', { class: 'cape-grid' }),
  };
  capes.page = page;
  box.append(pageHead(t('capes.title'), t('capes.subtitle')), page.status, page.controls, page.grid);
  if (capes.catalogue) show(page, capes.catalogue);
  else say(page, t('capes.loading'));
  load(page).then(
    () => page.alive && page.status.textContent === t('capes.loading') && say(page, ''),
    (e) => {
      if (!page.alive) return;
      say(page, errorLine(e), true);
      page.controls.replaceChildren(control(page, t('capes.refresh'), { 'data-action': 'refresh' }, () => load(page)));
    },
  );
}

function unmount() {
  const page = capes.page;
  capes.page = null;
  if (!page) return;
  page.alive = false;
  clearTimeout(page.timer);
}

export default { mount, unmount, preload };
