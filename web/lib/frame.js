// The frame around the pages: the icon rail, the title-bar buttons of the frameless window, the
// account tile, and the window-wide handling of links, context menus and double clicks.
import { el, icon, ICONS, setPaths } from './dom.js';
import { t } from './i18n.js';
import { drawInstallRing } from './install.js';
import { accountMissing, chosenProfile } from './profile.js';
import { drawQuickPlay } from './quickplay.js';
import { api, openLink, shell, state, toast } from './shell.js';
import { skinCanvas } from './skin.js';

export const RAIL_TOP = ['play', 'servers', 'hosting', 'friends', 'skin', 'capes'];
export const RAIL_BOTTOM = ['settings', 'about'];
export const PAGE_IDS = [...RAIL_TOP, ...RAIL_BOTTOM];
export const COMMUNITY_URL = 'https://discord.gg/orbenna';
const HOSTING_LABEL = 'Własne serwery · Orbenna';
const RESIZE_SETTLE_MS = 120;

const railButtons = {};
let maximized = false;

function label(node, text) {
  node.title = text;
  node.setAttribute('aria-label', text);
}

function railLabel(id) {
  if (id === 'hosting') return HOSTING_LABEL;
  if (id === 'friends') return t('friends.title');
  return t('nav.' + id);
}

export function buildRail() {
  for (const [box, ids] of [
    ['rail-top', RAIL_TOP],
    ['rail-bottom', RAIL_BOTTOM],
  ]) {
    for (const id of ids) {
      railButtons[id] = el(
        'button',
        { type: 'button', class: 'rail-item', 'data-page': id, onclick: () => shell.go(id) },
        [icon(ICONS[id]), el('span', { class: 'rail-dot', 'aria-hidden': 'true' })],
      );
      document.getElementById(box).appendChild(railButtons[id]);
    }
  }
}

export function drawRail() {
  for (const id of PAGE_IDS) {
    const b = railButtons[id];
    if (!b) continue;
    label(b, railLabel(id));
    const current = id === state.page;
    b.classList.toggle('is-current', current);
    if (current) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  railButtons.settings?.classList.toggle('has-dot', state.update?.state === 'available');
  document.getElementById('rail-version').textContent = state.boot ? 'v' + state.boot.version : '';
}

function setMaximized(value) {
  maximized = !!value;
  document.documentElement.classList.toggle('maximized', maximized);
  setPaths(document.getElementById('tb-max-icon'), maximized ? ICONS.restore : ICONS.maximize);
  label(document.getElementById('tb-max'), t(maximized ? 'titlebar.restore' : 'titlebar.maximize'));
}

export function drawTitlebar() {
  label(document.getElementById('tb-chat'), t('titlebar.community'));
  label(document.getElementById('tb-min'), t('titlebar.minimize'));
  label(document.getElementById('tb-close'), t('titlebar.close'));
  setMaximized(maximized);
}

let tileDrawn = 0;

export function drawAccountTile() {
  const tile = document.getElementById('account-tile');
  const p = chosenProfile();
  const missing = accountMissing();
  const drawing = ++tileDrawn;
  // The skin for the first drawing was fetched in the warm phase, so the tile starts complete.
  const bust = skinCanvas(missing ? null : p, 'bust', 2, { class: 'tile-bust' }, () => drawing === tileDrawn);
  const lines = missing
    ? [
        el('span', { class: 'tile-over', text: t('account.tile.none') }),
        el('span', { class: 'tile-main', text: t('account.tile.choose') }),
      ]
    : [
        el('span', { class: 'tile-over', text: t('account.tile.playing') }),
        el('span', { class: 'tile-main', text: p.username }),
      ];
  tile.replaceChildren(
    el('span', { class: 'tile-figure' }, [bust]),
    el('span', { class: 'tile-text' }, lines),
    missing ? '' : icon(ICONS.chevron),
  );
  tile.classList.toggle('needs-attention', missing);
  label(tile, missing ? t('account.tile.choose') : t(p.online ? 'profiles.type.microsoft' : 'profiles.type.offline'));
  tile.onclick = () => shell.openAccount();
}

export function drawFrame() {
  document.title = 'Marvolt';
  drawRail();
  drawTitlebar();
  drawQuickPlay();
  drawAccountTile();
  drawInstallRing();
}

function toggleMaximize() {
  api('window_toggle_maximize').then(setMaximized, (e) => toast('error', e));
}

let wired = false;

export function wireWindow() {
  if (wired) return;
  wired = true;
  const byId = (id) => document.getElementById(id);
  byId('tb-chat').addEventListener('click', () => openLink(COMMUNITY_URL));
  byId('tb-min').addEventListener('click', () => api('window_minimize').catch(() => {}));
  byId('tb-close').addEventListener('click', () => api('window_close').catch(() => {}));
  byId('tb-max').addEventListener('click', toggleMaximize);
  // These two buttons sit inside the top bar's drag region; their double clicks are theirs alone.
  for (const id of ['tb-chat', 'tb-max']) byId(id).addEventListener('dblclick', (e) => e.stopPropagation());
  document.addEventListener('dblclick', (e) => {
    if (e.target instanceof Element && e.target.hasAttribute('data-drag-region')) toggleMaximize();
  });

  // The icon follows changes made by dragging or by system shortcuts once the resizing has settled.
  let settle = null;
  window.addEventListener('resize', () => {
    clearTimeout(settle);
    settle = setTimeout(() => api('window_is_maximized').then(setMaximized, () => {}), RESIZE_SETTLE_MS);
  });

  // A link is never followed inside the window: the system browser opens it. A download of the page's
  // own data (a blob address) is not a navigation and goes to the web view's download.
  document.addEventListener('click', (e) => {
    const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!a || (a.hasAttribute('download') && a.href.startsWith('blob:'))) return;
    e.preventDefault();
    openLink(a.href);
  });
  document.addEventListener('contextmenu', (e) => {
    if (!(e.target instanceof Element && e.target.closest('input, textarea, pre'))) e.preventDefault();
  });
}
