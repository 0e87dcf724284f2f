// Runs first in the head: the stored appearance must be on the root element before the first paint,
// or a dark window would flash light while the start-up record is still on its way.
(function () {
  try {
    var v = window.localStorage.getItem('mv.appearance');
    if (v === 'light' || v === 'dark') document.documentElement.setAttribute('data-theme', v);
  } catch (e) {
    // No storage: the saved setting is applied once the start-up record arrives.
  }
})();
