// The splash card: a spinning logo while the launcher loads, a logo that fills clockwise with
// progress, and a fade before the native side closes the window.
import { listen } from './lib/bridge.js';

const card = document.getElementById('card');
const spin = document.getElementById('logo-spin');
const bar = document.getElementById('logo-progress');
const status = document.getElementById('status');
let shown = 0;

function setStatus(text) {
  if (typeof text === 'string' && text !== '') status.textContent = text;
}

listen('splash://loading', (payload) => {
  card.classList.add('is-loading');
  spin.hidden = false;
  bar.hidden = true;
  setStatus(payload?.text);
});

listen('splash://progress', (payload) => {
  if (card.classList.contains('is-loading')) {
    // A new progress run starts from empty, even if an earlier run got further.
    shown = 0;
    card.classList.remove('is-loading');
    spin.hidden = true;
    bar.hidden = false;
  }
  let p = Number(payload?.p);
  if (!Number.isFinite(p)) p = 0;
  // Progress only ever moves forward: a late, lower report must not make the ring shrink.
  shown = Math.max(shown, Math.min(1, Math.max(0, p)));
  const pct = Math.round(shown * 100);
  bar.style.setProperty('--mv-splash-pct', String(pct));
  bar.setAttribute('aria-valuenow', String(pct));
  setStatus(payload?.text);
});

listen('splash://fade', () => card.classList.add('is-fading'));
