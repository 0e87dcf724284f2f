// The main page: frame, start sequence, events, shared operations and the launcher's own pages.
// The page keeps view state only; everything it changes goes through the command bridge.
(function () {
  'use strict';

  var bridge = window.mvBridge;
  var i18n = window.i18n;
  var t = i18n.t;

  var COMMUNITY_URL = 'https://discord.gg/orbenna';
  var CONTENT_HOST = 'https://cdn.orbenna.com/';
  var RAIL_TOP = ['play', 'servers', 'hosting', 'friends', 'skin', 'capes'];
  var RAIL_BOTTOM = ['settings', 'about'];
  var PAGES = RAIL_TOP.concat(RAIL_BOTTOM);
  var HOSTING_LABEL = 'Własne serwery · Orbenna';
  var BUILTIN_PANORAMAS = ['village', 'river', 'forest'].map(function (n) { return 'img/panoramas/' + n + '.webp'; });
  var MAKER_LOGOS = ['assets/orbenna.png', 'assets/orbenna-light.png'];
  var DEFAULT_SKIN = 'img/steve.png';
  var WARM_LIMIT_MS = 60000;
  var CONTENT_REFRESH_MS = 15 * 60 * 1000;
  var RESIZE_SETTLE_MS = 120;
  var IMAGE_MEMO_MAX = 128;
  var APPEARANCE_KEY = 'mv.appearance';
  var CONTENT_IMAGE = new RegExp('^' + CONTENT_HOST.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&') +
    '.*\\.(png|jpe?g|webp|gif)(\\?.*)?$', 'i');

  var state = {
    boot: null,
    page: 'play',
    install: { running: false, progress: null, error: null, installed: null, update_available: null },
    login: null,
    update: null,
    gameRunning: false,
    modal: null,
    content: { news: [], partners: [], panorama: null, panoramas: [] },
    contentLoading: true,
    images: new Map(),
    skins: new Map(),
    logs: '',
    manual: null,
    preparing: false,
    pings: new Map(),
    stage: 'default',
    selected: 0
  };

  // ---------------------------------------------------------------- small helpers

  function $(id) { return document.getElementById(id); }

  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string' && e.message) return e.message;
    return String(e);
  }

  function api(name, args) {
    var call;
    try {
      call = Promise.resolve(bridge.invoke(name, args || {}));
    } catch (e) {
      call = Promise.reject(e);
    }
    return call.catch(function (e) { throw errorText(e); });
  }

  // Builds an element. Texts always go in as text nodes: news, server names, messages of the day and
  // friends' messages come from outside and must never be read as markup.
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

  var SVG_NS = 'http://www.w3.org/2000/svg';
  function icon(paths) {
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    paths.forEach(function (d) {
      var p = document.createElementNS(SVG_NS, 'path');
      p.setAttribute('d', d);
      svg.appendChild(p);
    });
    return svg;
  }

  var ICONS = {
    play: ['M8 5.5v13l10.5-6.5z'],
    servers: ['M4 4.5h16v6H4z', 'M4 13.5h16v6H4z', 'M7.5 7.5h.01M7.5 16.5h.01'],
    hosting: ['M7 18.5h10.5a4 4 0 0 0 .6-7.95A6 6 0 0 0 6.5 9.1 4.75 4.75 0 0 0 7 18.5z'],
    friends: ['M9 11a3.25 3.25 0 1 0 0-6.5A3.25 3.25 0 0 0 9 11z', 'M3 19.5c.6-3.4 3-5.5 6-5.5s5.4 2.1 6 5.5',
      'M16 10.5a2.75 2.75 0 1 0-.9-5.35', 'M17.5 14.2c1.9.6 3.1 2.5 3.5 5.3'],
    skin: ['M8 4h8l4 3.5-2.5 3-1.5-1.2V20H8V9.3l-1.5 1.2L4 7.5z'],
    capes: ['M7 4h10l2.5 16-7.5-3-7.5 3z'],
    settings: ['M12 15.25a3.25 3.25 0 1 0 0-6.5 3.25 3.25 0 0 0 0 6.5z',
      'M12 2.75v2.5M12 18.75v2.5M2.75 12h2.5M18.75 12h2.5M5.45 5.45l1.77 1.77M16.78 16.78l1.77 1.77M5.45 18.55l1.77-1.77M16.78 7.22l1.77-1.77'],
    about: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z', 'M12 11v5.5M12 7.5h.01']
  };

  var MAX_ICON = ['M6 6h12v12H6z'];
  var RESTORE_ICON = ['M8.5 8.5h9.5v9.5H8.5z', 'M5.5 14.5V5.5h9.5'];

  // Local storage may be switched off in the web view; the page then simply forgets.
  var storage = {
    get: function (key) {
      try { return window.localStorage.getItem(key); } catch (e) { return null; }
    },
    set: function (key, value) {
      try { window.localStorage.setItem(key, value); } catch (e) { /* skipped */ }
    },
    remove: function (key) {
      try { window.localStorage.removeItem(key); } catch (e) { /* skipped */ }
    }
  };

  function later(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  // A hidden web view runs no animation frames, so yielding uses a timer.
  function yieldOnce() { return later(0); }

  function settled(promises) { return Promise.allSettled(promises); }

  // ---------------------------------------------------------------- shared operations

  function toast(kind, text, life) {
    var node = el('div', {
      class: 'toast toast-' + kind,
      role: kind === 'error' ? 'alert' : 'status'
    }, [el('span', { class: 'toast-mark', 'aria-hidden': 'true' }), el('span', { class: 'toast-text', text: text })]);
    $('toasts').appendChild(node);
    var ms = typeof life === 'number' ? life : (kind === 'error' ? 8000 : 4500);
    setTimeout(function () {
      node.classList.add('is-leaving');
      setTimeout(function () { node.remove(); }, 220);
    }, ms);
    return node;
  }

  function openModal(title, body, actions, onClose) {
    var root = $('modal-root');
    var previous = state.modal;
    var returnFocus = previous ? previous.returnFocus : document.activeElement;
    if (previous) previous.close({ keepFocus: true });

    var titleId = 'modal-title-' + Date.now().toString(36);
    var bodyEl = el('div', { class: 'modal-body' });
    var footer = el('div', { class: 'modal-actions' });
    var dialog = el('div', { class: 'modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId }, [
      el('h2', { class: 'modal-title', id: titleId, text: title }),
      bodyEl,
      footer
    ]);
    var backdrop = el('div', { class: 'modal-backdrop' }, [dialog]);
    var closed = false;

    var handle = {
      dialog: dialog,
      body: bodyEl,
      returnFocus: returnFocus,
      set: function (content) {
        bodyEl.replaceChildren();
        if (content === null || content === undefined) return;
        if (typeof content === 'string') bodyEl.appendChild(el('p', { text: content }));
        else if (Array.isArray(content)) content.forEach(function (c) { if (c) bodyEl.appendChild(c); });
        else bodyEl.appendChild(content);
      },
      close: function (opts) {
        if (closed) return;
        closed = true;
        document.removeEventListener('keydown', onKey, true);
        backdrop.remove();
        if (state.modal === handle) state.modal = null;
        if (onClose) {
          try { onClose(); } catch (e) { toast('error', errorText(e)); }
        }
        if (!(opts && opts.keepFocus) && returnFocus && returnFocus.isConnected && typeof returnFocus.focus === 'function') {
          returnFocus.focus();
        }
      }
    };

    function onKey(e) {
      if (e.key === 'Escape') {
        e.preventDefault();
        handle.close();
      } else if (e.key === 'Tab') {
        // Keep keyboard focus inside the dialog while it is open.
        var items = Array.from(dialog.querySelectorAll('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])'))
          .filter(function (n) { return !n.disabled && n.offsetParent !== null; });
        if (!items.length) return;
        var first = items[0], last = items[items.length - 1];
        if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
        else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
      }
    }

    (actions || []).forEach(function (a) {
      footer.appendChild(el('button', {
        type: 'button',
        class: 'btn' + (a.kind ? ' btn-' + a.kind : ''),
        text: a.label,
        onclick: function () { if (a.onClick) a.onClick(handle); else handle.close(); }
      }));
    });
    handle.set(body);

    backdrop.addEventListener('mousedown', function (e) {
      if (e.target === backdrop) handle.close();
    });
    document.addEventListener('keydown', onKey, true);
    root.replaceChildren(backdrop);
    state.modal = handle;

    var first = dialog.querySelector('input, select, button');
    if (first) first.focus();
    return handle;
  }

  function confirmModal(text, confirmLabel, action) {
    return openModal(t('common.delete'), text, [
      { label: t('common.cancel') },
      {
        label: confirmLabel,
        kind: 'danger',
        onClick: function (h) {
          h.close();
          action();
        }
      }
    ]);
  }

  function copyText(text) {
    if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {
      return navigator.clipboard.writeText(text);
    }
    var area = el('textarea', { class: 'offscreen', readonly: true, 'aria-hidden': 'true' });
    area.value = text;
    document.body.appendChild(area);
    area.select();
    try {
      document.execCommand('copy');
    } finally {
      area.remove();
    }
    return Promise.resolve();
  }

  function loadImage(src) {
    var memo = state.images;
    if (memo.has(src)) return memo.get(src);
    // The memo keeps insertion order, so the first key is the oldest entry.
    if (memo.size >= IMAGE_MEMO_MAX) memo.delete(memo.keys().next().value);
    var img = new Image();
    img.decoding = 'async';
    var p = new Promise(function (resolve, reject) {
      img.onload = function () {
        if (img.decode) img.decode().then(function () { resolve(img); }, function () { resolve(img); });
        else resolve(img);
      };
      img.onerror = function () { reject('The image could not be loaded.'); };
    });
    p.catch(function () { if (memo.get(src) === p) memo.delete(src); });
    memo.set(src, p);
    img.src = src;
    return p;
  }

  var contentImageMemo = new Map();
  function contentImage(url) {
    if (contentImageMemo.has(url)) return contentImageMemo.get(url);
    var p = api('content_image', { url: url });
    p.catch(function () { if (contentImageMemo.get(url) === p) contentImageMemo.delete(url); });
    contentImageMemo.set(url, p);
    return p;
  }

  function openLink(url) {
    api('open_url', { url: url }).catch(function (e) { toast('error', e); });
  }

  // ---------------------------------------------------------------- appearance and language

  function applyAppearance(value) {
    var root = document.documentElement;
    if (value === 'light' || value === 'dark') {
      root.setAttribute('data-theme', value);
      storage.set(APPEARANCE_KEY, value);
    } else {
      root.removeAttribute('data-theme');
      storage.remove(APPEARANCE_KEY);
    }
  }

  function settings() {
    return (state.boot && state.boot.settings) || {};
  }

  function saveSettings(changes) {
    if (!state.boot) return Promise.resolve();
    var next = Object.assign({}, state.boot.settings, changes);
    state.boot.settings = next;
    return api('settings_save', { settings: next }).catch(function (e) { toast('error', e); });
  }

  // ---------------------------------------------------------------- view records

  function installView(s) {
    s = s || {};
    return {
      running: !!s.running,
      mode: s.mode || null,
      progress: s.progress || null,
      error: s.error || null,
      message: s.message || '',
      installed: s.installed || null,
      update_available: s.update_available || null
    };
  }

  function chosenProfile() {
    var boot = state.boot;
    if (!boot || !Array.isArray(boot.profiles)) return null;
    for (var i = 0; i < boot.profiles.length; i++) {
      if (boot.profiles[i].name === boot.last) return boot.profiles[i];
    }
    return null;
  }

  function accountMissing() {
    var p = chosenProfile();
    return !p || (p.online && !(state.boot && state.boot.account));
  }

  function installedVersion() {
    var i = state.install.installed || (state.boot && state.boot.install && state.boot.install.installed);
    return i ? i.version : '';
  }

  // ---------------------------------------------------------------- frame

  var railButtons = {};

  function railLabel(id) {
    if (id === 'hosting') return HOSTING_LABEL;
    if (id === 'friends') return t('friends.title');
    return t('nav.' + id);
  }

  function buildRail() {
    [['rail-top', RAIL_TOP], ['rail-bottom', RAIL_BOTTOM]].forEach(function (group) {
      var box = $(group[0]);
      group[1].forEach(function (id) {
        var b = el('button', { type: 'button', class: 'rail-item', 'data-page': id, onclick: function () { go(id); } },
          [icon(ICONS[id]), el('span', { class: 'rail-dot', 'aria-hidden': 'true' })]);
        railButtons[id] = b;
        box.appendChild(b);
      });
    });
  }

  function drawRail() {
    PAGES.forEach(function (id) {
      var b = railButtons[id];
      var label = railLabel(id);
      b.title = label;
      b.setAttribute('aria-label', label);
      var current = id === state.page;
      b.classList.toggle('is-current', current);
      if (current) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
    });
    railButtons.settings.classList.toggle('has-dot', !!(state.update && state.update.state === 'available'));
    $('rail-version').textContent = state.boot ? 'v' + state.boot.version : '';
  }

  function label(node, text) {
    node.title = text;
    node.setAttribute('aria-label', text);
  }

  var maximized = false;
  function setMaximized(value) {
    maximized = !!value;
    document.documentElement.classList.toggle('maximized', maximized);
    var svg = $('tb-max-icon');
    while (svg.firstChild) svg.removeChild(svg.firstChild);
    (maximized ? RESTORE_ICON : MAX_ICON).forEach(function (d) {
      var p = document.createElementNS(SVG_NS, 'path');
      p.setAttribute('d', d);
      svg.appendChild(p);
    });
    label($('tb-max'), t(maximized ? 'titlebar.restore' : 'titlebar.maximize'));
  }

  function drawTitlebar() {
    label($('tb-chat'), t('titlebar.community'));
    label($('tb-min'), t('titlebar.minimize'));
    label($('tb-close'), t('titlebar.close'));
    setMaximized(maximized);
  }

  function drawFrame() {
    document.title = 'Marvolt';
    drawRail();
    drawTitlebar();
    drawQuickPlay();
    drawAccountTile();
    drawInstallRing();
  }

  function letterTile(name) {
    var trimmed = String(name || '').trim();
    var letter = trimmed ? trimmed.charAt(0).toUpperCase() : '?';
    var sum = 0;
    for (var i = 0; i < trimmed.length; i++) sum += trimmed.charCodeAt(i);
    return el('span', { class: 'qp-letter qp-' + ['pink', 'yellow', 'cyan'][sum % 3], text: letter });
  }

  function drawQuickPlay() {
    var box = $('quickplay');
    box.replaceChildren(el('span', { class: 'qp-title', text: t('quickplay.title') }));
    var strip = el('div', { class: 'qp-strip' });
    box.appendChild(strip);
    var partners = state.content.partners || [];
    var servers = (state.boot && state.boot.servers) || [];
    if (partners.length) {
      partners.forEach(function (p) { strip.appendChild(quickTile(p.name, p.ip, p.logo)); });
    } else if (state.contentLoading && !servers.length) {
      for (var i = 0; i < 4; i++) strip.appendChild(el('span', { class: 'qp-tile is-placeholder', 'aria-hidden': 'true' }));
    } else if (servers.length) {
      servers.slice(0, 12).forEach(function (s) { strip.appendChild(quickTile(s.name, s.address, null)); });
    } else {
      strip.appendChild(el('span', { class: 'qp-empty', text: t('quickplay.empty') }));
    }
    if (!partners.length) {
      strip.appendChild(el('button', {
        type: 'button', class: 'qp-tile qp-add', title: t('quickplay.add'), 'aria-label': t('quickplay.add'),
        onclick: function () { go('servers'); }
      }, [icon(['M12 6v12M6 12h12'])]));
    }
  }

  function quickTile(name, address, logo) {
    var tile = el('button', { type: 'button', class: 'qp-tile', title: name, 'aria-label': name });
    if (logo) {
      tile.classList.add('is-loading');
      contentImage(logo).then(function (src) {
        tile.classList.remove('is-loading');
        tile.replaceChildren(el('img', { src: src, alt: '' }));
      }, function () {
        tile.classList.remove('is-loading');
        tile.replaceChildren(letterTile(name));
      });
    } else {
      tile.appendChild(letterTile(name));
    }
    tile.addEventListener('click', function () { playServer(name, address); });
    return tile;
  }

  function playServer(name, address) {
    if (accountMissing()) return openAccount();
    if (!(state.boot && state.boot.game && state.boot.game.present)) {
      go('play');
      return toast('warning', t('play.status.notinstalled'));
    }
    if (state.gameRunning) return toast('warning', t('play.sub.running'));
    var p = chosenProfile();
    api('launch', { req: { mode: 'server', profile: p ? p.name : null, address: address, server_name: name } })
      .catch(function (e) { toast('error', e); });
  }

  function drawFace(canvas, img) {
    var ctx = canvas.getContext('2d');
    ctx.imageSmoothingEnabled = false;
    ctx.clearRect(0, 0, 8, 8);
    ctx.drawImage(img, 8, 8, 8, 8, 0, 0, 8, 8);
    ctx.drawImage(img, 40, 8, 8, 8, 0, 0, 8, 8);
  }

  function drawAccountTile() {
    var tile = $('account-tile');
    var p = chosenProfile();
    var missing = accountMissing();
    var face = el('canvas', { class: 'tile-face', width: 8, height: 8, 'aria-hidden': 'true' });
    loadImage(DEFAULT_SKIN).then(function (img) { if (!face.dataset.real) drawFace(face, img); }, function () {});
    if (!missing) {
      var memo = state.skins.get(skinKey(p));
      if (memo && memo.ok) {
        loadImage(memo.skin.data_url).then(function (img) { face.dataset.real = '1'; drawFace(face, img); }, function () {});
      }
    }
    var lines = missing
      ? [el('span', { class: 'tile-over', text: t('account.tile.none') }), el('span', { class: 'tile-main', text: t('account.tile.choose') })]
      : [el('span', { class: 'tile-over', text: t('account.tile.playing') }), el('span', { class: 'tile-main', text: p.username })];
    tile.replaceChildren(face, el('span', { class: 'tile-text' }, lines));
    tile.classList.toggle('needs-attention', missing);
    label(tile, missing ? t('account.tile.choose') : t(p.online ? 'profiles.type.microsoft' : 'profiles.type.offline'));
    tile.onclick = openAccount;
  }

  function drawInstallRing() {
    var ring = $('rail-install');
    var inst = state.install;
    var f = inst.progress && typeof inst.progress.fraction === 'number' ? inst.progress.fraction : null;
    ring.classList.toggle('is-running', inst.running);
    ring.classList.toggle('is-error', !inst.running && !!inst.error);
    ring.style.setProperty('--mv-ring', inst.running && f !== null ? String(Math.round(Math.max(0, Math.min(1, f)) * 100)) : '0');
  }

  function skinKey(p) {
    if (!p) return '';
    if (p.online && state.boot && state.boot.account) return state.boot.account.uuid;
    return String(p.username || '').toLowerCase();
  }

  function fetchTileSkin() {
    var p = chosenProfile();
    if (!p || accountMissing()) return Promise.resolve();
    var key = skinKey(p);
    var uuid = p.online && state.boot.account ? state.boot.account.uuid : null;
    return api('skin_get', { name: p.username, uuid: uuid }).then(function (skin) {
      state.skins.set(key, { ok: true, skin: skin, at: Date.now() });
      return loadImage(skin.data_url);
    }, function (e) {
      state.skins.set(key, { ok: false, error: e, at: Date.now() });
    });
  }

  // ---------------------------------------------------------------- account dialog

  function openAccount() {
    var h = openModal(t('account.pick.title'), null, [{ label: t('common.close') }]);
    h.isAccount = true;
    drawAccountDialog(h);
    return h;
  }

  function drawAccountDialog(h) {
    h = h || state.modal;
    if (!h) return;
    var list = el('ul', { class: 'profile-list' });
    ((state.boot && state.boot.profiles) || []).forEach(function (p) {
      list.appendChild(el('li', { class: p.name === (state.boot && state.boot.last) ? 'is-active' : null }, [
        el('strong', { text: p.username }),
        el('span', { class: 'muted', text: ' · ' + t(p.online ? 'profiles.type.microsoft' : 'profiles.type.offline') })
      ]));
    });
    var parts = [list];
    var login = state.login;
    if (login && login.state === 'waiting') {
      parts.push(el('p', { class: 'login-code', text: login.code }));
      parts.push(el('a', { href: login.uri, text: login.uri }));
    } else if (login && (login.state === 'completing' || login.state === 'error')) {
      parts.push(el('p', { class: login.state === 'error' ? 'danger' : 'muted', text: login.message }));
    }
    h.set(parts);
  }

  // ---------------------------------------------------------------- pages

  function pageHead(title, sub) {
    return el('header', { class: 'page-head' }, [
      el('h1', { text: title }),
      sub ? el('p', { class: 'muted', text: sub }) : null
    ]);
  }

  function comingSoon(title) {
    return [pageHead(title), el('div', { class: 'empty' }, [
      el('img', { src: 'img/donut.png', alt: '', width: 96, height: 96 }),
      el('p', { class: 'muted', text: t('nav.soon') })
    ])];
  }

  var panoramaTimer = null;
  function stopPanorama() {
    if (panoramaTimer) clearInterval(panoramaTimer);
    panoramaTimer = null;
  }

  function panoramaSource() {
    var c = state.content;
    if (c.panorama && c.panorama.url) return contentImage(c.panorama.url);
    if (Array.isArray(c.panoramas) && c.panoramas.length) return contentImage(c.panoramas[0]);
    return Promise.resolve(BUILTIN_PANORAMAS[0]);
  }

  function installLine() {
    var inst = state.install;
    if (inst.installed) return t('play.status.installed', { version: inst.installed.version, build: inst.installed.build });
    return t('play.status.notinstalled');
  }

  function drawPlay(box) {
    var hero = el('section', { class: 'hero' });
    var pano = el('div', { class: 'hero-pano' });
    hero.appendChild(pano);
    panoramaSource().then(function (src) {
      return loadImage(src).then(function () { pano.style.backgroundImage = 'url("' + src.replace(/"/g, '%22') + '")'; });
    }).catch(function () {});

    var inst = state.install;
    var present = state.boot && state.boot.game && state.boot.game.present;
    var button = el('button', {
      type: 'button',
      class: 'btn btn-primary btn-launch',
      text: present ? t('play.launch', { version: installedVersion() }) : t('play.button.install')
    });
    button.disabled = inst.running || state.gameRunning;
    button.addEventListener('click', function () {
      var p = chosenProfile();
      var call = present
        ? api('launch', { req: { mode: 'menu', profile: p ? p.name : null, address: null, server_name: null } })
        : api('install_start', { mode: 'install' });
      call.catch(function (e) { toast('error', e); });
    });

    var panel = el('div', { class: 'play-panel' }, [
      el('p', { class: 'play-status', text: installLine() }),
      inst.update_available ? el('p', { class: 'play-update', text: t('play.status.update', { version: inst.update_available }) }) : null,
      button
    ]);
    if (inst.running) {
      var f = inst.progress && typeof inst.progress.fraction === 'number' ? inst.progress.fraction : null;
      panel.appendChild(el('div', { class: 'progress' + (f === null ? ' is-indeterminate' : '') }, [
        el('span', { class: 'progress-fill', style: f === null ? null : 'width:' + Math.round(f * 100) + '%' })
      ]));
      panel.appendChild(el('p', { class: 'progress-text', text: (inst.progress && inst.progress.text) || '' }));
    } else if (inst.error) {
      panel.appendChild(el('div', { class: 'play-error', role: 'alert' }, [
        el('strong', { text: t('play.error.title') }),
        el('p', { text: inst.error })
      ]));
    } else if (state.gameRunning) {
      panel.appendChild(el('p', { class: 'muted', text: t('play.sub.running') }));
    }
    hero.appendChild(panel);
    box.appendChild(hero);

    var news = el('section', { class: 'news' }, [el('h2', { text: t('news.title') })]);
    var grid = el('div', { class: 'news-grid' });
    var items = state.content.news || [];
    if (state.contentLoading && !items.length) {
      for (var i = 0; i < 3; i++) grid.appendChild(el('div', { class: 'news-tile is-placeholder' }));
    } else if (!items.length) {
      grid.appendChild(el('div', { class: 'empty' }, [
        el('img', { src: 'img/donut.png', alt: '', width: 72, height: 72 }),
        el('strong', { text: t('news.empty.title') }),
        el('p', { class: 'muted', text: t('news.empty.body') })
      ]));
    } else {
      items.forEach(function (n) { grid.appendChild(newsTile(n)); });
    }
    news.appendChild(grid);
    box.appendChild(news);
  }

  function newsTile(n) {
    var cover = el('div', { class: 'news-cover is-loading' });
    if (n.image) {
      contentImage(n.image).then(function (src) {
        cover.classList.remove('is-loading');
        cover.appendChild(el('img', { src: src, alt: '' }));
      }, function () { cover.classList.remove('is-loading'); });
    } else {
      cover.classList.remove('is-loading');
    }
    var body = [cover, el('strong', { class: 'news-title', text: n.title || '' }),
      n.description ? el('p', { class: 'news-desc', text: n.description }) : null];
    var name = n.description ? (n.title || '') + '. ' + n.description : (n.title || '');
    if (n.link) {
      return el('button', { type: 'button', class: 'news-tile is-link', 'aria-label': name, onclick: function () { openLink(n.link); } }, body);
    }
    return el('div', { class: 'news-tile', 'aria-label': name }, body);
  }

  function drawServers(box) {
    box.appendChild(pageHead(t('nav.servers')));
    var list = el('ul', { class: 'server-list' });
    ((state.boot && state.boot.servers) || []).forEach(function (s) {
      var st = state.pings.get(s.address);
      list.appendChild(el('li', { class: 'server-card' }, [
        el('strong', { class: 'server-name', text: s.name }),
        el('span', { class: 'muted', text: s.address }),
        st && st.motd ? el('span', { class: 'server-motd', text: st.motd }) : null
      ]));
    });
    box.appendChild(list);
  }

  function drawModule(box, id, module) {
    if (module && typeof module.mount === 'function') {
      module.mount(box, { api: api, t: t, toast: toast, openModal: openModal, confirmModal: confirmModal, state: state, go: go });
    } else {
      comingSoon(railLabel(id)).forEach(function (n) { box.appendChild(n); });
    }
  }

  function drawSettings(box) {
    box.appendChild(pageHead(t('nav.settings')));
    var s = settings();
    var lang = el('select', { id: 'settings-language', class: 'field' });
    i18n.languages.forEach(function (code) {
      var o = el('option', { value: code, text: t('settings.language.' + code) });
      if (code === i18n.lang) o.selected = true;
      lang.appendChild(o);
    });
    lang.addEventListener('change', function () {
      i18n.setLang(lang.value);
      saveSettings({ language: i18n.lang });
      redrawAll();
    });
    var seg = el('div', { class: 'segmented', role: 'radiogroup', 'aria-label': t('settings.appearance') });
    ['system', 'light', 'dark'].forEach(function (v) {
      var on = (s.appearance || 'system') === v;
      seg.appendChild(el('button', {
        type: 'button', role: 'radio', 'aria-checked': on ? 'true' : 'false', class: 'seg' + (on ? ' is-on' : ''),
        'data-appearance': v, text: t('settings.appearance.' + v),
        onclick: function () {
          applyAppearance(v);
          saveSettings({ appearance: v });
          redrawPage();
        }
      }));
    });
    box.appendChild(el('section', { class: 'card' }, [
      el('label', { class: 'row', for: 'settings-language' }, [el('span', { text: t('settings.language') }), lang]),
      el('div', { class: 'row' }, [el('span', { text: t('settings.appearance') }), seg])
    ]));
  }

  function drawAbout(box) {
    box.appendChild(pageHead(t('nav.about'), t('about.version', { version: state.boot ? state.boot.version : '' })));
    box.appendChild(el('div', { class: 'maker' }, [
      el('img', { class: 'maker-dark', src: MAKER_LOGOS[0], alt: 'Orbenna', height: 48 }),
      el('img', { class: 'maker-light', src: MAKER_LOGOS[1], alt: 'Orbenna', height: 48 })
    ]));
    box.appendChild(el('h2', { text: t('about.log') }));
    box.appendChild(el('pre', { class: 'log', text: state.logs }));
  }

  function drawPage(id) {
    var box = $('page');
    box.replaceChildren();
    if (id === 'play') drawPlay(box);
    else if (id === 'servers') drawServers(box);
    else if (id === 'hosting') drawModule(box, id, window.MarvoltHosting);
    else if (id === 'friends') drawModule(box, id, window.MarvoltFriends);
    else if (id === 'capes') drawModule(box, id, window.MarvoltCapes);
    else if (id === 'skin') comingSoon(t('nav.skin')).forEach(function (n) { box.appendChild(n); });
    else if (id === 'settings') drawSettings(box);
    else if (id === 'about') drawAbout(box);
  }

  var rosterDispose = null;
  var MODULES = { hosting: 'MarvoltHosting', friends: 'MarvoltFriends', capes: 'MarvoltCapes' };

  function go(id) {
    if (rosterDispose) {
      try { rosterDispose(); } catch (e) { /* a roster that fails to let go is gone anyway */ }
      rosterDispose = null;
    }
    var leaving = MODULES[state.page] && window[MODULES[state.page]];
    if (leaving && typeof leaving.unmount === 'function' && state.page !== id) leaving.unmount();
    if (PAGES.indexOf(id) < 0) id = 'play';
    stopPanorama();
    state.page = id;
    drawRail();
    var box = $('page');
    box.classList.toggle('is-home', id === 'play');
    box.classList.toggle('is-wide', id === 'skin');
    drawPage(id);
    var roster = $('friends-roster');
    var showRoster = id === 'play' || id === 'friends';
    roster.hidden = !showRoster;
    $('app').classList.toggle('has-roster', showRoster);
    roster.replaceChildren();
    var friends = window.MarvoltFriends;
    if (showRoster && friends && typeof friends.roster === 'function') {
      rosterDispose = friends.roster(roster, {
        api: api,
        t: t,
        select: function (friendId) {
          if (typeof friends.select === 'function') friends.select(friendId);
          go('friends');
        }
      });
    }
    box.scrollTop = 0;
  }

  function redrawPage() {
    if (!state.preparing) drawPage(state.page);
  }

  function redrawAll() {
    drawFrame();
    redrawPage();
  }

  // ---------------------------------------------------------------- content feed

  function applyContent(record, fromNetwork) {
    if (!record || typeof record !== 'object') return;
    var next = {
      news: Array.isArray(record.news) ? record.news : [],
      partners: Array.isArray(record.partners) ? record.partners : [],
      panorama: record.panorama || null,
      panoramas: Array.isArray(record.panoramas) ? record.panoramas : []
    };
    var changed = JSON.stringify(next) !== JSON.stringify(state.content);
    state.content = next;
    if (fromNetwork) state.contentLoading = false;
    if (changed || fromNetwork) {
      drawQuickPlay();
      if (state.page === 'play') redrawPage();
    }
  }

  function loadContent() {
    return api('content_cached').then(function (r) { applyContent(r, false); }, function () {})
      .then(function () { return api('content_refresh'); })
      .then(function (r) { applyContent(r, true); }, function () {
        state.contentLoading = false;
        drawQuickPlay();
        if (state.page === 'play') redrawPage();
      });
  }

  function feedImageAddresses() {
    var found = [];
    (function walk(v) {
      if (typeof v === 'string') {
        if (CONTENT_IMAGE.test(v)) found.push(v);
      } else if (Array.isArray(v)) {
        v.forEach(walk);
      } else if (v && typeof v === 'object') {
        Object.keys(v).forEach(function (k) { walk(v[k]); });
      }
    })(state.content);
    return found;
  }

  function pingServers() {
    var servers = ((state.boot && state.boot.servers) || []).slice();
    var next = 0;
    function worker() {
      if (next >= servers.length) return Promise.resolve();
      var s = servers[next++];
      return api('server_ping', { address: s.address }).then(function (st) {
        state.pings.set(s.address, st);
      }, function (e) {
        state.pings.set(s.address, { online: false, error: e });
      }).then(worker);
    }
    return settled([worker(), worker(), worker(), worker()]);
  }

  function preloadModules() {
    return settled(['MarvoltFriends', 'MarvoltCapes', 'MarvoltHosting'].map(function (name) {
      var m = window[name];
      return m && typeof m.preload === 'function' ? Promise.resolve().then(function () { return m.preload(api); }) : null;
    }));
  }

  function warm() {
    return settled([
      loadContent(),
      preloadModules(),
      fetchTileSkin(),
      api('logs_tail', { lines: 200 }).then(function (text) { state.logs = typeof text === 'string' ? text : ''; }),
      pingServers()
    ]).then(function () {
      var sources = BUILTIN_PANORAMAS.concat(MAKER_LOGOS, feedImageAddresses());
      return settled(sources.map(function (src) {
        return /^https:/i.test(src) ? contentImage(src).then(loadImage) : loadImage(src);
      }));
    });
  }

  // ---------------------------------------------------------------- events

  function onInstallFinished(payload) {
    payload = payload || {};
    state.install.running = false;
    drawInstallRing();
    var manual = state.manual;
    state.manual = null;
    return api('install_state').then(function (s) { state.install = installView(s); }, function () {})
      .then(refreshBoot)
      .catch(function () {})
      .then(function () {
        var version = payload.installed && payload.installed.version ? payload.installed.version : '';
        if (payload.ok) {
          if (payload.kind === 'installed') toast('success', t('install.done.installed', { version: version }));
          else if (payload.kind === 'repaired') toast('success', t('install.done.repaired', { version: version }));
          else if (manual && payload.kind === 'available') toast('warning', t('toast.update.available', { version: state.install.update_available }));
          else if (manual && payload.kind === 'current') toast('success', t('toast.update.current'));
          else if (manual && payload.kind === 'offline') toast('warning', t('install.done.offline', { version: version || installedVersion() }));
        } else if (payload.error) {
          toast('error', payload.error);
        }
        drawInstallRing();
        if (state.page === 'play' || state.page === 'settings' || state.page === 'about') redrawPage();
      });
  }

  function refreshBoot() {
    return api('bootstrap').then(function (boot) {
      var lang = state.boot && state.boot.settings && state.boot.settings.language;
      state.boot = boot;
      if (lang && boot && boot.settings) boot.settings.language = lang;
      state.install = installView(boot.install);
      drawAccountTile();
      drawQuickPlay();
    });
  }

  function wireEvents() {
    bridge.listen('install://progress', function (p) {
      state.install.running = true;
      state.install.progress = p;
      state.install.error = null;
      drawInstallRing();
      if (state.page === 'play') redrawPage();
    });
    bridge.listen('install://finished', onInstallFinished);
    bridge.listen('game://state', function (p) {
      state.gameRunning = !!(p && p.running);
      if (state.page === 'play') redrawPage();
    });
    bridge.listen('login://state', function (p) {
      state.login = p;
      if (state.modal && state.modal.isAccount) drawAccountDialog(state.modal);
      if (p && p.state === 'success') {
        toast('success', t('account.success', { name: p.name }));
        if (state.modal && state.modal.isAccount) state.modal.close();
      }
    });
    bridge.listen('account://changed', function () {
      state.skins.clear();
      refreshBoot().catch(function (e) { toast('error', e); }).then(function () {
        if (state.modal && state.modal.isAccount) drawAccountDialog(state.modal);
        redrawPage();
      });
    });
    bridge.listen('launcher://update', function (p) {
      state.update = p;
      drawFrame();
      if (state.page === 'settings') redrawPage();
    });
  }

  var windowWired = false;
  function wireWindow() {
    if (windowWired) return;
    windowWired = true;
    $('tb-chat').addEventListener('click', function () { openLink(COMMUNITY_URL); });
    $('tb-min').addEventListener('click', function () { api('window_minimize').catch(function () {}); });
    $('tb-close').addEventListener('click', function () { api('window_close').catch(function () {}); });
    $('tb-max').addEventListener('click', toggleMaximize);
    // These two buttons sit inside the top bar's drag region; their double clicks are theirs alone.
    ['tb-chat', 'tb-max'].forEach(function (id) {
      $(id).addEventListener('dblclick', function (e) { e.stopPropagation(); });
    });
    document.addEventListener('dblclick', function (e) {
      if (e.target instanceof Element && e.target.hasAttribute('data-drag-region')) toggleMaximize();
    });

    var settle = null;
    window.addEventListener('resize', function () {
      clearTimeout(settle);
      settle = setTimeout(function () {
        api('window_is_maximized').then(setMaximized, function () {});
      }, RESIZE_SETTLE_MS);
    });

    document.addEventListener('click', function (e) {
      var a = e.target instanceof Element ? e.target.closest('a[href]') : null;
      if (!a) return;
      e.preventDefault();
      openLink(a.href);
    });
    document.addEventListener('contextmenu', function (e) {
      if (!(e.target instanceof Element && e.target.closest('input, textarea, pre'))) e.preventDefault();
    });
  }

  function toggleMaximize() {
    api('window_toggle_maximize').then(setMaximized, function (e) { toast('error', e); });
  }

  window.addEventListener('unhandledrejection', function (e) {
    toast('error', errorText(e.reason));
  });

  // ---------------------------------------------------------------- start

  function decodeDocumentImages() {
    return settled(Array.from(document.images).map(function (img) {
      return img.decode ? img.decode() : null;
    }));
  }

  function bootFailed(e) {
    $('page').appendChild(el('pre', { class: 'boot-error', text: 'Marvolt failed to start: ' + errorText(e) }));
    // The window has no frame of its own: without these buttons a failed start could not even be closed.
    try {
      drawTitlebar();
      wireWindow();
    } catch (ignored) { /* the failure text above is what matters now */ }
  }

  function start() {
    var ok = false;
    return api('bootstrap').then(function (boot) {
      if (!boot || typeof boot !== 'object' || !boot.settings) throw 'The start-up record is incomplete.';
      state.boot = boot;
      state.install = installView(boot.install);
      state.login = boot.login || null;
      state.update = boot.launcher_update || null;
      state.gameRunning = !!boot.game_running;

      if (boot.first_run && /^pl/i.test(navigator.language || '') && boot.settings.language !== 'pl') {
        boot.settings.language = 'pl';
        api('settings_save', { settings: boot.settings }).catch(function () {});
      }
      i18n.setLang(boot.settings.language);
      applyAppearance(boot.settings.appearance);

      buildRail();
      wireWindow();
      wireEvents();

      // The warm work goes on after the limit; its late answers are applied as they come.
      return Promise.race([warm(), later(WARM_LIMIT_MS)]);
    }).then(function () {
      state.contentLoading = false;
      return document.fonts ? document.fonts.ready : null;
    }).then(function () {
      drawFrame();
      state.preparing = true;
      return PAGES.reduce(function (chain, id) {
        return chain.then(function () {
          drawPage(id);
          return yieldOnce();
        });
      }, Promise.resolve());
    }).then(function () {
      state.preparing = false;
      go('play');
      return yieldOnce();
    }).then(yieldOnce).then(decodeDocumentImages).then(function () {
      void document.body.offsetHeight;
      ok = true;
    }).catch(function (e) {
      state.preparing = false;
      bootFailed(e);
    }).then(function () {
      document.body.removeAttribute('data-booting');
      return api('ui_ready').catch(function () {});
    }).then(function () {
      if (!ok) return;
      setInterval(function () {
        api('content_refresh').then(function (r) { applyContent(r, true); }, function () {});
      }, CONTENT_REFRESH_MS);
    });
  }

  // ---------------------------------------------------------------- hooks for the screenshot mode

  window.__mv = {
    go: function (id) { go(id); },
    setLang: function (code) {
      i18n.setLang(code);
      if (state.boot) state.boot.settings.language = i18n.lang;
      redrawAll();
    },
    account: function () { openAccount(); },
    appearance: function (value) {
      applyAppearance(value);
      if (state.page === 'settings') redrawPage();
    },
    fakeError: function (text) {
      state.install.running = false;
      state.install.error = String(text);
      drawInstallRing();
      if (state.page === 'play') redrawPage();
    },
    stage: function (value) {
      state.stage = value;
      if (state.page === 'skin') redrawPage();
    },
    select: function (index) {
      state.selected = Number(index) || 0;
      if (state.page === 'skin') redrawPage();
    }
  };

  // Shared operations for the page modules and the tests.
  window.MarvoltShell = Object.freeze({
    api: api,
    toast: toast,
    openModal: openModal,
    confirmModal: confirmModal,
    copyText: copyText,
    loadImage: loadImage,
    contentImage: contentImage,
    go: go,
    state: state
  });

  start();
})();
