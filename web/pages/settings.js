// The settings page. Every change is saved by itself: the whole settings record goes to the native
// side 350 ms after the last change.
import { el, pageHead } from '../lib/dom.js';
import { lang, languages, setLang, t } from '../lib/i18n.js';
import { installedText, percent, repairNeeded, startJob } from '../lib/install.js';
import { installedRecord, settings } from '../lib/profile.js';
import { api, applyAppearance, state, toast } from '../lib/shell.js';

const SAVE_DELAY_MS = 350;
const LIMITS = { width: [640, 7680], height: [360, 4320] };
let saveTimer = null;
let saveStatus = null;
let view = null;

// Every change restarts the wait, so a burst of changes ends in one save of the final record. A
// failed save keeps the edited values: they go out again with the next change.
function scheduleSave() {
  clearTimeout(saveTimer);
  saveStatus = { kind: 'saving' };
  drawIndicator();
  saveTimer = setTimeout(() => {
    saveTimer = null;
    if (!state.boot) return;
    api('settings_save', { settings: state.boot.settings }).then(
      () => {
        saveStatus = { kind: 'saved' };
        drawIndicator();
      },
      (e) => {
        saveStatus = { kind: 'error', text: e };
        drawIndicator();
        toast('error', t('settings.error', { message: e }));
      },
    );
  }, SAVE_DELAY_MS);
}

function drawIndicator() {
  const node = document.getElementById('settings-indicator');
  if (!node) return;
  node.classList.toggle('is-error', saveStatus?.kind === 'error');
  if (!saveStatus) node.textContent = '';
  else if (saveStatus.kind === 'saving') node.textContent = t('settings.saving');
  else if (saveStatus.kind === 'saved') node.textContent = '✓ ' + t('settings.saved');
  else node.textContent = saveStatus.text;
}

export function launcherUpdateText() {
  const u = state.update || {};
  switch (u.state) {
    case 'checking':
      return t('launcher.update.checking');
    case 'current':
      return t('launcher.update.current');
    case 'available':
      return t('launcher.update.available', { version: u.version });
    case 'downloading':
      return t('launcher.update.downloading') + (typeof u.fraction === 'number' ? ' ' + percent(u.fraction) + '%' : '');
    case 'installing':
      return t('launcher.update.installing');
    case 'disabled':
      return u.message ? u.message : t('launcher.update.disabled');
    case 'error':
      return t('launcher.update.error', { message: u.message || '' });
    default:
      return 'v' + (state.boot ? state.boot.version : '');
  }
}

function drawLauncherUpdate() {
  const text = document.getElementById('launcher-update-text');
  const button = document.getElementById('launcher-update-run');
  if (text) text.textContent = launcherUpdateText();
  if (button) button.disabled = ['checking', 'downloading', 'installing'].includes(state.update?.state);
}

function row(text, control) {
  return el('div', { class: 'set-row' }, [text, control]);
}

function toggleRow(key, titleKey, hintKey) {
  const id = 'set-' + key;
  const box = el('input', { type: 'checkbox', id, class: 'toggle', role: 'switch', 'data-setting': key });
  box.checked = !!settings()[key];
  box.addEventListener('change', () => {
    settings()[key] = box.checked;
    scheduleSave();
  });
  return row(
    el('label', { class: 'set-text', for: id }, [
      el('strong', { text: t(titleKey) }),
      hintKey ? el('span', { class: 'muted', text: t(hintKey) }) : null,
    ]),
    box,
  );
}

// A value that is not a number, or zero, becomes the minimum; the field shows what was kept.
function numberField(key) {
  const [min, max] = LIMITS[key];
  const field = el('input', {
    type: 'text',
    inputmode: 'numeric',
    class: 'field num',
    id: 'set-' + key,
    'data-setting': key,
    'aria-label': key === 'width' ? 'W' : 'H',
  });
  field.value = String(settings()[key]);
  field.addEventListener('change', () => {
    let v = Math.round(Number(field.value));
    if (!Number.isFinite(v) || v === 0) v = min;
    v = Math.max(min, Math.min(max, v));
    field.value = String(v);
    settings()[key] = v;
    scheduleSave();
  });
  return field;
}

function general(shell) {
  const s = settings();
  const select = el(
    'select',
    { id: 'settings-language', class: 'field' },
    languages.map((code) =>
      el('option', { value: code, text: t('settings.language.' + code), selected: code === lang() }),
    ),
  );
  select.addEventListener('change', () => {
    setLang(select.value);
    settings().language = lang();
    scheduleSave();
    shell.redrawAll();
    document.getElementById('settings-language')?.focus();
  });
  const seg = el(
    'div',
    { class: 'segmented', role: 'radiogroup', 'aria-label': t('settings.appearance') },
    ['system', 'light', 'dark'].map((v) => {
      const on = (s.appearance || 'system') === v;
      return el('button', {
        type: 'button',
        role: 'radio',
        'aria-checked': String(on),
        class: 'seg' + (on ? ' is-on' : ''),
        'data-appearance': v,
        text: t('settings.appearance.' + v),
        onclick: () => {
          settings().appearance = v;
          applyAppearance(v);
          scheduleSave();
          draw(shell, 'data-appearance', v);
        },
      });
    }),
  );
  return el('section', { class: 'card' }, [
    el('h2', { text: t('settings.general') }),
    row(
      el('label', { class: 'set-text', for: 'settings-language' }, [el('strong', { text: t('settings.language') })]),
      select,
    ),
    row(
      el('div', { class: 'set-text' }, [
        el('strong', { text: t('settings.appearance') }),
        el('span', { class: 'muted', text: t('settings.appearance.hint') }),
      ]),
      seg,
    ),
  ]);
}

function game(shell) {
  const dir = el('input', {
    type: 'text',
    class: 'field',
    id: 'set-game_dir',
    'data-setting': 'game_dir',
    spellcheck: 'false',
    placeholder: state.boot?.paths?.home || '',
  });
  dir.value = settings().game_dir || '';
  dir.addEventListener('change', () => {
    dir.value = dir.value.trim();
    settings().game_dir = dir.value;
    scheduleSave();
  });
  return el('section', { class: 'card' }, [
    el('h2', { text: t('settings.game') }),
    el('label', { class: 'field-label', for: 'set-game_dir', text: t('settings.gamedir') }),
    el('div', { class: 'field-row' }, [
      dir,
      el('button', {
        type: 'button',
        class: 'btn',
        text: t('settings.gamedir.open'),
        onclick: () => shell.openDir('home'),
      }),
    ]),
    el('p', { class: 'muted hint', text: t('settings.gamedir.hint') }),
    toggleRow('fullscreen', 'settings.fullscreen'),
    row(
      el('div', { class: 'set-text' }, [el('strong', { text: t('settings.size') })]),
      el('div', { class: 'size-fields' }, [
        numberField('width'),
        el('span', { class: 'muted', text: '×' }),
        numberField('height'),
      ]),
    ),
  ]);
}

function updates() {
  const inst = state.install;
  const installed = installedRecord();
  const job = (mode, text, cls) =>
    el('button', {
      type: 'button',
      class: 'btn' + cls,
      'data-job': mode,
      disabled: inst.running,
      text,
      onclick: () => startJob(mode, true),
    });
  const jobs = [];
  // Damaged files of the installed release are mended by the repair, which is then the main action.
  const repair = repairNeeded();
  if ((inst.update_available && !repair) || !installed)
    jobs.push(job('install', t(installed ? 'settings.downloadUpdate' : 'play.button.install'), ' btn-primary'));
  jobs.push(job('check', t('settings.check'), ''), job('repair', t('settings.repair'), repair ? ' btn-primary' : ''));
  return el('section', { class: 'card' }, [
    el('h2', { text: t('settings.updates') }),
    toggleRow('auto_updates', 'settings.autoupdate', 'settings.autoupdate.hint'),
    row(
      el('div', { class: 'set-text' }, [
        el('strong', { text: t('settings.installed') }),
        el('span', { class: 'muted installed-line', 'aria-live': 'polite', text: installedText() }),
      ]),
      null,
    ),
    el('div', { class: 'button-row' }, jobs),
    row(
      el('div', { class: 'set-text' }, [
        el('strong', { text: t('settings.launcher') }),
        el('span', { class: 'muted', id: 'launcher-update-text' }),
      ]),
      el('button', {
        type: 'button',
        class: 'btn',
        id: 'launcher-update-run',
        text: t('settings.launcher.update'),
        onclick: () => api('launcher_update_run').catch((e) => toast('error', e)),
      }),
    ),
  ]);
}

// Redraws the page and gives the focus back to the control that had it.
function draw(shell, focusAttr, focusValue) {
  const { box } = view;
  const scroll = box.scrollTop;
  box.replaceChildren(
    pageHead(t('settings.title'), t('settings.subtitle'), [
      el('span', { class: 'save-indicator', id: 'settings-indicator', role: 'status' }),
    ]),
    el('div', { class: 'settings-grid' }, [
      general(shell),
      el('section', { class: 'card' }, [
        el('h2', { text: t('settings.window') }),
        toggleRow('minimize_on_launch', 'settings.minimize', 'settings.minimize.hint'),
        toggleRow('keep_in_background', 'settings.background', 'settings.background.hint'),
        toggleRow('start_with_system', 'settings.autostart', 'settings.autostart.hint'),
      ]),
      game(shell),
      updates(),
    ]),
  );
  box.scrollTop = scroll;
  drawIndicator();
  drawLauncherUpdate();
  if (focusAttr) box.querySelector('[' + focusAttr + '="' + focusValue + '"]')?.focus();
}

export default {
  mount(box, shell) {
    view = { box, shell };
    draw(shell);
  },
  unmount() {
    view = null;
  },
  refresh(topic) {
    if (!view) return;
    if (topic === 'update') return drawLauncherUpdate();
    const line = view.box.querySelector('.installed-line');
    if (topic === 'progress' && line) line.textContent = installedText();
    else if (topic === 'install' || topic === 'progress')
      draw(view.shell, 'data-job', document.activeElement?.dataset?.job);
  },
};
