// The main page: the start sequence with its ui_ready handshake, navigation between the pages, the
// events of the native side, and the hooks of the scripted screenshot mode.
import { listen } from './lib/bridge.js';
import { feedImageAddresses, loadContent, refreshContent } from './lib/content.js';
import { el, errorText, later, yieldOnce } from './lib/dom.js';
import { buildRail, drawAccountTile, drawFrame, drawRail, drawTitlebar, PAGE_IDS, wireWindow } from './lib/frame.js';
import { lang, setLang, t } from './lib/i18n.js';
import { drawInstallRing, installView, repairNeeded } from './lib/install.js';
import { gameStopped } from './lib/launch.js';
import { accountMissing, chosenProfile, installedRecord } from './lib/profile.js';
import { BUILTIN_PANORAMAS } from './lib/panorama.js';
import { drawQuickPlay, hideTip } from './lib/quickplay.js';
import { mountRoster } from './lib/roster.js';
import {
  api,
  applyAppearance,
  contentImage,
  dropNoticesFor,
  loadImage,
  noticeFor,
  shell,
  state,
  toast,
} from './lib/shell.js';
import { profileSkin } from './lib/skin.js';
import about from './pages/about.js';
import account from './pages/account.js';
import capes from './pages/capes.js';
import friends from './pages/friends.js';
import hosting from './pages/hosting.js';
import play from './pages/play.js';
import servers from './pages/servers.js';
import settings from './pages/settings.js';
import skins from './pages/skins.js';

// A page is its default export: mount(box, shell) and unmount(), and where it has them refresh(topic),
// preload() for the start, images() to decode before the window opens, disconnect() for a sign-out
// and the actions it offers the others through the shell.
const PAGES = { play, servers, hosting, friends, skin: skins, capes, settings, about };
const WARM_LIMIT_MS = 60000;
const CONTENT_REFRESH_MS = 15 * 60 * 1000;
const INCOMPLETE = 'The start-up record is incomplete.';

const pageBox = () => document.getElementById('page');
let rosterDispose = null;

function unmountCurrent() {
  try {
    PAGES[state.page]?.unmount?.();
  } catch (e) {
    toast('error', errorText(e));
  }
}

function mountCurrent() {
  const box = pageBox();
  box.replaceChildren();
  PAGES[state.page].mount(box, shell);
}

function showRoster(id) {
  rosterDispose?.();
  rosterDispose = null;
  const roster = document.getElementById('friends-roster');
  const shown = id === 'play' || id === 'friends';
  roster.hidden = !shown;
  document.getElementById('app').classList.toggle('has-roster', shown);
  if (!shown) return roster.replaceChildren();
  // A friend clicked in the roster opens that conversation on the friends page.
  rosterDispose = mountRoster(roster, (person) => {
    shell.selectConversation(person);
    if (state.page !== 'friends') go('friends');
  });
}

function go(id) {
  rosterDispose?.();
  rosterDispose = null;
  if (!PAGE_IDS.includes(id)) id = 'play';
  unmountCurrent();
  hideTip();
  state.page = id;
  drawRail();
  const box = pageBox();
  box.classList.toggle('is-home', id === 'play');
  box.classList.toggle('is-wide', id === 'skin');
  mountCurrent();
  showRoster(id);
  box.scrollTop = 0;
}

// Draws the current page again from the state, as after a change of account or language.
function redraw() {
  if (state.preparing) return;
  unmountCurrent();
  mountCurrent();
}

function redrawAll() {
  drawFrame();
  redraw();
  if (!state.preparing) showRoster(state.page);
}

// Tells the current page what changed; a page without its own refresh ignores it.
function refresh(topic) {
  if (!state.preparing) PAGES[state.page]?.refresh?.(topic);
}

function refreshBoot() {
  return api('bootstrap').then((boot) => {
    if (!boot || typeof boot !== 'object' || !boot.settings) throw INCOMPLETE;
    const language = state.boot?.settings?.language;
    state.boot = boot;
    if (language) boot.settings.language = language;
    state.install = installView(boot.install);
    drawAccountTile();
    drawQuickPlay();
  });
}

// Sign-out: hosting and friends let go of the account first, and the capes page is closed.
function signOutModules() {
  for (const step of [() => hosting.disconnect(), () => friends.disconnect(), () => capes.unmount()]) {
    try {
      step();
    } catch {
      // already gone
    }
  }
}

// What a page or the account dialog offers the others goes through the shell too, so that no module
// imports another page.
for (const m of [...Object.values(PAGES), account]) Object.assign(shell, m.actions);
Object.assign(shell, {
  go,
  redraw,
  redrawAll,
  refresh,
  refreshBoot,
  drawAccountTile,
  drawQuickPlay,
  signOutModules,
  openDir: (kind) => api('open_dir', { kind }).catch((e) => toast('error', e)),
});

function onInstallFinished(payload = {}) {
  state.install.running = false;
  drawInstallRing();
  const manual = state.manual;
  state.manual = null;
  return api('install_state')
    .then(
      (s) => {
        state.install = installView(s);
      },
      () => {},
    )
    .then(refreshBoot)
    .catch(() => {})
    .then(() => {
      const version = payload?.installed?.version || '';
      if (payload?.ok) {
        const kind = payload.kind;
        // The files are in place: every notice that asked for the install or the repair is answered.
        if (kind === 'installed' || kind === 'repaired') dropNoticesFor('install');
        if (kind === 'installed') toast('success', t('install.done.installed', { version }));
        else if (kind === 'repaired') toast('success', t('install.done.repaired', { version }));
        else if (manual && kind === 'available' && repairNeeded())
          noticeFor('install', toast('warning', t('toast.update.repair')));
        else if (manual && kind === 'available')
          noticeFor(
            'install',
            toast('warning', t('toast.update.available', { version: state.install.update_available })),
          );
        else if (manual && kind === 'current') toast('success', t('toast.update.current'));
        else if (manual && kind === 'offline')
          toast('warning', t('install.done.offline', { version: version || installedRecord()?.version || '' }));
      } else if (payload?.error) {
        toast('error', payload.error);
      }
      drawInstallRing();
      refresh('install');
    });
}

function wireEvents() {
  listen('install://progress', (p) => {
    const wasRunning = state.install.running;
    Object.assign(state.install, { running: true, progress: p || null, error: null });
    drawInstallRing();
    refresh(wasRunning ? 'progress' : 'install');
  });
  listen('install://finished', onInstallFinished);
  listen('game://state', (p) => {
    state.gameRunning = !!p?.running;
    if (!state.gameRunning) gameStopped();
    refresh('game');
  });
  listen('game://launch', (p) => {
    state.launching = p?.starting ? { waitingFor: p.waiting_for || null } : null;
    refresh('game');
  });
  listen('login://state', (p) => {
    state.login = p;
    shell.drawAccount();
    if (p?.state !== 'success') return;
    toast('success', t('account.success', { name: p.name }));
    if (state.modal?.isAccount) state.modal.close();
  });
  listen('account://changed', () => {
    state.skins.clear();
    refreshBoot()
      .catch((e) => toast('error', e))
      .then(() => {
        shell.drawAccount();
        redraw();
      });
  });
  listen('launcher://update', (p) => {
    state.update = p;
    drawFrame();
    refresh('update');
  });
}

// Everything the pages need before they are drawn the first time; late answers still land.
function warm() {
  // The built-in images are known before any answer: they decode while the commands are on their way,
  // and the wait for every image below finds them in the memo.
  for (const src of [...BUILTIN_PANORAMAS, ...about.images()]) loadImage(src).catch(() => {});
  return Promise.allSettled([
    loadContent(),
    Promise.allSettled([friends, capes, hosting].map((m) => Promise.resolve().then(() => m.preload()))),
    skins.preload(),
    accountMissing() ? null : profileSkin(chosenProfile()),
    api('logs_tail', { lines: 200 }).then((text) => {
      state.logs = typeof text === 'string' ? text : '';
    }),
    servers.preload(),
  ]).then(() => {
    const sources = [...BUILTIN_PANORAMAS, ...about.images(), ...feedImageAddresses(), ...skins.images()];
    return Promise.allSettled(
      sources.map((src) => (/^https:/i.test(src) ? contentImage(src).then(loadImage) : loadImage(src))),
    );
  });
}

function bootFailed(e) {
  pageBox().appendChild(el('pre', { class: 'boot-error', text: 'Marvolt failed to start: ' + errorText(e) }));
  // The window has no frame of its own: without these buttons a failed start could not even be closed.
  try {
    drawTitlebar();
    wireWindow();
  } catch {
    // the failure text above is what matters now
  }
}

// Draws every page once, invisibly, in rail order, so that the window opens on finished pages.
async function preparePages() {
  drawFrame();
  state.preparing = true;
  for (const id of PAGE_IDS) {
    state.page = id;
    mountCurrent();
    // A page drawn in this pass must not keep its timers running behind another page.
    PAGES[id].unmount?.();
    await yieldOnce();
  }
  state.preparing = false;
  state.page = 'play';
}

async function start() {
  let ok = false;
  try {
    const boot = await api('bootstrap');
    if (!boot || typeof boot !== 'object' || !boot.settings) throw INCOMPLETE;
    state.boot = boot;
    state.install = installView(boot.install);
    state.login = boot.login || null;
    state.update = boot.launcher_update || null;
    state.gameRunning = !!boot.game_running;
    if (boot.first_run && /^pl/i.test(navigator.language || '') && boot.settings.language !== 'pl') {
      boot.settings.language = 'pl';
      api('settings_save', { settings: boot.settings }).catch(() => {});
    }
    setLang(boot.settings.language);
    applyAppearance(boot.settings.appearance);
    buildRail();
    wireWindow();
    wireEvents();
    // The warm work goes on after the limit; its late answers are applied as they come.
    await Promise.race([warm(), later(WARM_LIMIT_MS)]);
    state.contentLoading = false;
    await document.fonts?.ready;
    await preparePages();
    go('play');
    await yieldOnce();
    await yieldOnce();
    await Promise.allSettled(Array.from(document.images, (img) => img.decode?.()));
    void document.body.offsetHeight;
    ok = true;
  } catch (e) {
    state.preparing = false;
    bootFailed(e);
  }
  document.body.removeAttribute('data-booting');
  await api('ui_ready').catch(() => {});
  if (ok) setInterval(refreshContent, CONTENT_REFRESH_MS);
}

// The native side's screenshot mode reaches the page through these hooks.
Object.defineProperty(window, '__mv', {
  value: Object.freeze({
    // Read by the scripted screenshot mode's until: steps, which wait on what the page shows.
    state,
    go,
    setLang(code) {
      setLang(code);
      if (state.boot) state.boot.settings.language = lang();
      redrawAll();
    },
    account: () => shell.openAccount(),
    appearance(value) {
      applyAppearance(value);
      if (state.page === 'settings') redraw();
    },
    fakeError(text) {
      state.install.running = false;
      state.install.error = String(text);
      drawInstallRing();
      refresh('install');
    },
    stage: (value) => shell.setSkinStage(value),
    select: (index) => shell.selectSkin(index),
  }),
});

window.addEventListener('unhandledrejection', (e) => toast('error', errorText(e.reason)));
start();
