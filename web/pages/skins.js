// The skin library: adding skins by address, player name or file, favourites, deleting, and a
// preview of the selected skin on one of four backgrounds with the button that wears it.
import { el, icon, ICONS } from '../lib/dom.js';
import { lang, t } from '../lib/i18n.js';
import { accountMissing, accountUuid, chosenProfile, identity } from '../lib/profile.js';
import { api, confirmModal, openModal, state, toast } from '../lib/shell.js';
import { paintFigure, paintStage, skinKey } from '../lib/skin.js';

const STAGES = ['default', 'world', 'nether', 'end'];
const lib = { cards: [], sel: null, stage: 'default', loading: false, ready: false, draft: '', picked: false };
let view = null;

function skinCards() {
  return lib.cards;
}

function setCards(cards) {
  if (Array.isArray(cards)) lib.cards = cards;
  if (lib.sel && !lib.cards.some((c) => c.id === lib.sel)) lib.sel = null;
  // The skin being worn is shown from the start; after that the player's own choice counts.
  if (!lib.picked && lib.sel === null && lib.cards.length) {
    lib.picked = true;
    lib.sel = lib.cards.find((c) => c.equipped)?.id ?? null;
  }
}

function repaint() {
  if (view) draw(view.box, view.shell);
}

function loadSkins(importCurrent) {
  const p = identity();
  lib.loading = true;
  const call =
    importCurrent && p
      ? api('skin_import_current', { name: p.username, uuid: accountUuid(p), online: !!p.online })
      : api('skins_list');
  return call
    .then(setCards, (e) => toast('error', e))
    .then(() => {
      lib.loading = false;
      lib.ready = true;
      setCards(null);
      repaint();
    });
}

function setStage(value) {
  lib.stage = STAGES.includes(value) ? value : 'default';
  repaint();
}

function selectIndex(index) {
  lib.sel = lib.cards[Number(index) || 0]?.id ?? null;
  lib.picked = true;
  repaint();
}

// Replaces the cards with a command's answer; a rejection keeps the previous cards.
function skinAction(call, onDone) {
  return call
    .then(
      (cards) => {
        const before = lib.cards;
        setCards(cards);
        onDone?.(before);
      },
      (e) => toast('error', e),
    )
    .then(repaint);
}

// The new card is the one whose id was not there before; for a typed value, else the first card
// whose name begins with it.
function selectNew(before, value) {
  const old = new Set(before.map((c) => c.id));
  let fresh = lib.cards.find((c) => !old.has(c.id));
  if (!fresh && value)
    fresh = lib.cards.find((c) =>
      String(c.name || '')
        .toLowerCase()
        .startsWith(value.toLowerCase()),
    );
  if (fresh) lib.sel = fresh.id;
}

function addText(field, add) {
  const value = field.value.trim();
  if (!value) return field.focus();
  add.disabled = true;
  const call = /^https?:\/\//i.test(value)
    ? api('skin_add_url', { url: value })
    : api('skin_add_name', { name: value });
  return skinAction(call, (before) => {
    selectNew(before, value);
    lib.draft = '';
    toast('success', t('skins.added'));
  }).then(() => {
    add.disabled = false;
  });
}

function addFile(picker) {
  const file = picker.files?.[0];
  picker.value = '';
  if (!file) return;
  new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  }).then(
    (dataUrl) =>
      skinAction(api('skin_add_file', { fileName: file.name, dataUrl }), (before) => {
        selectNew(before, '');
        toast('success', t('skins.added'));
      }),
    () => toast('error', t('skins.file.error')),
  );
}

function equipSelected(button, shell) {
  const card = lib.cards.find((c) => c.id === lib.sel);
  if (!card) return;
  if (accountMissing()) return shell.openAccount();
  button.disabled = true;
  const p = chosenProfile();
  skinAction(api('skin_equip', { id: card.id }), () => {
    if (p?.online) {
      state.skins.delete(skinKey(p));
      shell.drawAccountTile();
      toast('success', t('skins.equipped.premium'));
    } else {
      toast('success', t('skins.equipped.offline'));
    }
  });
}

function skinDate(seconds) {
  const d = new Date(Number(seconds || 0) * 1000);
  return d.toLocaleDateString(lang() === 'pl' ? 'pl-PL' : 'en-US', { year: 'numeric', month: 'short', day: 'numeric' });
}

function skinCard(card, history) {
  const canvas = el('canvas', { class: 'skin-figure', width: 64, height: 128, 'aria-hidden': 'true' });
  paintFigure(card, canvas, 4).catch(() => {});
  const selected = card.id === lib.sel;
  const tool = (label, paths, cls, pressed, onclick) =>
    el(
      'button',
      {
        type: 'button',
        class: 'icon-btn' + cls,
        'aria-pressed': pressed,
        'aria-label': label,
        title: label,
        onclick: (e) => {
          e.stopPropagation();
          onclick();
        },
      },
      [icon(paths)],
    );
  const node = el(
    'div',
    {
      class: 'skin-card' + (selected ? ' is-selected' : '') + (card.equipped ? ' is-equipped' : ''),
      role: 'button',
      tabindex: '0',
      'aria-pressed': String(selected),
      'data-id': card.id,
      title: card.name,
    },
    [
      el('div', { class: 'skin-card-tools' }, [
        tool(t('skins.favorite'), ICONS.star, ' star' + (card.favorite ? ' is-on' : ''), String(!!card.favorite), () =>
          skinAction(api('skin_favorite', { id: card.id })),
        ),
        tool(t('skins.delete'), ICONS.trash, '', null, () =>
          confirmModal(t('skins.confirm.delete', { name: card.name }), t('skins.delete'), () =>
            skinAction(api('skin_delete', { id: card.id })),
          ),
        ),
      ]),
      canvas,
      el('span', { class: 'skin-name', text: card.name }),
      history
        ? el('span', { class: 'skin-seen muted', text: t('skins.firstseen', { date: skinDate(card.added) }) })
        : null,
      card.equipped ? el('span', { class: 'skin-equipped', text: '✓ ' + t('skins.equipped') }) : null,
    ],
  );
  const pick = () => {
    lib.sel = card.id;
    lib.picked = true;
    repaint();
    view?.box.querySelector('.skin-card[data-id="' + CSS.escape(card.id) + '"]')?.focus();
  };
  node.addEventListener('click', pick);
  node.addEventListener('keydown', (e) => {
    if (e.target !== node || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    pick();
  });
  return node;
}

// History cards are skins this player has worn: their owner is the current identity.
function ownerKey() {
  const p = identity();
  return p
    ? String(accountUuid(p) || p.username || '')
        .replace(/-/g, '')
        .toLowerCase()
    : '';
}

function grid() {
  const main = el('div', { class: 'skin-main' });
  if (!lib.cards.length && (lib.loading || !lib.ready)) {
    const ph = el('div', { class: 'skin-grid' });
    for (let i = 0; i < 4; i++) ph.appendChild(el('div', { class: 'skin-card is-placeholder', 'aria-hidden': 'true' }));
    main.appendChild(ph);
    return main;
  }
  if (!lib.cards.length) {
    main.appendChild(
      el('div', { class: 'empty' }, [
        el('img', { src: 'img/donut.png', alt: '', width: 96, height: 96 }),
        el('strong', { text: t('skins.empty.title') }),
        el('p', { class: 'muted', text: t('skins.empty.body') }),
      ]),
    );
    return main;
  }
  const key = ownerKey();
  const isHistory = (c) => !!c.owner && c.owner === key && (c.source === 'account' || c.source === 'history');
  const history = lib.cards.filter(isHistory);
  const others = lib.cards.filter((c) => !isHistory(c));
  if (history.length) {
    main.append(
      el('div', { class: 'skin-group-head' }, [
        el('h2', { text: t('skins.history') }),
        el('p', { class: 'muted', text: t('skins.history.hint') }),
      ]),
      el(
        'div',
        { class: 'skin-grid' },
        history.map((c) => skinCard(c, true)),
      ),
    );
    if (others.length)
      main.appendChild(el('div', { class: 'skin-group-head' }, [el('h2', { text: t('skins.library') })]));
  }
  if (others.length)
    main.appendChild(
      el(
        'div',
        { class: 'skin-grid' },
        others.map((c) => skinCard(c, false)),
      ),
    );
  return main;
}

function side(shell) {
  const stage = el('div', { class: 'skin-stage stage-' + lib.stage, id: 'skin-stage' });
  const tabs = el(
    'div',
    { class: 'segmented stage-tabs', role: 'tablist' },
    STAGES.map((s) =>
      el('button', {
        type: 'button',
        role: 'tab',
        class: 'seg' + (lib.stage === s ? ' is-on' : ''),
        'aria-selected': String(lib.stage === s),
        'data-stage': s,
        text: t('skins.stage.' + s),
        onclick: () => setStage(s),
      }),
    ),
  );
  const help = el(
    'button',
    { type: 'button', class: 'btn btn-icon', 'aria-label': t('skins.help'), title: t('skins.help'), onclick: openHelp },
    [el('span', { text: '?' })],
  );
  const selected = lib.cards.find((c) => c.id === lib.sel);
  let equip;
  if (!selected) equip = el('button', { type: 'button', class: 'btn', disabled: true, text: t('skins.select') });
  else if (selected.equipped)
    equip = el('button', { type: 'button', class: 'btn', disabled: true, text: '✓ ' + t('skins.equipped') });
  else
    equip = el('button', {
      type: 'button',
      class: 'btn btn-primary',
      text: t('skins.equip'),
      onclick: () => equipSelected(equip, shell),
    });
  equip.classList.add('skin-equip');
  const footer = el('div', { class: 'skin-footer' }, [equip]);
  const p = chosenProfile();
  if (p && !p.online) footer.appendChild(el('p', { class: 'muted skin-note', text: t('skins.offline.note') }));
  const node = el('aside', { class: 'skin-side' }, [
    el('div', { class: 'skin-side-head' }, [tabs, help]),
    stage,
    footer,
  ]);
  paintStage(stage, selected);
  // The stage has its height only once it is laid out.
  requestAnimationFrame(() => stage.isConnected && paintStage(stage, selected));
  return node;
}

function openHelp() {
  openModal(
    t('skins.help.title'),
    [
      el('p', { text: t('skins.help.add') }),
      el('p', { text: t('skins.help.equip') }),
      el('p', { class: 'muted', text: t('skins.help.offline') }),
    ],
    [{ label: t('common.ok'), kind: 'primary' }],
  );
}

function draw(box, shell) {
  const field = el('input', {
    class: 'field skin-field',
    type: 'text',
    placeholder: t('skins.add.placeholder'),
    'aria-label': t('skins.add.placeholder'),
    spellcheck: 'false',
    autocomplete: 'off',
  });
  field.value = lib.draft;
  field.addEventListener('input', () => (lib.draft = field.value));
  const add = el('button', {
    type: 'button',
    class: 'btn btn-primary',
    text: t('skins.add'),
    onclick: () => addText(field, add),
  });
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    addText(field, add);
  });
  const picker = el('input', {
    type: 'file',
    accept: 'image/png,.png',
    class: 'offscreen',
    tabindex: '-1',
    'aria-hidden': 'true',
  });
  picker.addEventListener('change', () => addFile(picker));
  const file = el('button', { type: 'button', class: 'btn', text: t('skins.add.file'), onclick: () => picker.click() });
  const focusedId = document.activeElement?.closest?.('.skin-card')?.dataset.id;
  box.replaceChildren(
    el('div', { class: 'skin-layout' }, [
      el('div', { class: 'skin-column' }, [el('div', { class: 'skin-add' }, [field, file, add, picker]), grid()]),
      side(shell),
    ]),
  );
  if (focusedId) box.querySelector('.skin-card[data-id="' + CSS.escape(focusedId) + '"]')?.focus();
}

export default {
  preload: () => loadSkins(true),
  // The cards' pictures, decoded before the window opens.
  images: () =>
    skinCards()
      .map((c) => c.data_url)
      .filter((u) => typeof u === 'string'),
  actions: { setSkinStage: setStage, selectSkin: selectIndex },
  mount(box, shell) {
    view = { box, shell };
    if (!lib.ready && !lib.loading && !state.preparing) loadSkins(true);
    draw(box, shell);
  },
  unmount() {
    view = null;
  },
  refresh(topic) {
    if (topic === 'profile' || topic === 'skins') repaint();
  },
};
