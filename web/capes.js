// The capes page: the cape catalogue of the friends service, claiming and choosing a cape, with
// previews rendered on the native side. The catalogue and previews survive page changes.
(function () {
  'use strict';

  var STATIC_KEPT = 64;
  var ANIMATED_KEPT = 1;
  var LONGEST_TIMER_MS = 2147483647;

  var capes = {
    catalogue: null,
    preloading: null,
    statics: new Map(),
    animated: new Map(),
    // Every preview request of the program runs after the one before it.
    chain: Promise.resolve(),
    page: null
  };

  function el(tag, props, children) {
    var node = document.createElement(tag);
    if (props) {
      Object.keys(props).forEach(function (k) {
        var v = props[k];
        if (v === undefined || v === null || v === false) return;
        if (k === 'text') node.textContent = String(v);
        else if (k === 'class') node.className = v;
        else if (k.slice(0, 2) === 'on') node.addEventListener(k.slice(2), v);
        else node.setAttribute(k, v === true ? '' : String(v));
      });
    }
    (children || []).forEach(function (c) {
      if (c === null || c === undefined || c === false) return;
      node.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    });
    return node;
  }

  function text(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function request(api, action, target) {
    return Promise.resolve(api('friends_request', { action: action, target: target === undefined ? null : target, message: null }));
  }

  function list(catalogue) {
    return catalogue && Array.isArray(catalogue.capes) ? catalogue.capes.filter(function (c) { return c && typeof c === 'object'; }) : [];
  }

  function previewKey(cape, animated) {
    return cape.asset + '|' + cape.layout + '|' + (animated ? 'true' : 'false');
  }

  function remember(cache, limit, key, value) {
    if (limit !== null && cache.size >= limit) cache.delete(cache.keys().next().value);
    cache.set(key, value);
  }

  // Takes a preview from its cache or asks for it; skip() is asked once the request's turn has come.
  function preview(api, cape, animated, limit, skip) {
    var cache = animated ? capes.animated : capes.statics;
    var key = previewKey(cape, animated);
    if (cache.has(key)) return Promise.resolve(cache.get(key));
    var job = capes.chain.then(function () {
      if (skip && skip()) return null;
      if (cache.has(key)) return cache.get(key);
      return Promise.resolve(api('cape_preview', { asset: cape.asset, layout: cape.layout, animated: animated })).then(function (url) {
        if (typeof url !== 'string') throw 'capes.previewError';
        remember(cache, limit, key, url);
        return url;
      });
    });
    capes.chain = job.catch(function () {});
    return job;
  }

  function decode(url) {
    return new Promise(function (resolve) {
      var img = new Image();
      img.onload = img.onerror = function () { resolve(); };
      img.src = url;
    });
  }

  function preload(api) {
    if (capes.preloading) return capes.preloading;
    capes.preloading = request(api, 'capes').then(function (catalogue) {
      capes.catalogue = catalogue;
      return list(catalogue).reduce(function (chain, cape) {
        return chain.then(function () { return preview(api, cape, false, null).catch(function () {}); });
      }, Promise.resolve());
    }).then(function () {
      return Promise.all(Array.from(capes.statics.values()).map(decode));
    }).catch(function () {}).then(function () { capes.preloading = null; });
    return capes.preloading;
  }

  function reducedMotion() {
    return !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
  }

  function mount(box, api, t) {
    unmount();
    var page = { alive: true, drawing: 0, busy: false, timer: null };
    capes.page = page;

    var status = el('p', { class: 'status-line', role: 'status' });
    var controls = el('div', { class: 'button-row cape-controls' });
    var grid = el('div', { class: 'cape-grid' });
    box.appendChild(el('header', { class: 'page-head' }, [
      el('div', { class: 'page-head-text' }, [el('h1', { text: t('capes.title') }), el('p', { class: 'muted', text: t('capes.subtitle') })])
    ]));
    box.appendChild(status);
    box.appendChild(controls);
    box.appendChild(grid);

    function report(e) {
      var code = text(e);
      var shown;
      if (code === 'FRIENDS_LOGIN_REQUIRED') shown = t('capes.connectHint');
      else {
        var key = 'capes.error.' + code;
        shown = t(key);
        if (shown === key) shown = t('capes.error');
      }
      status.textContent = shown;
      status.classList.add('is-error');
    }

    function say(message) {
      status.textContent = message;
      status.classList.remove('is-error');
    }

    function act(button, job) {
      if (page.busy || !page.alive) return Promise.resolve();
      page.busy = true;
      box.classList.add('is-busy');
      if (button) button.disabled = true;
      return Promise.resolve().then(job).catch(report).then(function () {
        page.busy = false;
        box.classList.remove('is-busy');
        if (button && button.isConnected) button.disabled = false;
      });
    }

    function select(target) {
      return request(api, 'cape_select', target).then(function (catalogue) {
        if (!page.alive) return;
        show(catalogue);
        say(t('capes.saved'));
      });
    }

    function load() {
      return request(api, 'capes').then(function (catalogue) {
        if (page.alive) show(catalogue);
      });
    }

    function when(seconds) {
      if (typeof seconds !== 'number') return '…';
      return new Date(seconds * 1000).toLocaleString(document.documentElement.lang || 'en', { dateStyle: 'medium', timeStyle: 'short' });
    }

    function scheduleBoundary(catalogue) {
      clearTimeout(page.timer);
      page.timer = null;
      var now = Number(catalogue.now) || 0;
      var next = null;
      list(catalogue).forEach(function (c) {
        [c.claimFrom, c.claimUntil].forEach(function (s) {
          if (typeof s === 'number' && s > now && (next === null || s < next)) next = s;
        });
      });
      if (next === null) return;
      page.timer = setTimeout(function () {
        if (page.alive) load().catch(report);
      }, Math.min(LONGEST_TIMER_MS, (next - now) * 1000 + 250));
    }

    function show(catalogue) {
      capes.catalogue = catalogue;
      var drawing = ++page.drawing;
      scheduleBoundary(catalogue || {});
      var selection = catalogue && catalogue.selection && typeof catalogue.selection === 'object' ? catalogue.selection : { mode: 'mojang' };
      var mode = selection.mode || 'mojang';
      var now = Number(catalogue && catalogue.now) || 0;

      controls.replaceChildren();
      [['mojang', 'capes.mojang'], ['hidden', 'capes.hidden']].forEach(function (m) {
        var b = el('button', { type: 'button', class: 'btn' + (mode === m[0] ? ' is-pressed' : ''), 'aria-pressed': mode === m[0] ? 'true' : 'false', 'data-select': m[0], text: t(m[1]) });
        b.addEventListener('click', function () { act(b, function () { return select(m[0]); }); });
        controls.appendChild(b);
      });
      var refresh = el('button', { type: 'button', class: 'btn', 'data-action': 'refresh', text: t('capes.refresh') });
      refresh.addEventListener('click', function () { act(refresh, load); });
      controls.appendChild(refresh);

      grid.replaceChildren();
      var items = list(catalogue);
      if (!items.length) {
        grid.appendChild(el('p', { class: 'muted', text: t('capes.empty') }));
        return;
      }
      var areas = [];
      items.forEach(function (c) {
        var equipped = mode === 'custom' && selection.capeId === c.id;
        var claimable = !!c.claimable && !c.claimed;
        var available = !!c.claimed || !!c.available;
        var area = el('div', { class: 'cape-preview is-loading', role: 'img', 'aria-label': String(c.name || '') });
        var hints = [];
        if (c.claimFrom !== null && c.claimFrom !== undefined || c.claimUntil !== null && c.claimUntil !== undefined) {
          hints.push(el('p', { class: 'cape-hint', text: t('capes.window') + ': ' + when(c.claimFrom) + ' – ' + when(c.claimUntil) }));
        }
        if (!available && !claimable && c.public) {
          hints.push(el('p', { class: 'cape-hint', text: t(typeof c.claimFrom === 'number' && c.claimFrom > now ? 'capes.upcoming' : 'capes.closed') }));
        }
        var label = equipped ? 'capes.equipped' : claimable ? 'capes.claim' : available ? 'capes.equip' : 'capes.locked';
        var button = el('button', {
          type: 'button', class: 'btn' + (equipped ? ' is-pressed' : claimable ? ' btn-primary' : ''), 'data-cape': c.id,
          'aria-pressed': equipped ? 'true' : null, text: t(label)
        });
        button.disabled = !available && !claimable;
        button.addEventListener('click', function () {
          act(button, function () {
            var claim = claimable ? request(api, 'cape_claim', c.id) : Promise.resolve();
            return claim.then(function () { return select(c.id); });
          });
        });
        grid.appendChild(el('article', { class: 'cape-card' + (equipped ? ' is-equipped' : '') }, [area, el('strong', { class: 'cape-name', text: String(c.name || '') })].concat(hints, [button])));
        areas.push({ cape: c, area: area, animated: equipped && !reducedMotion() });
      });

      // Animated first, then the rest in catalogue order; a request whose drawing is gone is skipped.
      areas.sort(function (a, b) { return (b.animated ? 1 : 0) - (a.animated ? 1 : 0); });
      var stale = function () { return !page.alive || drawing !== page.drawing; };
      areas.forEach(function (a) {
        preview(api, a.cape, a.animated, a.animated ? ANIMATED_KEPT : STATIC_KEPT, stale).then(function (url) {
          if (url === null || stale()) return;
          paint(a.area, a.cape, url, a.animated);
        }, function () {
          if (stale()) return;
          a.area.classList.remove('is-loading');
          a.area.replaceChildren(el('span', { class: 'muted', text: t('capes.previewError') }));
        });
      });
    }

    function paint(area, cape, url, animated) {
      area.classList.remove('is-loading');
      area.style.backgroundImage = 'url("' + url.replace(/["\\]/g, '\\$&') + '")';
      if (cape.layout === 'minecraft') {
        var gif = animated && /\.gif$/i.test(String(cape.asset || ''));
        var height = gif && cape.width > 0 ? 640 * cape.height / cape.width : 640;
        area.style.backgroundSize = '640px ' + height + 'px';
        area.style.backgroundPosition = '-10px -10px';
        area.classList.add('is-texture');
      } else {
        area.style.backgroundSize = 'contain';
        area.style.backgroundPosition = 'center';
      }
    }

    if (capes.catalogue) show(capes.catalogue);
    else say(t('capes.loading'));
    load().then(function () {
      if (page.alive && status.textContent === t('capes.loading')) say('');
    }, function (e) {
      if (!page.alive) return;
      report(e);
      var again = el('button', { type: 'button', class: 'btn', 'data-action': 'refresh', text: t('capes.refresh') });
      again.addEventListener('click', function () { act(again, load); });
      controls.replaceChildren(again);
    });
  }

  function unmount() {
    var page = capes.page;
    capes.page = null;
    if (!page) return;
    page.alive = false;
    clearTimeout(page.timer);
  }

  window.MarvoltCapes = { preload: preload, mount: mount, unmount: unmount };
})();
