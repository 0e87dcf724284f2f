// The capes page. The shell mounts, unmounts and preloads it; the catalogue comes with the cosmetics service.
(function () {
  'use strict';
  window.MarvoltCapes = {
    preload: function () { return Promise.resolve(); },
    mount: function (box, ctx) {
      var h1 = document.createElement('h1');
      h1.textContent = ctx.t('nav.capes');
      var head = document.createElement('header');
      head.className = 'page-head';
      head.appendChild(h1);
      var p = document.createElement('p');
      p.className = 'muted';
      p.textContent = ctx.t('nav.soon');
      box.append(head, p);
    },
    unmount: function () {}
  };
})();
