// The game job as the page sees it: the install view, its labels, the ring on the rail logo, and
// starting a job. Progress and the end of a job arrive as events (main.js).
import { t } from './i18n.js';
import { installedRecord } from './profile.js';
import { api, shell, state } from './shell.js';

const PHASES = {
  checking: 'install.checking',
  downloading: 'install.downloading',
  installing: 'install.installing',
  assets: 'install.assets',
};

export function installView(s) {
  s = s || {};
  return {
    running: !!s.running,
    mode: s.mode || null,
    progress: s.progress || null,
    error: s.error || null,
    message: s.message || '',
    installed: s.installed || null,
    update_available: s.update_available || null,
    update_build: typeof s.update_build === 'number' ? s.update_build : null,
  };
}

// The fraction of the running job limited to 0..1, or null while it is unknown.
export function fraction() {
  const f = state.install.progress?.fraction;
  return typeof f === 'number' && Number.isFinite(f) ? Math.max(0, Math.min(1, f)) : null;
}

export function percent(f) {
  return Math.round(f * 100);
}

export function phaseLabel(progress) {
  return t(PHASES[progress?.phase] || 'play.button.working');
}

// The phase with its percentage, as the ring, the progress panel and the settings line show it.
export function progressTitle() {
  const f = fraction();
  return phaseLabel(state.install.progress) + (f !== null ? ' · ' + percent(f) + '%' : '');
}

// A check that finds the installed release damaged offers that same release again: its files need
// a repair, not an update. A release republished under the same version carries a higher build, and
// that is an update.
export function repairNeeded() {
  const { update_available: version, update_build: build } = state.install;
  const installed = installedRecord();
  return !!version && !!installed && version === installed.version && build === installed.build;
}

// What an offered release means: an update, or the repair of the installed one.
export function offerText() {
  return t(repairNeeded() ? 'play.status.repair' : 'play.status.update', { version: state.install.update_available });
}

// The line of the installed game (settings page).
export function installedText() {
  const inst = state.install;
  if (inst.running) return progressTitle();
  if (inst.error) return inst.error;
  if (inst.update_available) return offerText();
  const i = installedRecord();
  if (i) return t('play.status.installed', { version: i.version, build: i.build });
  return t('settings.notinstalled');
}

export function drawInstallRing() {
  const ring = document.getElementById('rail-install');
  const inst = state.install;
  const f = fraction();
  ring.classList.toggle('is-running', inst.running);
  ring.classList.toggle('is-indeterminate', inst.running && f === null);
  ring.classList.toggle('is-error', !inst.running && !!inst.error);
  ring.style.setProperty('--mv-ring', inst.running ? (f !== null ? String(percent(f)) : '25') : '100');
  let text = 'Marvolt';
  if (inst.running) {
    text = inst.progress ? progressTitle() : t('install.checking');
    if (inst.progress?.text) text += '\n' + inst.progress.text;
  }
  ring.title = text;
  ring.setAttribute('role', inst.running ? 'progressbar' : 'img');
  ring.setAttribute('aria-label', text);
  if (inst.running && f !== null) ring.setAttribute('aria-valuenow', String(percent(f)));
  else ring.removeAttribute('aria-valuenow');
}

// A job started from the settings page is "manual": only it reports a current, available or
// offline outcome.
export function startJob(mode, manual) {
  if (manual) state.manual = mode;
  state.install.running = true;
  state.install.error = null;
  state.install.progress = { phase: 'checking', text: t('install.checking'), fraction: null };
  drawInstallRing();
  shell.refresh('install');
  return api('install_start', { mode }).catch((e) => {
    state.install.running = false;
    state.install.error = e;
    drawInstallRing();
    shell.refresh('install');
  });
}
