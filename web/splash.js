// The splash card: a spinning logo while the launcher loads, a logo that fills clockwise with
// progress, and a fade before the native side closes the window.
(function () {
  'use strict';
  var card = document.getElementById('card');
  var spin = document.getElementById('logo-spin');
  var bar = document.getElementById('logo-progress');
  var status = document.getElementById('status');
  var shown = 0;

  function setStatus(text) {
    if (typeof text === 'string' && text !== '') status.textContent = text;
  }

  function loading(payload) {
    card.classList.add('is-loading');
    spin.hidden = false;
    bar.hidden = true;
    setStatus(payload && payload.text);
  }

  function progress(payload) {
    if (card.classList.contains('is-loading')) {
      // A new progress run starts from empty, even if an earlier run got further.
      shown = 0;
      card.classList.remove('is-loading');
      spin.hidden = true;
      bar.hidden = false;
    }
    var p = Number(payload && payload.p);
    if (!Number.isFinite(p)) p = 0;
    // Progress only ever moves forward: a late, lower report must not make the ring shrink.
    shown = Math.max(shown, Math.min(1, Math.max(0, p)));
    var pct = Math.round(shown * 100);
    bar.style.setProperty('--mv-splash-pct', String(pct));
    bar.setAttribute('aria-valuenow', String(pct));
    setStatus(payload && payload.text);
  }

  function fade() {
    card.classList.add('is-fading');
  }

  var bridge = window.mvBridge;
  bridge.listen('splash://loading', loading);
  bridge.listen('splash://progress', progress);
  bridge.listen('splash://fade', fade);

  window.__mvSplash = { shown: function () { return shown; } };
})();
