// The Quick Play strip in the top bar: partner servers from the feed, else the first saved servers,
// each a tile that plays on it, with its name in a tooltip.
import { el, icon, ICONS } from './dom.js';
import { t } from './i18n.js';
import { playServer } from './launch.js';
import { savedServers } from './profile.js';
import { contentImage, loadImage, shell, state } from './shell.js';

const COLOURS = ['pink', 'yellow', 'cyan'];
let tip = null;
let wired = false;

export function hideTip() {
  tip?.remove();
  tip = null;
}

// Centred 8 pixels below the tile and kept at least 8 pixels inside the window.
function showTip(tile, text) {
  hideTip();
  tip = el('div', { class: 'qp-tip', role: 'tooltip', text });
  document.body.appendChild(tip);
  const r = tile.getBoundingClientRect();
  const left = r.left + r.width / 2 - tip.offsetWidth / 2;
  tip.style.left = Math.max(8, Math.min(left, window.innerWidth - 8 - tip.offsetWidth)) + 'px';
  tip.style.top = Math.min(r.bottom + 8, window.innerHeight - 8 - tip.offsetHeight) + 'px';
}

function tipFor(tile, text) {
  tile.addEventListener('mouseenter', () => showTip(tile, text));
  tile.addEventListener('focus', () => showTip(tile, text));
  tile.addEventListener('mouseleave', hideTip);
  tile.addEventListener('blur', hideTip);
}

export function letterTile(name) {
  const trimmed = String(name || '').trim();
  let sum = 0;
  for (let i = 0; i < trimmed.length; i++) sum += trimmed.charCodeAt(i);
  const letter = trimmed ? trimmed.charAt(0).toUpperCase() : '?';
  return el('span', { class: 'qp-letter qp-' + COLOURS[sum % 3], text: letter });
}

function quickTile(name, address, logo) {
  const tile = el('button', { type: 'button', class: 'qp-tile', 'aria-label': name || '?' });
  if (logo) {
    tile.classList.add('is-loading');
    contentImage(logo)
      .then((src) =>
        loadImage(src).then(() => {
          tile.classList.remove('is-loading');
          tile.replaceChildren(el('img', { src, alt: '' }));
        }),
      )
      .catch(() => {
        tile.classList.remove('is-loading');
        tile.replaceChildren(letterTile(name));
      });
  } else {
    tile.appendChild(letterTile(name));
  }
  tipFor(tile, name || '?');
  tile.addEventListener('click', () => playServer(name, address));
  return tile;
}

function wire(box) {
  if (wired) return;
  wired = true;
  // A plain wheel turns into sideways scrolling: the strip has no vertical room.
  box.addEventListener(
    'wheel',
    (e) => {
      const strip = box.querySelector('.qp-strip');
      if (!strip || !e.deltaY || Math.abs(e.deltaY) < Math.abs(e.deltaX)) return;
      e.preventDefault();
      strip.scrollLeft += e.deltaY;
      hideTip();
    },
    { passive: false },
  );
}

export function drawQuickPlay() {
  const box = document.getElementById('quickplay');
  wire(box);
  hideTip();
  const strip = el('div', { class: 'qp-strip' });
  box.replaceChildren(el('span', { class: 'qp-title', text: t('quickplay.title') }), strip);
  const partners = state.content.partners || [];
  const servers = savedServers();
  if (partners.length) {
    partners.forEach((p) => strip.appendChild(quickTile(p.name, p.ip, p.logo)));
    return;
  }
  if (state.contentLoading && !servers.length) {
    for (let i = 0; i < 4; i++)
      strip.appendChild(el('span', { class: 'qp-tile is-placeholder', 'aria-hidden': 'true' }));
  } else if (servers.length) {
    servers.slice(0, 12).forEach((s) => strip.appendChild(quickTile(s.name, s.address, null)));
  } else {
    strip.appendChild(el('span', { class: 'qp-empty', text: t('quickplay.empty') }));
  }
  const add = el(
    'button',
    {
      type: 'button',
      class: 'qp-tile qp-add',
      'aria-label': t('quickplay.add'),
      onclick: () => {
        shell.go('servers');
        shell.openServerDialog(null);
      },
    },
    [icon(ICONS.plus)],
  );
  tipFor(add, t('quickplay.add'));
  strip.appendChild(add);
}
