// The friends page and the friends roster. Until the friends service is wired in, the module shows
// its page frame and an empty roster; the shell already mounts, unmounts and preloads it.
(function () {
  'use strict';
  var mounted = null;

  window.MarvoltFriends = {
    preload: function () { return Promise.resolve(); },
    mount: function (box, ctx) {
      mounted = box;
      var head = document.createElement('header');
      head.className = 'page-head';
      var h1 = document.createElement('h1');
      h1.textContent = ctx.t('friends.title');
      head.appendChild(h1);
      var p = document.createElement('p');
      p.className = 'muted';
      p.textContent = ctx.t('nav.soon');
      box.append(head, p);
    },
    unmount: function () { mounted = null; },
    roster: function (box) {
      box.classList.add('is-empty');
      return function () { box.classList.remove('is-empty'); };
    },
    select: function () {},
    isMounted: function () { return mounted !== null; }
  };
})();
