// The hosting page. The shell mounts, unmounts and preloads it; the dashboard comes with the hosting service.
(function () {
  'use strict';
  window.MarvoltHosting = {
    preload: function () { return Promise.resolve(); },
    mount: function (box, ctx) {
      var h1 = document.createElement('h1');
      h1.textContent = 'Własne serwery · Orbenna';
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
