// The servers page: the saved servers with their live status, pinged four at a time, and the dialog
// that adds or edits an entry. A player may keep thousands of servers, so each card is built once
// from one cloned prototype and a ping's answer updates only the cards of that address: the focused
// button and the scroll position stay where they are, and a pass over n servers costs O(n) in all.
// The cards go into the page in blocks, the first at once and the others in short tasks after it:
// opening the page costs the same with ten servers or ten thousand, and the window stays responsive
// while a long list fills in.
import { t } from '../lib/i18n.js';
import { el, icon, ICONS, pageHead } from '../lib/dom.js';
import { playServer } from '../lib/launch.js';
import { savedServers } from '../lib/profile.js';
import { api, confirmModal, openModal, shell, state, toast } from '../lib/shell.js';

const WORKERS = 4;
const LOGO = 'img/donut.png';
const BLOCK = 50;
// The room a card and the gap under it take, kept by a block until its cards are in, and the height a
// block out of view stands in at until it was once drawn.
const CARD_PITCH = 110;
const FILL_SLICE_MS = 8;
// What pings answer is stored at once but shown on the cards at most this often, all answers since the
// last showing together. In WebKit a change to two cards in one layout is a layout of the whole page
// (each card out of view is a layout root of its own, and two roots make a full layout), and in a window
// that paints without compositing that repaints all of the page: shown one by one, the answers of four
// workers each waited on such a repaint, and a pass cost a repaint every few servers.
const SHOW_EVERY_MS = 100;
const pings = new Map();
let pass = 0;
// Addresses answered but not yet shown, and the timer that ends the current showing interval.
const unshown = new Set();
let showTimer = null;
// The page while it is shown: the page area that scrolls it, its element, the heading's own element,
// the list with its blocks, and of the current drawing its entries, the cards built so far (in list
// order, and by address).
let view = null;

function draw() {
  if (!view) return;
  const servers = savedServers();
  const add = el('button', {
    type: 'button',
    class: 'btn btn-primary',
    text: t('servers.add'),
    onclick: () => openServerDialog(null),
  });
  const refresh = el('button', { type: 'button', class: 'btn', text: t('servers.refresh'), onclick: pingServers });
  const head = servers.length
    ? [pageHead(t('servers.title'), t('servers.subtitle'), [refresh, add])]
    : [
        pageHead(t('servers.title'), t('servers.subtitle')),
        el('div', { class: 'empty' }, [
          el('img', { src: LOGO, alt: '', width: 96, height: 96 }),
          el('strong', { text: t('servers.empty.title') }),
          el('p', { class: 'muted', text: t('servers.empty.body') }),
          add,
        ]),
      ];
  view.head.replaceChildren(...head);
  const drawing = { entries: servers, proto: servers.length ? cardPrototype() : null, blocks: [], next: 0 };
  view.drawing = drawing;
  view.cards = [];
  view.byAddress = new Map();
  const all = document.createDocumentFragment();
  for (let start = 0; start < servers.length; start += BLOCK) {
    const block = all.appendChild(el('ul', { class: 'server-block' }));
    const room = Math.min(BLOCK, servers.length - start) * CARD_PITCH;
    block.style.minHeight = `${room}px`;
    block.style.containIntrinsicHeight = `auto ${room}px`;
    drawing.blocks.push({ block, filled: false });
  }
  view.list.replaceChildren(all);
  if (!servers.length) view.list.remove();
  else if (!view.list.isConnected) view.box.appendChild(view.list);
  if (!servers.length) return;
  fillBlock(drawing, 0);
  // A redraw after a save far down the list keeps its place: the blocks in view go in at once too.
  if (view.scroller.scrollTop > 0) {
    const seen = view.scroller.getBoundingClientRect();
    const inView = drawing.blocks.map(({ block }) => {
      const r = block.getBoundingClientRect();
      return r.bottom > seen.top && r.top < seen.bottom;
    });
    inView.forEach((yes, k) => yes && fillBlock(drawing, k));
  }
  fillLater(drawing);
}

// Block k of `drawing`, its cards built and put in.
function fillBlock(drawing, k) {
  const slot = drawing.blocks[k];
  if (slot.filled) return;
  slot.filled = true;
  const start = k * BLOCK;
  const part = document.createDocumentFragment();
  drawing.entries.slice(start, start + BLOCK).forEach((s, i) => {
    const c = makeCard(drawing.proto, s, start + i);
    view.cards[c.index] = c;
    const same = view.byAddress.get(s.address);
    if (same) same.push(c);
    else view.byAddress.set(s.address, [c]);
    part.appendChild(c.li);
  });
  slot.block.style.minHeight = '';
  slot.block.appendChild(part);
}

// The blocks still empty, in list order, a few milliseconds' worth per task, while `drawing` is the
// page's drawing.
function fillLater(drawing) {
  const skipFilled = () => {
    while (drawing.next < drawing.blocks.length && drawing.blocks[drawing.next].filled) drawing.next++;
    return drawing.next < drawing.blocks.length;
  };
  if (!skipFilled()) return;
  setTimeout(() => {
    if (view?.drawing !== drawing) return;
    const until = performance.now() + FILL_SLICE_MS;
    while (skipFilled() && performance.now() < until) fillBlock(drawing, drawing.next);
    fillLater(drawing);
  });
}

// The parts every card shares, texts of the current language included; the buttons are told apart by
// their data-action, and one listener on the list serves them all.
function cardPrototype() {
  const iconButton = (action, label, paths) =>
    el('button', { type: 'button', class: 'btn btn-icon', title: label, 'aria-label': label, 'data-action': action }, [
      icon(paths),
    ]);
  return el('li', { class: 'server-card' }, [
    el('img', { class: 'server-icon', src: LOGO, alt: '', width: 64, height: 64 }),
    el('div', { class: 'server-body' }, [
      el('strong', { class: 'server-name' }),
      el('span', { class: 'server-facts' }, [
        el('span', { class: 'status-dot', 'aria-hidden': 'true' }),
        el('span', { class: 'server-state' }),
        el('span', { class: 'server-address' }),
      ]),
    ]),
    el('div', { class: 'server-actions' }, [
      el('button', { type: 'button', class: 'btn btn-primary', 'data-action': 'play', text: t('servers.play') }),
      iconButton('edit', t('servers.edit'), ICONS.edit),
      iconButton('delete', t('servers.delete'), ICONS.trash),
    ]),
  ]);
}

function makeCard(proto, entry, index) {
  const li = proto.cloneNode(true);
  li.dataset.index = String(index);
  const [img, body] = li.children;
  const [name, facts] = body.children;
  const [dot, status, address] = facts.children;
  name.textContent = entry.name;
  address.textContent = entry.address;
  const c = {
    entry,
    index,
    li,
    img,
    name,
    dot,
    status,
    address,
    motd: null,
    extras: [],
    brokenIcon: null,
    shown: null,
  };
  showStatus(c);
  return c;
}

// The status line, message of the day and icon of one card from the status stored for its address. A
// card that already shows that status is left alone: a refresh that finds every server as it was
// changes nothing in the page.
function showStatus(c) {
  const st = pings.get(c.entry.address);
  const look = !st ? 'checking' : st.online ? 'online' : 'offline';
  const own = typeof st?.icon === 'string' && /^data:image\//.test(st.icon) ? st.icon : LOGO;
  const src = own === c.brokenIcon ? LOGO : own;
  const motd = st?.online && st.motd ? String(st.motd) : '';
  // The icon by reference: a data address may be long, and a copy per card would add up.
  const facts = JSON.stringify([look, motd, st?.online ? [st.players, st.max, st.latency_ms, st.version] : []]);
  if (c.shown?.src === src && c.shown.facts === facts) return;
  c.shown = { src, facts };
  c.dot.className = 'status-dot is-' + look;
  c.status.textContent = t('servers.status.' + look);
  if (c.img.getAttribute('src') !== src) c.img.setAttribute('src', src);
  if (motd && !c.motd) c.name.after((c.motd = el('span', { class: 'server-motd' })));
  if (motd) c.motd.textContent = motd;
  else if (c.motd) {
    c.motd.remove();
    c.motd = null;
  }
  for (const x of c.extras) x.remove();
  c.extras = [];
  if (st?.online) {
    const count = (n) => (n === null || n === undefined ? '?' : n);
    c.extras.push(el('span', { text: t('servers.players', { online: count(st.players), max: count(st.max) }) }));
    if (typeof st.latency_ms === 'number') c.extras.push(el('span', { text: `${st.latency_ms} ms` }));
    if (st.version) c.extras.push(el('span', { text: st.version }));
    c.address.before(...c.extras);
  }
}

function showAddress(address) {
  for (const c of view?.byAddress.get(address) || []) showStatus(c);
}

// Shows an answered address: at once when nothing was shown in the last interval, else with the others
// at the interval's end.
function showAnswered(address) {
  unshown.add(address);
  if (showTimer === null) showUnshown();
}

function showUnshown() {
  clearTimeout(showTimer);
  const addresses = [...unshown];
  unshown.clear();
  for (const address of addresses) showAddress(address);
  showTimer = setTimeout(() => {
    showTimer = null;
    if (unshown.size) showUnshown();
  }, SHOW_EVERY_MS);
}

function onListClick(e) {
  const button = e.target.closest?.('button[data-action]');
  const c = button && view?.cards[Number(button.closest('.server-card')?.dataset.index)];
  if (!c) return;
  const { entry: s, index } = c;
  if (button.dataset.action === 'play') playServer(s.name, s.address);
  else if (button.dataset.action === 'edit') openServerDialog(index);
  else if (button.dataset.action === 'delete') askDelete(s, index);
}

// A data address that is not an image (a server may send anything) shows the logo, not a broken image.
// Errors of images do not bubble: the list listens in the capture phase.
function onIconError(e) {
  const img = e.target;
  if (!img.classList?.contains('server-icon') || img.getAttribute('src') === LOGO) return;
  const c = view?.cards[Number(img.closest('.server-card')?.dataset.index)];
  if (c) c.brokenIcon = img.getAttribute('src');
  img.setAttribute('src', LOGO);
}

function askDelete(s, index) {
  confirmModal(t('servers.confirm.delete', { name: s.name }), t('servers.delete'), () =>
    saveServers(savedServers().filter((_, i) => i !== index)).then(
      () => toast('success', t('servers.saved')),
      (e) => toast('error', e),
    ),
  );
}

// Four workers walk `servers`, one ping each at a time, while current() holds; what a ping answers is
// stored by address and shown on that address's cards only. The workers never wait for the cards: when
// they are done, what is left unshown is shown at once.
function pingEach(servers, current) {
  let next = 0;
  const worker = () => {
    if (!current() || next >= servers.length) return Promise.resolve();
    const s = servers[next++];
    return api('server_ping', { address: s.address })
      .then(
        (st) => pings.set(s.address, st && typeof st === 'object' ? st : { online: false, error: '' }),
        (e) => pings.set(s.address, { online: false, error: e }),
      )
      .then(() => {
        showAnswered(s.address);
        return worker();
      });
  };
  return Promise.allSettled(Array.from({ length: WORKERS }, worker)).then((done) => {
    if (unshown.size) showUnshown();
    return done;
  });
}

// A newer pass stops the workers of this one after their current ping, but what that ping answers is
// still kept (statuses are stored by address, not by pass). The cards already show the statuses kept
// from earlier passes.
export function pingServers() {
  const mine = ++pass;
  return pingEach(savedServers().slice(), () => mine === pass);
}

// A save pings the addresses the list did not hold before, beside any pass under way: they would stay
// "Checking…" until the next Refresh otherwise, and a pass of their own would stop that pass.
function saveServers(entries) {
  const known = new Set(savedServers().map((s) => s.address));
  return api('servers_save', { entries }).then((saved) => {
    state.boot.servers = Array.isArray(saved) ? saved : entries;
    shell.drawQuickPlay();
    draw();
    const added = new Map();
    for (const s of savedServers()) if (!known.has(s.address) && !added.has(s.address)) added.set(s.address, s);
    if (added.size) pingEach([...added.values()], () => true);
  });
}

function openServerDialog(index) {
  const editing = typeof index === 'number' ? savedServers()[index] : null;
  const field = (id, label, hint, value, props) => {
    const input = el('input', { class: 'field', type: 'text', id, autocomplete: 'off', placeholder: hint, ...props });
    input.value = value ?? '';
    input.addEventListener('keydown', enter);
    return [el('label', { class: 'field-label', for: id, text: label }), input];
  };
  const [nameLabel, nameInput] = field(
    'server-name',
    t('servers.form.name'),
    t('servers.form.name.hint'),
    editing?.name,
    { maxlength: 64 },
  );
  const [addressLabel, addressInput] = field(
    'server-address',
    t('servers.form.address'),
    t('servers.form.address.hint'),
    editing?.address,
    { maxlength: 255, spellcheck: 'false' },
  );
  const errorLine = el('p', { class: 'field-error', role: 'alert' });
  // The wrapper takes no box: the dialog's body lays out the labels, fields and error line itself.
  const form = el('div', { class: 'contents' }, [nameLabel, nameInput, addressLabel, addressInput, errorLine]);
  const showError = (text) => {
    addressInput.classList.toggle('is-invalid', !!text);
    errorLine.textContent = text;
  };
  const submit = () => {
    const entry = {
      name: nameInput.value.trim(),
      address: addressInput.value.trim(),
    };
    const list = savedServers().slice();
    if (editing) list[index] = entry;
    else list.push(entry);
    showError('');
    return saveServers(list).then(
      () => {
        h.close();
        toast('success', t('servers.saved'));
      },
      (e) => showError(e),
    );
  };
  function enter(e) {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    submit();
  }
  const h = openModal(t(editing ? 'servers.edit' : 'servers.add'), form, [
    { label: t('common.cancel') },
    { label: t('common.save'), kind: 'primary', onClick: submit },
  ]);
  return h;
}

export default {
  preload: pingServers,
  actions: { openServerDialog },
  // The heading draws into its own element, which a redraw replaces; the list follows it, its cards
  // served by two listeners.
  mount(target) {
    const box = target.appendChild(el('div', { class: 'contents' }));
    const head = box.appendChild(el('div', { class: 'contents' }));
    const list = el('div', { class: 'server-list', id: 'server-list' });
    list.addEventListener('click', onListClick);
    list.addEventListener('error', onIconError, true);
    view = { scroller: target, box, head, list, drawing: null, cards: [], byAddress: new Map() };
    draw();
    if (savedServers().length && !state.preparing) pingServers();
  },
  unmount() {
    view = null;
  },
};
