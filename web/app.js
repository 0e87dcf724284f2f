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
  var SAVE_DELAY_MS = 350;
  var SKIN_RETRY_MS = 20000;
  var PANORAMA_MS = 8000;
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
    saveStatus: null,
    skinlib: { cards: [], sel: null, stage: 'default', loading: false, ready: false, draft: '' }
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

  var TRASH_ICON = ['M5 7h14', 'M10 11v6M14 11v6', 'M6.5 7l1 12.5h9l1-12.5', 'M9.5 7V4.5h5V7'];
  var EDIT_ICON = ['M4.5 19.5l1-4.5L15.5 5l3.5 3.5-10 10z', 'M13 7.5l3.5 3.5'];
  var STAR_ICON = ['M12 3.8l2.5 5.3 5.8.7-4.3 4 1.1 5.7L12 16.7l-5.1 2.8 1.1-5.7-4.3-4 5.8-.7z'];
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

  // ---------------------------------------------------------------- appearance and settings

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

  // Every change restarts the wait, so a burst of changes ends in one save of the final record. A
  // failed save keeps the edited values: they go out again with the next change.
  var saveTimer = null;
  function scheduleSave() {
    clearTimeout(saveTimer);
    state.saveStatus = { kind: 'saving' };
    drawSaveIndicator();
    saveTimer = setTimeout(function () {
      saveTimer = null;
      if (!state.boot) return;
      api('settings_save', { settings: state.boot.settings }).then(function () {
        state.saveStatus = { kind: 'saved' };
        drawSaveIndicator();
      }, function (e) {
        state.saveStatus = { kind: 'error', text: e };
        drawSaveIndicator();
        toast('error', t('settings.error', { message: e }));
      });
    }, SAVE_DELAY_MS);
  }

  function drawSaveIndicator() {
    var node = $('settings-indicator');
    if (!node) return;
    var s = state.saveStatus;
    node.classList.toggle('is-error', !!s && s.kind === 'error');
    if (!s) node.textContent = '';
    else if (s.kind === 'saving') node.textContent = t('settings.saving');
    else if (s.kind === 'saved') node.textContent = '✓ ' + t('settings.saved');
    else node.textContent = s.text;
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

  function gamePresent() {
    return !!(state.boot && state.boot.game && state.boot.game.present);
  }

  function installedRecord() {
    return state.install.installed || (state.boot && state.boot.install && state.boot.install.installed) || null;
  }

  function installedVersion() {
    var i = installedRecord();
    return i ? i.version : '';
  }

  function fraction() {
    var p = state.install.progress;
    return p && typeof p.fraction === 'number' && isFinite(p.fraction) ? p.fraction : null;
  }

  function percent(f) {
    return Math.round(f * 100);
  }

  var PHASES = { checking: 'install.checking', downloading: 'install.downloading', installing: 'install.installing', assets: 'install.assets' };
  function phaseLabel(progress) {
    var key = progress && PHASES[progress.phase];
    return t(key || 'play.button.working');
  }

  // The line of the installed game (settings page).
  function installedText() {
    var inst = state.install;
    if (inst.running) {
      var f = fraction();
      return phaseLabel(inst.progress) + (f !== null ? ' · ' + percent(f) + '%' : '');
    }
    if (inst.error) return inst.error;
    if (inst.update_available) return t('play.status.update', { version: inst.update_available });
    var i = installedRecord();
    if (i) return t('play.status.installed', { version: i.version, build: i.build });
    return t('settings.notinstalled');
  }

  // ---------------------------------------------------------------- skins of profiles

  function skinKey(p) {
    if (!p) return '';
    if (p.online && state.boot && state.boot.account) return state.boot.account.uuid;
    return String(p.username || '').toLowerCase();
  }

  var skinCalls = new Map();
  // The skin of a profile as { img, slim, real }. A failure is retried only after 20 seconds, so a
  // player without a skin does not cost a lookup on every redraw.
  function profileSkin(p) {
    var fallback = function () {
      return loadImage(DEFAULT_SKIN).then(function (img) { return { img: img, slim: false, real: false }; });
    };
    if (!p) return fallback();
    var key = skinKey(p);
    var memo = state.skins.get(key);
    var fetched;
    if (memo && (memo.ok || Date.now() - memo.at < SKIN_RETRY_MS)) {
      fetched = Promise.resolve(memo);
    } else if (skinCalls.has(key)) {
      fetched = skinCalls.get(key);
    } else {
      var uuid = p.online && state.boot && state.boot.account ? state.boot.account.uuid : null;
      fetched = api('skin_get', { name: p.username, uuid: uuid }).then(function (skin) {
        return { ok: true, skin: skin, at: Date.now() };
      }, function (e) {
        return { ok: false, error: e, at: Date.now() };
      }).then(function (entry) {
        skinCalls.delete(key);
        state.skins.set(key, entry);
        return entry;
      });
      skinCalls.set(key, fetched);
    }
    return fetched.then(function (entry) {
      if (!entry.ok || !entry.skin || typeof entry.skin.data_url !== 'string') return fallback();
      return loadImage(entry.skin.data_url).then(function (img) {
        return { img: img, slim: !!entry.skin.slim, real: true };
      }, fallback);
    });
  }

  // Draws a skin pixel for pixel. kind: "full" (16×32), "bust" (16×18) or "face" (8×8).
  function paintSkin(canvas, img, slim, kind, scale) {
    var w = kind === 'face' ? 8 : 16;
    var h = kind === 'face' ? 8 : kind === 'bust' ? 18 : 32;
    scale = Math.max(1, Math.floor(scale || 1));
    canvas.width = w * scale;
    canvas.height = h * scale;
    var ctx = canvas.getContext('2d');
    ctx.imageSmoothingEnabled = false;
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    ctx.clearRect(0, 0, w, h);
    var modern = img.naturalHeight >= 64 || img.height >= 64;
    var arm = slim ? 3 : 4;
    var rows = kind === 'bust' ? 10 : 12;

    function piece(sx, sy, sw, sh, tx, ty, mirror) {
      if (!mirror) {
        ctx.drawImage(img, sx, sy, sw, sh, tx, ty, sw, sh);
        return;
      }
      ctx.save();
      ctx.translate(tx + sw, ty);
      ctx.scale(-1, 1);
      ctx.drawImage(img, sx, sy, sw, sh, 0, 0, sw, sh);
      ctx.restore();
    }

    if (kind === 'face') {
      piece(8, 8, 8, 8, 0, 0);
      piece(40, 8, 8, 8, 0, 0);
      return;
    }
    var full = kind === 'full';
    // Base layer first, then every overlay, so that no overlay hides under a neighbouring base piece.
    piece(8, 8, 8, 8, 4, 0);
    piece(20, 20, 8, rows, 4, 8);
    piece(44, 20, arm, rows, 4 - arm, 8);
    if (modern) piece(36, 52, arm, rows, 12, 8);
    else piece(44, 20, arm, rows, 12, 8, true);
    if (full) {
      piece(4, 20, 4, 12, 4, 20);
      if (modern) piece(20, 52, 4, 12, 8, 20);
      else piece(4, 20, 4, 12, 8, 20, true);
    }
    piece(40, 8, 8, 8, 4, 0);
    if (modern) {
      piece(20, 36, 8, rows, 4, 8);
      piece(44, 36, arm, rows, 4 - arm, 8);
      piece(52, 52, arm, rows, 12, 8);
      if (full) {
        piece(4, 36, 4, 12, 4, 20);
        piece(4, 52, 4, 12, 8, 20);
      }
    }
  }

  // A face canvas shows the default face at once and the real one when it arrives; the default never
  // paints over a real face.
  function faceCanvas(p, scale) {
    var canvas = el('canvas', { class: 'face', width: 8, height: 8, 'aria-hidden': 'true' });
    loadImage(DEFAULT_SKIN).then(function (img) {
      if (!canvas.dataset.real) paintSkin(canvas, img, false, 'face', scale);
    }, function () {});
    if (p) {
      profileSkin(p).then(function (s) {
        if (!s.real) return;
        canvas.dataset.real = '1';
        paintSkin(canvas, s.img, s.slim, 'face', scale);
      }, function () {});
    }
    return canvas;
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
      if (!b) return;
      var text = railLabel(id);
      b.title = text;
      b.setAttribute('aria-label', text);
      var current = id === state.page;
      b.classList.toggle('is-current', current);
      if (current) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
    });
    if (railButtons.settings) railButtons.settings.classList.toggle('has-dot', !!(state.update && state.update.state === 'available'));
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

  // ---------------------------------------------------------------- Quick Play

  function letterTile(name) {
    var trimmed = String(name || '').trim();
    var letter = trimmed ? trimmed.charAt(0).toUpperCase() : '?';
    var sum = 0;
    for (var i = 0; i < trimmed.length; i++) sum += trimmed.charCodeAt(i);
    return el('span', { class: 'qp-letter qp-' + ['pink', 'yellow', 'cyan'][sum % 3], text: letter });
  }

  var qpTip = null;
  function hideTip() {
    if (qpTip) qpTip.remove();
    qpTip = null;
  }

  function showTip(tile, text) {
    hideTip();
    qpTip = el('div', { class: 'qp-tip', role: 'tooltip', text: text });
    document.body.appendChild(qpTip);
    var r = tile.getBoundingClientRect();
    var w = qpTip.offsetWidth;
    var h = qpTip.offsetHeight;
    var left = r.left + r.width / 2 - w / 2;
    left = Math.max(8, Math.min(left, window.innerWidth - 8 - w));
    var top = Math.min(r.bottom + 8, window.innerHeight - 8 - h);
    qpTip.style.left = left + 'px';
    qpTip.style.top = top + 'px';
  }

  var qpWired = false;
  function drawQuickPlay() {
    var box = $('quickplay');
    hideTip();
    box.replaceChildren(el('span', { class: 'qp-title', text: t('quickplay.title') }));
    var strip = el('div', { class: 'qp-strip' });
    box.appendChild(strip);
    if (!qpWired) {
      qpWired = true;
      // A plain wheel turns into sideways scrolling: the strip has no vertical room.
      box.addEventListener('wheel', function (e) {
        var s = box.querySelector('.qp-strip');
        if (!s || !e.deltaY || Math.abs(e.deltaY) < Math.abs(e.deltaX)) return;
        e.preventDefault();
        s.scrollLeft += e.deltaY;
        hideTip();
      }, { passive: false });
    }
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
      var add = el('button', {
        type: 'button', class: 'qp-tile qp-add', 'aria-label': t('quickplay.add'),
        onclick: function () {
          go('servers');
          openServerDialog(null);
        }
      }, [icon(['M12 6v12M6 12h12'])]);
      tipFor(add, t('quickplay.add'));
      strip.appendChild(add);
    }
  }

  function tipFor(tile, text) {
    tile.addEventListener('mouseenter', function () { showTip(tile, text); });
    tile.addEventListener('focus', function () { showTip(tile, text); });
    tile.addEventListener('mouseleave', hideTip);
    tile.addEventListener('blur', hideTip);
  }

  function quickTile(name, address, logo) {
    var tile = el('button', { type: 'button', class: 'qp-tile', 'aria-label': name || '?' });
    if (logo) {
      tile.classList.add('is-loading');
      contentImage(logo).then(function (src) {
        return loadImage(src).then(function () {
          tile.classList.remove('is-loading');
          tile.replaceChildren(el('img', { src: src, alt: '' }));
        });
      }).catch(function () {
        tile.classList.remove('is-loading');
        tile.replaceChildren(letterTile(name));
      });
    } else {
      tile.appendChild(letterTile(name));
    }
    tipFor(tile, name || '?');
    tile.addEventListener('click', function () { playServer(name, address); });
    return tile;
  }

  function playServer(name, address) {
    if (accountMissing()) return openAccount();
    if (!gamePresent()) {
      go('play');
      return toast('warning', t('play.status.notinstalled'));
    }
    if (state.gameRunning) return toast('warning', t('play.sub.running'));
    var p = chosenProfile();
    api('launch', { req: { mode: 'server', profile: p ? p.name : null, address: address, server_name: name } })
      .then(function () { toast('success', t('toast.launched')); }, function (e) { toast('error', e); });
  }

  // ---------------------------------------------------------------- account tile and install ring

  var tileDrawn = 0;
  function drawAccountTile() {
    var tile = $('account-tile');
    var p = chosenProfile();
    var missing = accountMissing();
    var bust = el('canvas', { class: 'tile-bust', width: 32, height: 36, 'aria-hidden': 'true' });
    var drawing = ++tileDrawn;
    loadImage(DEFAULT_SKIN).then(function (img) {
      if (!bust.dataset.real) paintSkin(bust, img, false, 'bust', 2);
    }, function () {});
    if (!missing) {
      profileSkin(p).then(function (s) {
        if (drawing !== tileDrawn || !s.real) return;
        bust.dataset.real = '1';
        paintSkin(bust, s.img, s.slim, 'bust', 2);
      }, function () {});
    }
    var lines = missing
      ? [el('span', { class: 'tile-over', text: t('account.tile.none') }), el('span', { class: 'tile-main', text: t('account.tile.choose') })]
      : [el('span', { class: 'tile-over', text: t('account.tile.playing') }), el('span', { class: 'tile-main', text: p.username })];
    var parts = [el('span', { class: 'tile-figure' }, [bust]), el('span', { class: 'tile-text' }, lines)];
    if (!missing) parts.push(icon(['M7 10l5 5 5-5']));
    tile.replaceChildren.apply(tile, parts);
    tile.classList.toggle('needs-attention', missing);
    label(tile, missing ? t('account.tile.choose') : t(p.online ? 'profiles.type.microsoft' : 'profiles.type.offline'));
    tile.onclick = function () { openAccount(); };
  }

  function drawInstallRing() {
    var ring = $('rail-install');
    var inst = state.install;
    var f = fraction();
    ring.classList.toggle('is-running', inst.running);
    ring.classList.toggle('is-indeterminate', inst.running && f === null);
    ring.classList.toggle('is-error', !inst.running && !!inst.error);
    ring.style.setProperty('--mv-ring', inst.running ? (f !== null ? String(percent(Math.max(0, Math.min(1, f)))) : '25') : '100');
    var text;
    if (inst.running) {
      text = inst.progress ? phaseLabel(inst.progress) : t('install.checking');
      if (f !== null) text += ' · ' + percent(Math.max(0, Math.min(1, f))) + '%';
      if (inst.progress && inst.progress.text) text += '\n' + inst.progress.text;
    } else {
      text = 'Marvolt';
    }
    ring.title = text;
    ring.setAttribute('role', inst.running ? 'progressbar' : 'img');
    ring.setAttribute('aria-label', text);
    if (inst.running && f !== null) ring.setAttribute('aria-valuenow', String(percent(Math.max(0, Math.min(1, f)))));
    else ring.removeAttribute('aria-valuenow');
  }

  // Starts a game job; a job started from the settings page is "manual": only it reports a current,
  // available or offline outcome.
  function startJob(mode, manual) {
    if (manual) state.manual = mode;
    state.install.running = true;
    state.install.error = null;
    state.install.progress = { phase: 'checking', text: t('install.checking'), fraction: null };
    drawInstallRing();
    if (state.page === 'settings') redrawPage(); else redrawPlayArea();
    return api('install_start', { mode: mode }).catch(function (e) {
      state.install.running = false;
      state.install.error = e;
      drawInstallRing();
      if (state.page === 'settings') redrawPage(); else redrawPlayArea();
    });
  }

  // ---------------------------------------------------------------- account dialog

  function openAccount() {
    var h = openModal(t('account.pick.title'), null, []);
    h.isAccount = true;
    drawAccountDialog(h);
    var first = h.dialog.querySelector('input, select, button');
    if (first) first.focus();
    return h;
  }

  function spinnerLine(text) {
    return el('p', { class: 'spin-line' }, [el('span', { class: 'spinner', 'aria-hidden': 'true' }), el('span', { text: text })]);
  }

  function setActions(h, actions) {
    var footer = h.dialog.querySelector('.modal-actions');
    footer.replaceChildren();
    actions.concat([{ label: t('common.close') }]).forEach(function (a) {
      footer.appendChild(el('button', {
        type: 'button',
        class: 'btn' + (a.kind ? ' btn-' + a.kind : ''),
        text: a.label,
        onclick: function () { if (a.onClick) a.onClick(h); else h.close(); }
      }));
    });
  }

  var SIGNING_IN = { starting: true, waiting: true, completing: true, error: true };

  function drawAccountDialog(h) {
    h = h || state.modal;
    if (!h || !h.isAccount) return;
    var login = state.login || {};
    var title = h.dialog.querySelector('.modal-title');
    var cancel = { label: t('account.cancel'), onClick: function () { api('login_cancel').catch(function (e) { toast('error', e); }); } };
    if (SIGNING_IN[login.state]) {
      title.textContent = t('account.ms');
      var parts;
      var actions = [cancel];
      if (login.state === 'starting') {
        parts = [spinnerLine(t('account.starting'))];
      } else if (login.state === 'waiting') {
        parts = [
          el('p', { class: 'login-step', text: t('account.step1') }),
          el('button', { type: 'button', class: 'btn login-uri', text: login.uri || '', onclick: function () { openLink(login.uri); } }),
          el('p', { class: 'login-step', text: t('account.step2') }),
          el('div', { class: 'login-code-row' }, [
            el('code', { class: 'login-code', text: login.code || '' }),
            el('button', {
              type: 'button', class: 'btn', text: t('account.copy'),
              onclick: function () {
                copyText(login.code || '').then(function () { toast('success', t('account.copied')); }, function (e) { toast('error', errorText(e)); });
              }
            })
          ]),
          spinnerLine(t('account.waiting')),
          el('p', { class: 'muted', text: t('account.keep') })
        ];
      } else if (login.state === 'completing') {
        parts = [spinnerLine(login.message || ''), el('p', { class: 'muted', text: t('account.completing') })];
      } else {
        parts = [el('p', { class: 'danger', role: 'alert', text: t('account.error') }), el('p', { class: 'login-message', text: login.message || '' })];
        actions = [
          { label: t('account.retry'), kind: 'primary', onClick: function () { api('login_start').catch(function (e) { toast('error', e); }); } },
          { label: t('account.back'), onClick: function () { api('login_cancel').catch(function (e) { toast('error', e); }); } }
        ];
      }
      h.set(parts);
      setActions(h, actions);
      return;
    }
    title.textContent = t('account.pick.title');
    h.set([accountMicrosoftSection(h), accountOfflineSection(h)]);
    setActions(h, []);
  }

  function accountMicrosoftSection(h) {
    var boot = state.boot || {};
    var account = boot.account;
    var section = el('section', { class: 'acct-section' }, [el('h3', { text: t('account.ms') })]);
    if (account) {
      var chosen = chosenProfile();
      var active = !!(chosen && chosen.online && chosen.username === account.name);
      var row = el('div', { class: 'acct-row' }, [
        faceCanvas({ online: true, username: account.name }, 4),
        el('div', { class: 'acct-who' }, [el('strong', { text: account.name }), el('span', { class: 'muted', text: 'Minecraft: Java Edition' })]),
        active
          ? el('span', { class: 'chip', text: t('profiles.active') })
          : el('button', { type: 'button', class: 'btn btn-primary', text: t('account.use.this'), onclick: function () { useMicrosoft(h); } }),
        el('button', { type: 'button', class: 'btn', text: t('account.signout'), onclick: function () { signOut(h); } })
      ]);
      section.appendChild(row);
    } else {
      section.appendChild(el('p', { class: 'muted', text: t('account.ms.desc') }));
      section.appendChild(el('button', {
        type: 'button', class: 'btn btn-primary', text: t('account.ms.login'),
        onclick: function () { api('login_start').catch(function (e) { toast('error', e); }); }
      }));
    }
    return section;
  }

  function accountOfflineSection(h) {
    var boot = state.boot || {};
    var field = el('input', { class: 'field', type: 'text', maxlength: 16, placeholder: 'Steve', 'aria-label': t('account.offline.name'), autocomplete: 'off', spellcheck: 'false' });
    var error = el('p', { class: 'field-error', role: 'alert' });
    function submit() { useOffline(field.value, field, error, h); }
    field.addEventListener('input', function () {
      field.classList.remove('is-invalid');
      error.textContent = '';
    });
    field.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); submit(); } });
    var section = el('section', { class: 'acct-section' }, [
      el('h3', { text: t('account.offline') }),
      el('p', { class: 'muted', text: t('account.offline.desc') }),
      el('label', { class: 'field-label', text: t('account.offline.name') }),
      el('div', { class: 'field-row' }, [field, el('button', { type: 'button', class: 'btn', text: t('account.offline.go'), onclick: submit })]),
      error
    ]);
    var seen = new Set();
    var list = el('ul', { class: 'profile-list' });
    (boot.profiles || []).forEach(function (p) {
      if (p.online) return;
      var key = String(p.username || '').toLowerCase();
      if (seen.has(key)) return;
      seen.add(key);
      var active = p.name === boot.last;
      list.appendChild(el('li', { class: 'acct-row' + (active ? ' is-active' : '') }, [
        faceCanvas(p, 4),
        el('div', { class: 'acct-who' }, [el('strong', { text: p.username })]),
        active
          ? el('span', { class: 'chip', text: t('profiles.active') })
          : el('button', { type: 'button', class: 'btn', text: t('profiles.use'), onclick: function () { chooseThen(p, h); } }),
        el('button', {
          type: 'button', class: 'btn btn-icon', 'aria-label': t('profiles.delete'), title: t('profiles.delete'),
          onclick: function () { deleteOffline(p, h); }
        }, [icon(TRASH_ICON)])
      ]));
    });
    if (list.childNodes.length) section.appendChild(list);
    return section;
  }

  var OFFLINE_NAME = /^[A-Za-z0-9_]{3,16}$/;

  function findProfile(list, test) {
    for (var i = 0; i < list.length; i++) if (test(list[i])) return list[i];
    return null;
  }

  function useOffline(raw, field, error, h) {
    var name = String(raw || '').trim();
    if (!OFFLINE_NAME.test(name)) {
      error.textContent = t('account.offline.invalid');
      field.classList.add('is-invalid');
      return Promise.resolve();
    }
    var profiles = state.boot.profiles || [];
    var existing = findProfile(profiles, function (p) { return !p.online && String(p.username).toLowerCase() === name.toLowerCase(); });
    var found = existing ? Promise.resolve(existing) : api('profile_upsert', {
      profile: { name: name, server: '', username: name, online: false }, previous: null
    }).then(function (list) {
      state.boot.profiles = Array.isArray(list) ? list : profiles;
      return findProfile(state.boot.profiles, function (p) { return p.name === name; }) || { name: name, server: '', username: name, online: false };
    });
    return found.then(choose).then(function () { afterChoice(h); }, function (e) {
      error.textContent = e;
      field.classList.add('is-invalid');
    });
  }

  function useMicrosoft(h) {
    var account = state.boot.account;
    if (!account) return Promise.resolve();
    var profiles = state.boot.profiles || [];
    var existing = findProfile(profiles, function (p) { return p.online && p.username === account.name; });
    var name = 'Premium - ' + account.name;
    var found = existing ? Promise.resolve(existing) : api('profile_upsert', {
      profile: { name: name, server: '', username: account.name, online: true }, previous: null
    }).then(function (list) {
      state.boot.profiles = Array.isArray(list) ? list : profiles;
      return findProfile(state.boot.profiles, function (p) { return p.name === name; }) || { name: name, server: '', username: account.name, online: true };
    });
    return found.then(choose).then(function () { afterChoice(h); }, function (e) { toast('error', e); });
  }

  function choose(p) {
    return api('profile_activate', { name: p.name }).then(function () { state.boot.last = p.name; });
  }

  function chooseThen(p, h) {
    return choose(p).then(function () { afterChoice(h); }, function (e) { toast('error', e); });
  }

  function afterProfileChange() {
    drawAccountTile();
    drawQuickPlay();
    if (state.page === 'play') redrawPlayArea();
    else if (state.page === 'skin') redrawPage();
  }

  function afterChoice(h) {
    afterProfileChange();
    if (h) h.close();
  }

  function deleteOffline(p, h) {
    return api('profile_delete', { name: p.name }).then(function (list) {
      if (Array.isArray(list)) state.boot.profiles = list;
      return api('bootstrap').then(function (boot) { state.boot.last = boot ? boot.last : null; }, function () {});
    }).then(function () {
      afterProfileChange();
      drawAccountDialog(h);
    }, function (e) { toast('error', e); });
  }

  function signOut(h) {
    // The hosting and friends links hang on the Minecraft account: they go before it does.
    try { if (window.MarvoltHosting) window.MarvoltHosting.disconnect(); } catch (e) { /* already gone */ }
    try { if (window.MarvoltFriends) window.MarvoltFriends.disconnect(); } catch (e) { /* already gone */ }
    try { if (window.MarvoltCapes) window.MarvoltCapes.unmount(); } catch (e) { /* already gone */ }
    return api('logout').then(function () { toast('success', t('account.signedout.toast')); }, function (e) { toast('error', e); })
      .then(function () { return refreshBoot().catch(function (e) { toast('error', e); }); })
      .then(function () {
        drawAccountDialog(h);
        redrawPage();
      });
  }

  // ---------------------------------------------------------------- play page

  var pano = { key: null, plan: null, order: [], pos: 0, current: null, front: 0, timer: null, switches: 0, layers: null };

  function stopPanorama() {
    if (pano.timer) clearInterval(pano.timer);
    pano.timer = null;
    pano.switches++;
  }

  function panoramaPlan() {
    var c = state.content;
    if (c.panorama && typeof c.panorama.url === 'string' && c.panorama.url) return { key: 'one:' + c.panorama.url, list: [c.panorama.url], remote: true };
    var list = (c.panoramas || []).filter(function (u) { return typeof u === 'string' && u; });
    if (list.length) return { key: 'list:' + list.join('|'), list: list, remote: true };
    return { key: 'builtin', list: BUILTIN_PANORAMAS.slice(), remote: false };
  }

  function shuffled(list, avoid) {
    var out = list.slice();
    for (var i = out.length - 1; i > 0; i--) {
      var j = Math.floor(Math.random() * (i + 1));
      var x = out[i]; out[i] = out[j]; out[j] = x;
    }
    if (out.length >= 2 && out[0] === avoid) { var y = out[0]; out[0] = out[1]; out[1] = y; }
    return out;
  }

  function reducedMotion() {
    return !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
  }

  function showPanorama(address, instant) {
    var n = ++pano.switches;
    var layers = pano.layers;
    var source = pano.plan.remote ? contentImage(address) : Promise.resolve(address);
    return source.then(function (src) {
      return loadImage(src).then(function () { return src; });
    }).then(function (src) {
      // A newer switch, or a new drawing of the page, has taken over meanwhile.
      if (n !== pano.switches || layers !== pano.layers) return;
      var back = layers[1 - pano.front];
      var front = layers[pano.front];
      back.style.backgroundImage = 'url("' + src.replace(/["\\]/g, '\\$&') + '")';
      var still = instant || reducedMotion();
      if (still) {
        back.style.transition = 'none';
        front.style.transition = 'none';
      }
      back.classList.add('is-front');
      front.classList.remove('is-front');
      if (still) {
        void back.offsetWidth;
        back.style.transition = '';
        front.style.transition = '';
      }
      pano.front = 1 - pano.front;
      pano.current = address;
    }).catch(function () { /* the previous image stays */ });
  }

  function startPanorama(layers) {
    stopPanorama();
    var plan = panoramaPlan();
    var samePlan = plan.key === pano.key;
    pano.layers = layers;
    pano.front = 0;
    pano.plan = plan;
    if (!samePlan || !pano.order.length) {
      pano.key = plan.key;
      pano.order = shuffled(plan.list, pano.current);
      pano.pos = 0;
    }
    // A new drawing of the page shows what was on screen without a fade; a new plan starts still too.
    var first = samePlan && pano.current ? pano.current : pano.order[pano.pos];
    showPanorama(first, true);
    if (plan.list.length >= 2) {
      pano.timer = setInterval(function () {
        if (document.visibilityState !== 'visible' || !document.hasFocus()) return;
        pano.pos++;
        if (pano.pos >= pano.order.length) {
          pano.order = shuffled(pano.plan.list, pano.current);
          pano.pos = 0;
        }
        showPanorama(pano.order[pano.pos], false);
      }, PANORAMA_MS);
    }
  }

  function drawPlay(box) {
    var layers = [el('div', { class: 'pano-layer' }), el('div', { class: 'pano-layer' })];
    var hero = el('section', { class: 'hero' }, [
      el('div', { class: 'hero-pano', 'aria-hidden': 'true' }, layers),
      el('div', { class: 'play-area', id: 'play-area' })
    ]);
    box.appendChild(hero);
    drawPlayArea(hero.querySelector('.play-area'));
    startPanorama(layers);
    var news = el('section', { class: 'news', id: 'news' });
    box.appendChild(news);
    drawNews(news);
  }

  function redrawPlayArea() {
    if (state.preparing || state.page !== 'play') return;
    var area = $('play-area');
    if (area) drawPlayArea(area);
    else redrawPage();
  }

  function drawPlayArea(area) {
    area.replaceChildren();
    var inst = state.install;
    if (inst.running) {
      area.appendChild(progressPanel());
      return;
    }
    var missing = accountMissing();
    var text, sub, onClick, disabled = false, tick = false;
    if (state.gameRunning) {
      text = t('play.button.running');
      sub = t('play.sub.running');
      disabled = true;
    } else if (!gamePresent()) {
      text = t(inst.error ? 'play.button.retry' : 'play.button.install');
      sub = t('play.sub.install');
      onClick = function () { startJob('install', false); };
    } else {
      var mc = state.boot && state.boot.game ? state.boot.game.minecraft : '';
      text = t('play.launch', { version: mc });
      if (missing) sub = t('play.sub.account');
      else if (inst.update_available) sub = t('play.status.update', { version: inst.update_available });
      else sub = t('play.sub.ready');
      tick = !missing;
      onClick = function () {
        if (accountMissing()) return openAccount();
        var p = chosenProfile();
        button.disabled = true;
        api('launch', { req: { mode: 'menu', profile: p ? p.name : null, address: null, server_name: null } })
          .then(function () { toast('success', t('toast.launched')); }, function (e) {
            toast('error', e);
            button.disabled = false;
          });
      };
    }
    var button = el('button', { type: 'button', class: 'btn btn-primary btn-launch' }, [
      el('span', { class: 'launch-label', text: text }),
      el('span', { class: 'launch-sub' }, [tick ? el('span', { class: 'tick', 'aria-hidden': 'true', text: '✓ ' }) : null, sub])
    ]);
    button.disabled = disabled;
    if (onClick) button.addEventListener('click', onClick);
    area.appendChild(button);
    if (inst.error) {
      area.appendChild(el('div', { class: 'play-error', role: 'alert' }, [
        el('strong', { text: t('play.error.title') }),
        el('p', { class: 'selectable', text: inst.error })
      ]));
    }
  }

  function progressPanel() {
    var inst = state.install;
    var f = fraction();
    var title = phaseLabel(inst.progress) + (f !== null ? ' · ' + percent(f) : '');
    var value = f === null ? null : Math.max(0, Math.min(1, f));
    var ring = el('div', { class: 'play-ring' + (value === null ? ' is-indeterminate' : ''), 'aria-hidden': 'true' });
    ring.style.setProperty('--mv-ring', value === null ? '25' : String(percent(value)));
    var bar = el('div', { class: 'progress' + (value === null ? ' is-indeterminate' : ''), role: 'progressbar', 'aria-label': title },
      [el('span', { class: 'progress-fill', style: value === null ? null : 'width:' + percent(value) + '%' })]);
    if (value !== null) bar.setAttribute('aria-valuenow', String(percent(value)));
    return el('div', { class: 'progress-panel' }, [
      ring,
      el('div', { class: 'progress-body' }, [
        el('strong', { class: 'progress-title', text: title }),
        el('p', { class: 'progress-text', text: (inst.progress && inst.progress.text) || '' }),
        bar
      ])
    ]);
  }

  function redrawNews() {
    var news = $('news');
    if (news && !state.preparing && state.page === 'play') drawNews(news);
  }

  function communityButton() {
    return el('button', { type: 'button', class: 'btn btn-small', text: t('news.discord'), onclick: function () { openLink(COMMUNITY_URL); } });
  }

  function drawNews(news) {
    var items = (state.content.news || []).filter(function (n) { return n && typeof n === 'object'; });
    news.replaceChildren(el('div', { class: 'news-head' }, [el('h2', { text: t('news.title') }), items.length ? communityButton() : null]));
    var grid = el('div', { class: 'news-grid' });
    if (state.contentLoading && !items.length) {
      for (var i = 0; i < 3; i++) grid.appendChild(el('div', { class: 'news-tile is-placeholder', 'aria-hidden': 'true' }));
    } else if (!items.length) {
      grid = el('div', { class: 'empty' }, [
        el('img', { src: 'img/donut.png', alt: '', width: 72, height: 72 }),
        el('strong', { text: t('news.empty.title') }),
        el('p', { class: 'muted', text: t('news.empty.body') }),
        communityButton()
      ]);
    } else {
      items.forEach(function (n) { grid.appendChild(newsTile(n)); });
    }
    news.appendChild(grid);
  }

  function newsTile(n) {
    var cover = el('div', { class: 'news-cover is-loading' });
    if (typeof n.image === 'string' && n.image) {
      contentImage(n.image).then(function (src) {
        return loadImage(src).then(function () {
          cover.classList.remove('is-loading');
          cover.appendChild(el('img', { src: src, alt: '' }));
        });
      }).catch(function () { cover.classList.remove('is-loading'); });
    } else {
      cover.classList.remove('is-loading');
    }
    var title = String(n.title || '');
    var desc = n.description ? String(n.description) : '';
    var body = [cover, el('strong', { class: 'news-title', text: title }), desc ? el('p', { class: 'news-desc', text: desc }) : null];
    var name = desc ? title + '. ' + desc : title;
    if (typeof n.link === 'string' && n.link) {
      body.push(el('span', { class: 'news-arrow', 'aria-hidden': 'true', text: '↗' }));
      return el('button', { type: 'button', class: 'news-tile is-link', 'aria-label': name, onclick: function () { openLink(n.link); } }, body);
    }
    return el('div', { class: 'news-tile', role: 'article', 'aria-label': name }, body);
  }

  // ---------------------------------------------------------------- servers page

  function savedServers() {
    return (state.boot && Array.isArray(state.boot.servers)) ? state.boot.servers : [];
  }

  function pageHead(title, sub, extra) {
    return el('header', { class: 'page-head' }, [
      el('div', { class: 'page-head-text' }, [el('h1', { text: title }), sub ? el('p', { class: 'muted', text: sub }) : null]),
      extra ? el('div', { class: 'page-head-actions' }, extra) : null
    ]);
  }

  function drawServers(box) {
    var servers = savedServers();
    var actions = servers.length ? [
      el('button', { type: 'button', class: 'btn', text: t('servers.refresh'), onclick: function () { pingServers(); } }),
      el('button', { type: 'button', class: 'btn btn-primary', text: t('servers.add'), onclick: function () { openServerDialog(null); } })
    ] : null;
    box.appendChild(pageHead(t('servers.title'), t('servers.subtitle'), actions));
    var list = el('ul', { class: 'server-list', id: 'server-list' });
    box.appendChild(list);
    if (!servers.length) {
      list.replaceWith(el('div', { class: 'empty' }, [
        el('img', { src: 'img/donut.png', alt: '', width: 96, height: 96 }),
        el('strong', { text: t('servers.empty.title') }),
        el('p', { class: 'muted', text: t('servers.empty.body') }),
        el('button', { type: 'button', class: 'btn btn-primary', text: t('servers.add'), onclick: function () { openServerDialog(null); } })
      ]));
      return;
    }
    drawServerCards(list);
    if (!state.preparing) pingServers();
  }

  function redrawServerCards() {
    var list = $('server-list');
    if (list && state.page === 'servers' && !state.preparing) drawServerCards(list);
  }

  function drawServerCards(list) {
    list.replaceChildren();
    savedServers().forEach(function (s, index) {
      var st = state.pings.get(s.address);
      var iconSrc = st && typeof st.icon === 'string' && /^data:image\//.test(st.icon) ? st.icon : 'img/donut.png';
      var statusKey = !st ? 'servers.status.checking' : st.online ? 'servers.status.online' : 'servers.status.offline';
      var facts = [el('span', { class: 'status-dot ' + (!st ? 'is-checking' : st.online ? 'is-online' : 'is-offline'), 'aria-hidden': 'true' }),
        el('span', { class: 'server-state', text: t(statusKey) })];
      if (st && st.online) {
        facts.push(el('span', { text: t('servers.players', { online: st.players === null || st.players === undefined ? '?' : st.players, max: st.max === null || st.max === undefined ? '?' : st.max }) }));
        if (typeof st.latency_ms === 'number') facts.push(el('span', { text: st.latency_ms + ' ms' }));
        if (st.version) facts.push(el('span', { text: st.version }));
      }
      facts.push(el('span', { class: 'server-address', text: s.address }));
      list.appendChild(el('li', { class: 'server-card' }, [
        el('img', { class: 'server-icon', src: iconSrc, alt: '', width: 64, height: 64 }),
        el('div', { class: 'server-body' }, [
          el('strong', { class: 'server-name', text: s.name }),
          st && st.online && st.motd ? el('span', { class: 'server-motd', text: st.motd }) : null,
          el('span', { class: 'server-facts' }, facts)
        ]),
        el('div', { class: 'server-actions' }, [
          el('button', { type: 'button', class: 'btn btn-primary', text: t('servers.play'), onclick: function () { playServer(s.name, s.address); } }),
          el('button', { type: 'button', class: 'btn btn-icon', title: t('servers.edit'), 'aria-label': t('servers.edit'), onclick: function () { openServerDialog(index); } }, [icon(EDIT_ICON)]),
          el('button', {
            type: 'button', class: 'btn btn-icon', title: t('servers.delete'), 'aria-label': t('servers.delete'),
            onclick: function () {
              confirmModal(t('servers.confirm.delete', { name: s.name }), t('servers.delete'), function () {
                var next = savedServers().filter(function (x, i) { return i !== index; });
                saveServers(next).then(function () { toast('success', t('servers.saved')); }, function (e) { toast('error', e); });
              });
            }
          }, [icon(TRASH_ICON)])
        ])
      ]));
    });
  }

  // Four workers walk a copy of the list; a newer pass stops them after their current ping, but
  // what that ping answers is still kept (statuses are stored by address, not by pass).
  var pingPass = 0;
  function pingServers() {
    var pass = ++pingPass;
    var servers = savedServers().slice();
    var next = 0;
    redrawServerCards();
    function worker() {
      if (pass !== pingPass || next >= servers.length) return Promise.resolve();
      var s = servers[next++];
      return api('server_ping', { address: s.address }).then(function (st) {
        state.pings.set(s.address, st && typeof st === 'object' ? st : { online: false, error: '' });
      }, function (e) {
        state.pings.set(s.address, { online: false, error: e });
      }).then(function () {
        redrawServerCards();
        return worker();
      });
    }
    return settled([worker(), worker(), worker(), worker()]);
  }

  function saveServers(entries) {
    return api('servers_save', { entries: entries }).then(function (saved) {
      state.boot.servers = Array.isArray(saved) ? saved : entries;
      drawQuickPlay();
      if (state.page === 'servers') redrawPage();
    });
  }

  function openServerDialog(index) {
    var editing = typeof index === 'number' ? savedServers()[index] : null;
    var name = el('input', { class: 'field', type: 'text', maxlength: 64, placeholder: t('servers.form.name.hint'), id: 'server-name', autocomplete: 'off' });
    var address = el('input', { class: 'field', type: 'text', maxlength: 255, placeholder: t('servers.form.address.hint'), id: 'server-address', autocomplete: 'off', spellcheck: 'false' });
    if (editing) {
      name.value = editing.name;
      address.value = editing.address;
    }
    var error = el('p', { class: 'field-error', role: 'alert' });
    var h;
    function submit() {
      var entry = { name: name.value.trim(), address: address.value.trim() };
      var list = savedServers().slice();
      if (editing) list[index] = entry; else list.push(entry);
      error.textContent = '';
      address.classList.remove('is-invalid');
      return saveServers(list).then(function () {
        h.close();
        toast('success', t('servers.saved'));
      }, function (e) {
        error.textContent = e;
        address.classList.add('is-invalid');
      });
    }
    [name, address].forEach(function (f) {
      f.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); submit(); } });
    });
    h = openModal(t(editing ? 'servers.edit' : 'servers.add'), [
      el('label', { class: 'field-label', for: 'server-name', text: t('servers.form.name') }), name,
      el('label', { class: 'field-label', for: 'server-address', text: t('servers.form.address') }), address,
      error
    ], [
      { label: t('common.cancel') },
      { label: t('common.save'), kind: 'primary', onClick: submit }
    ]);
    return h;
  }

  // ---------------------------------------------------------------- skin page

  function identity() {
    return accountMissing() ? null : chosenProfile();
  }

  function identityUuid(p) {
    return p && p.online && state.boot && state.boot.account ? state.boot.account.uuid : null;
  }

  function ownerKey() {
    var p = identity();
    if (!p) return '';
    var key = identityUuid(p) || p.username || '';
    return String(key).replace(/-/g, '').toLowerCase();
  }

  function setCards(cards) {
    if (Array.isArray(cards)) state.skinlib.cards = cards;
    var lib = state.skinlib;
    if (lib.sel && !lib.cards.some(function (c) { return c.id === lib.sel; })) lib.sel = null;
  }

  function loadSkins(importCurrent) {
    var lib = state.skinlib;
    var p = identity();
    lib.loading = true;
    var call = importCurrent && p
      ? api('skin_import_current', { name: p.username, uuid: identityUuid(p), online: !!p.online })
      : api('skins_list');
    return call.then(setCards, function (e) { toast('error', e); }).then(function () {
      lib.loading = false;
      lib.ready = true;
      setCards(null);
      if (state.page === 'skin') redrawPage();
    });
  }

  function skinAction(promise, onDone) {
    return promise.then(function (cards) {
      var before = state.skinlib.cards;
      setCards(cards);
      if (onDone) onDone(before);
    }, function (e) { toast('error', e); }).then(function () {
      if (state.page === 'skin') redrawPage();
    });
  }

  function selectNew(before, value) {
    var old = new Set(before.map(function (c) { return c.id; }));
    var cards = state.skinlib.cards;
    var fresh = findProfile(cards, function (c) { return !old.has(c.id); });
    if (!fresh && value) {
      var v = value.toLowerCase();
      fresh = findProfile(cards, function (c) { return String(c.name || '').toLowerCase().indexOf(v) === 0; });
    }
    if (fresh) state.skinlib.sel = fresh.id;
  }

  function addSkinText(field, button) {
    var value = field.value.trim();
    if (!value) {
      field.focus();
      return Promise.resolve();
    }
    button.disabled = true;
    var call = /^https?:\/\//i.test(value) ? api('skin_add_url', { url: value }) : api('skin_add_name', { name: value });
    return call.then(function (cards) {
      var before = state.skinlib.cards;
      setCards(cards);
      selectNew(before, value);
      state.skinlib.draft = '';
      toast('success', t('skins.added'));
    }, function (e) {
      toast('error', e);
    }).then(function () {
      button.disabled = false;
      if (state.page === 'skin') redrawPage();
    });
  }

  function addSkinFile(picker) {
    var file = picker.files && picker.files[0];
    picker.value = '';
    if (!file) return Promise.resolve();
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onload = function () { resolve(reader.result); };
      reader.onerror = function () { reject(reader.error); };
      reader.readAsDataURL(file);
    }).then(function (dataUrl) {
      return skinAction(api('skin_add_file', { fileName: file.name, dataUrl: dataUrl }), function (before) {
        selectNew(before, '');
        toast('success', t('skins.added'));
      });
    }, function () {
      toast('error', t('skins.file.error'));
    });
  }

  function equipSelected(button) {
    var lib = state.skinlib;
    var card = findProfile(lib.cards, function (c) { return c.id === lib.sel; });
    if (!card) return Promise.resolve();
    if (accountMissing()) {
      openAccount();
      return Promise.resolve();
    }
    if (button) button.disabled = true;
    var p = chosenProfile();
    return api('skin_equip', { id: card.id }).then(function (cards) {
      setCards(cards);
      if (p && p.online) {
        state.skins.delete(skinKey(p));
        drawAccountTile();
        toast('success', t('skins.equipped.premium'));
      } else {
        toast('success', t('skins.equipped.offline'));
      }
    }, function (e) { toast('error', e); }).then(function () {
      if (button) button.disabled = false;
      if (state.page === 'skin') redrawPage();
    });
  }

  function figureOf(card, canvas, scale) {
    return loadImage(card.data_url).then(function (img) {
      paintSkin(canvas, img, !!card.slim, 'full', scale);
    }, function () {
      return loadImage(DEFAULT_SKIN).then(function (img) { paintSkin(canvas, img, false, 'full', scale); });
    });
  }

  function skinCard(card, history) {
    var lib = state.skinlib;
    var canvas = el('canvas', { class: 'skin-figure', width: 64, height: 128, 'aria-hidden': 'true' });
    figureOf(card, canvas, 4).catch(function () {});
    var selected = card.id === lib.sel;
    var node = el('div', {
      class: 'skin-card' + (selected ? ' is-selected' : '') + (card.equipped ? ' is-equipped' : ''),
      role: 'button', tabindex: '0', 'aria-pressed': selected ? 'true' : 'false', 'data-id': card.id, title: card.name
    }, [
      el('div', { class: 'skin-card-tools' }, [
        el('button', {
          type: 'button', class: 'icon-btn star' + (card.favorite ? ' is-on' : ''), 'aria-pressed': card.favorite ? 'true' : 'false',
          'aria-label': t('skins.favorite'), title: t('skins.favorite'),
          onclick: function (e) {
            e.stopPropagation();
            skinAction(api('skin_favorite', { id: card.id }));
          }
        }, [icon(STAR_ICON)]),
        el('button', {
          type: 'button', class: 'icon-btn', 'aria-label': t('skins.delete'), title: t('skins.delete'),
          onclick: function (e) {
            e.stopPropagation();
            confirmModal(t('skins.confirm.delete', { name: card.name }), t('skins.delete'), function () {
              skinAction(api('skin_delete', { id: card.id }));
            });
          }
        }, [icon(TRASH_ICON)])
      ]),
      canvas,
      el('span', { class: 'skin-name', text: card.name }),
      history ? el('span', { class: 'skin-seen muted', text: t('skins.firstseen', { date: skinDate(card.added) }) }) : null,
      card.equipped ? el('span', { class: 'skin-equipped', text: '✓ ' + t('skins.equipped') }) : null
    ]);
    function pick() {
      lib.sel = card.id;
      redrawPage();
      var again = document.querySelector('.skin-card[data-id="' + CSS.escape(card.id) + '"]');
      if (again) again.focus();
    }
    node.addEventListener('click', pick);
    node.addEventListener('keydown', function (e) {
      if (e.target !== node) return;
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); pick(); }
    });
    return node;
  }

  function skinDate(seconds) {
    var d = new Date(Number(seconds || 0) * 1000);
    return d.toLocaleDateString(i18n.lang === 'pl' ? 'pl-PL' : 'en-US', { year: 'numeric', month: 'short', day: 'numeric' });
  }

  function drawSkin(box) {
    var lib = state.skinlib;
    if (!lib.ready && !lib.loading && !state.preparing) loadSkins(true);
    var field = el('input', { class: 'field skin-field', type: 'text', placeholder: t('skins.add.placeholder'), 'aria-label': t('skins.add.placeholder'), spellcheck: 'false', autocomplete: 'off' });
    field.value = lib.draft || '';
    field.addEventListener('input', function () { lib.draft = field.value; });
    var add = el('button', { type: 'button', class: 'btn btn-primary', text: t('skins.add') });
    add.addEventListener('click', function () { addSkinText(field, add); });
    field.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); addSkinText(field, add); } });
    var picker = el('input', { type: 'file', accept: 'image/png,.png', class: 'offscreen', tabindex: '-1', 'aria-hidden': 'true' });
    picker.addEventListener('change', function () { addSkinFile(picker); });
    var fileButton = el('button', { type: 'button', class: 'btn', text: t('skins.add.file'), onclick: function () { picker.click(); } });

    var grid = el('div', { class: 'skin-main' });
    if (lib.loading && !lib.cards.length || !lib.ready && !lib.cards.length) {
      var ph = el('div', { class: 'skin-grid' });
      for (var i = 0; i < 4; i++) ph.appendChild(el('div', { class: 'skin-card is-placeholder', 'aria-hidden': 'true' }));
      grid.appendChild(ph);
    } else if (!lib.cards.length) {
      grid.appendChild(el('div', { class: 'empty' }, [
        el('img', { src: 'img/donut.png', alt: '', width: 96, height: 96 }),
        el('strong', { text: t('skins.empty.title') }),
        el('p', { class: 'muted', text: t('skins.empty.body') })
      ]));
    } else {
      var key = ownerKey();
      var history = [], others = [];
      lib.cards.forEach(function (c) {
        var isHistory = !!c.owner && c.owner === key && (c.source === 'account' || c.source === 'history');
        (isHistory ? history : others).push(c);
      });
      if (history.length) {
        grid.appendChild(el('div', { class: 'skin-group-head' }, [el('h2', { text: t('skins.history') }), el('p', { class: 'muted', text: t('skins.history.hint') })]));
        grid.appendChild(el('div', { class: 'skin-grid' }, history.map(function (c) { return skinCard(c, true); })));
        if (others.length) grid.appendChild(el('div', { class: 'skin-group-head' }, [el('h2', { text: t('skins.library') })]));
      }
      if (others.length) grid.appendChild(el('div', { class: 'skin-grid' }, others.map(function (c) { return skinCard(c, false); })));
    }

    var stage = el('div', { class: 'skin-stage stage-' + lib.stage, id: 'skin-stage' });
    var tabs = el('div', { class: 'segmented stage-tabs', role: 'tablist' }, ['default', 'world', 'nether', 'end'].map(function (s) {
      return el('button', {
        type: 'button', role: 'tab', class: 'seg' + (lib.stage === s ? ' is-on' : ''), 'aria-selected': lib.stage === s ? 'true' : 'false', 'data-stage': s,
        text: t('skins.stage.' + s),
        onclick: function () { lib.stage = s; redrawPage(); }
      });
    }));
    var help = el('button', { type: 'button', class: 'btn btn-icon', 'aria-label': t('skins.help'), title: t('skins.help'), onclick: openSkinHelp }, [el('span', { text: '?' })]);
    var selected = findProfile(lib.cards, function (c) { return c.id === lib.sel; });
    var footer = el('div', { class: 'skin-footer' });
    var equip;
    if (!selected) equip = el('button', { type: 'button', class: 'btn', disabled: true, text: t('skins.select') });
    else if (selected.equipped) equip = el('button', { type: 'button', class: 'btn', disabled: true, text: '✓ ' + t('skins.equipped') });
    else {
      equip = el('button', { type: 'button', class: 'btn btn-primary', text: t('skins.equip') });
      equip.addEventListener('click', function () { equipSelected(equip); });
    }
    equip.classList.add('skin-equip');
    footer.appendChild(equip);
    var p = chosenProfile();
    if (p && !p.online) footer.appendChild(el('p', { class: 'muted skin-note', text: t('skins.offline.note') }));

    box.appendChild(el('div', { class: 'skin-layout' }, [
      el('div', { class: 'skin-column' }, [
        el('div', { class: 'skin-add' }, [field, fileButton, add, picker]),
        grid
      ]),
      el('aside', { class: 'skin-side' }, [el('div', { class: 'skin-side-head' }, [tabs, help]), stage, footer])
    ]));
    paintStage(stage, selected);
    // The stage has its height only once it is laid out.
    if (window.requestAnimationFrame) requestAnimationFrame(function () { if (stage.isConnected) paintStage(stage, selected); });
  }

  function stageFactor(height) {
    var h = height > 0 ? height : 360;
    return Math.max(4, Math.min(10, Math.floor((h - 40) / 32)));
  }

  function paintStage(stage, card) {
    stage.replaceChildren();
    if (!card) {
      stage.appendChild(el('p', { class: 'stage-hint', text: t('skins.select') }));
      return;
    }
    var f = stageFactor(stage.clientHeight);
    var canvas = el('canvas', { class: 'stage-figure', width: 16 * f, height: 32 * f, 'data-scale': f, role: 'img', 'aria-label': card.name });
    stage.appendChild(canvas);
    figureOf(card, canvas, f).catch(function () {});
  }

  function openSkinHelp() {
    openModal(t('skins.help.title'), [
      el('p', { text: t('skins.help.add') }),
      el('p', { text: t('skins.help.equip') }),
      el('p', { class: 'muted', text: t('skins.help.offline') })
    ], [{ label: t('common.ok'), kind: 'primary' }]);
  }

  // ---------------------------------------------------------------- settings page

  function toggleRow(key, titleKey, hintKey) {
    var s = settings();
    var id = 'set-' + key;
    var box = el('input', { type: 'checkbox', id: id, class: 'toggle', role: 'switch', 'data-setting': key });
    box.checked = !!s[key];
    box.addEventListener('change', function () {
      settings()[key] = box.checked;
      scheduleSave();
    });
    return el('div', { class: 'set-row' }, [
      el('label', { class: 'set-text', for: id }, [el('strong', { text: t(titleKey) }), hintKey ? el('span', { class: 'muted', text: t(hintKey) }) : null]),
      box
    ]);
  }

  var LIMITS = { width: [640, 7680], height: [360, 4320] };
  function numberField(key) {
    var field = el('input', { type: 'text', inputmode: 'numeric', class: 'field num', id: 'set-' + key, min: LIMITS[key][0], max: LIMITS[key][1], step: 1, 'data-setting': key, 'aria-label': key === 'width' ? 'W' : 'H' });
    field.value = String(settings()[key]);
    field.addEventListener('change', function () {
      var v = Math.round(Number(field.value));
      if (!isFinite(v) || v === 0) v = LIMITS[key][0];
      v = Math.max(LIMITS[key][0], Math.min(LIMITS[key][1], v));
      field.value = String(v);
      settings()[key] = v;
      scheduleSave();
    });
    return field;
  }

  function launcherUpdateText() {
    var u = state.update || {};
    var version = state.boot ? state.boot.version : '';
    switch (u.state) {
      case 'checking': return t('launcher.update.checking');
      case 'current': return t('launcher.update.current');
      case 'available': return t('launcher.update.available', { version: u.version });
      case 'downloading':
        return t('launcher.update.downloading') + (typeof u.fraction === 'number' ? ' ' + percent(u.fraction) + '%' : '');
      case 'installing': return t('launcher.update.installing');
      case 'disabled': return u.message ? u.message : t('launcher.update.disabled');
      case 'error': return t('launcher.update.error', { message: u.message || '' });
      default: return 'v' + version;
    }
  }

  function launcherUpdateBusy() {
    var s = state.update && state.update.state;
    return s === 'checking' || s === 'downloading' || s === 'installing';
  }

  function drawLauncherUpdate() {
    var text = $('launcher-update-text');
    var button = $('launcher-update-run');
    if (text) text.textContent = launcherUpdateText();
    if (button) button.disabled = launcherUpdateBusy();
  }

  function drawSettings(box) {
    var s = settings();
    box.appendChild(pageHead(t('settings.title'), t('settings.subtitle'), [el('span', { class: 'save-indicator', id: 'settings-indicator', role: 'status' })]));

    var lang = el('select', { id: 'settings-language', class: 'field' });
    i18n.languages.forEach(function (code) {
      var o = el('option', { value: code, text: t('settings.language.' + code) });
      if (code === i18n.lang) o.selected = true;
      lang.appendChild(o);
    });
    lang.addEventListener('change', function () {
      i18n.setLang(lang.value);
      settings().language = i18n.lang;
      scheduleSave();
      redrawAll();
    });
    var seg = el('div', { class: 'segmented', role: 'radiogroup', 'aria-label': t('settings.appearance') });
    ['system', 'light', 'dark'].forEach(function (v) {
      var on = (s.appearance || 'system') === v;
      seg.appendChild(el('button', {
        type: 'button', role: 'radio', 'aria-checked': on ? 'true' : 'false', class: 'seg' + (on ? ' is-on' : ''),
        'data-appearance': v, text: t('settings.appearance.' + v),
        onclick: function () {
          settings().appearance = v;
          applyAppearance(v);
          scheduleSave();
          redrawPage();
        }
      }));
    });
    var cards = el('div', { class: 'settings-grid' });
    cards.appendChild(el('section', { class: 'card' }, [
      el('h2', { text: t('settings.general') }),
      el('div', { class: 'set-row' }, [el('label', { class: 'set-text', for: 'settings-language' }, [el('strong', { text: t('settings.language') })]), lang]),
      el('div', { class: 'set-row' }, [
        el('div', { class: 'set-text' }, [el('strong', { text: t('settings.appearance') }), el('span', { class: 'muted', text: t('settings.appearance.hint') })]),
        seg
      ])
    ]));
    cards.appendChild(el('section', { class: 'card' }, [
      el('h2', { text: t('settings.window') }),
      toggleRow('minimize_on_launch', 'settings.minimize', 'settings.minimize.hint'),
      toggleRow('keep_in_background', 'settings.background', 'settings.background.hint'),
      toggleRow('start_with_system', 'settings.autostart', 'settings.autostart.hint')
    ]));

    var dir = el('input', { type: 'text', class: 'field', id: 'set-game_dir', 'data-setting': 'game_dir', spellcheck: 'false', placeholder: state.boot && state.boot.paths ? state.boot.paths.home : '' });
    dir.value = s.game_dir || '';
    dir.addEventListener('change', function () {
      dir.value = dir.value.trim();
      settings().game_dir = dir.value;
      scheduleSave();
    });
    cards.appendChild(el('section', { class: 'card' }, [
      el('h2', { text: t('settings.game') }),
      el('label', { class: 'field-label', for: 'set-game_dir', text: t('settings.gamedir') }),
      el('div', { class: 'field-row' }, [dir, el('button', { type: 'button', class: 'btn', text: t('settings.gamedir.open'), onclick: function () { openDir('home'); } })]),
      el('p', { class: 'muted hint', text: t('settings.gamedir.hint') }),
      toggleRow('fullscreen', 'settings.fullscreen'),
      el('div', { class: 'set-row' }, [
        el('div', { class: 'set-text' }, [el('strong', { text: t('settings.size') })]),
        el('div', { class: 'size-fields' }, [numberField('width'), el('span', { class: 'muted', text: '×' }), numberField('height')])
      ])
    ]));

    var inst = state.install;
    var installed = installedRecord();
    var jobButtons = [];
    if (inst.update_available || !installed) {
      jobButtons.push(el('button', {
        type: 'button', class: 'btn btn-primary', 'data-job': 'install', disabled: inst.running,
        text: t(installed ? 'settings.downloadUpdate' : 'play.button.install'), onclick: function () { startJob('install', true); }
      }));
    }
    jobButtons.push(el('button', { type: 'button', class: 'btn', 'data-job': 'check', disabled: inst.running, text: t('settings.check'), onclick: function () { startJob('check', true); } }));
    jobButtons.push(el('button', { type: 'button', class: 'btn', 'data-job': 'repair', disabled: inst.running, text: t('settings.repair'), onclick: function () { startJob('repair', true); } }));
    cards.appendChild(el('section', { class: 'card' }, [
      el('h2', { text: t('settings.updates') }),
      toggleRow('auto_updates', 'settings.autoupdate', 'settings.autoupdate.hint'),
      el('div', { class: 'set-row' }, [
        el('div', { class: 'set-text' }, [el('strong', { text: t('settings.installed') }), el('span', { class: 'muted installed-line', 'aria-live': 'polite', text: installedText() })])
      ]),
      el('div', { class: 'button-row' }, jobButtons),
      el('div', { class: 'set-row' }, [
        el('div', { class: 'set-text' }, [el('strong', { text: t('settings.launcher') }), el('span', { class: 'muted', id: 'launcher-update-text' })]),
        el('button', {
          type: 'button', class: 'btn', id: 'launcher-update-run', text: t('settings.launcher.update'),
          onclick: function () { api('launcher_update_run').catch(function (e) { toast('error', e); }); }
        })
      ])
    ]));
    box.appendChild(cards);
    drawSaveIndicator();
    drawLauncherUpdate();
  }

  function openDir(kind) {
    api('open_dir', { kind: kind }).catch(function (e) { toast('error', e); });
  }

  // ---------------------------------------------------------------- about page

  function drawAbout(box) {
    var boot = state.boot || {};
    box.appendChild(pageHead(t('about.title'), t('about.subtitle')));
    var i = installedRecord();
    var facts = el('dl', { class: 'card facts' }, [
      el('dt', { text: t('about.launcher') }), el('dd', { text: 'Marvolt Launcher ' + (boot.version || '') }),
      el('dt', { text: t('about.game') }), el('dd', { text: i ? 'Marvolt ' + i.version + ' (build ' + i.build + ')' : t('settings.notinstalled') }),
      el('dt', { text: t('about.minecraft') }), el('dd', { text: boot.game ? boot.game.minecraft || '' : '' }),
      el('dt', { text: t('about.discord') }), el('dd', {}, [
        el('span', { class: 'status-dot ' + (boot.discord ? 'is-online' : 'is-offline'), 'aria-hidden': 'true' }),
        t(boot.discord ? 'about.discord.on' : 'about.discord.off')
      ])
    ]);
    var paths = boot.paths || {};
    var folders = el('section', { class: 'card' }, [el('h2', { text: t('about.folders') })].concat([
      ['about.home', 'home'], ['about.logs', 'logs'], ['about.gamefolder', 'game']
    ].map(function (row) {
      var path = paths[row[1]] || '';
      return el('div', { class: 'set-row' }, [
        el('div', { class: 'set-text' }, [el('strong', { text: t(row[0]) }), el('span', { class: 'muted path', title: path, text: path })]),
        el('button', { type: 'button', class: 'btn', 'data-open': row[1], text: t('about.open'), onclick: function () { openDir(row[1]); } })
      ]);
    })));
    var sponsor = el('section', { class: 'card sponsor' }, [
      el('h2', { text: t('about.sponsor') }),
      el('button', {
        type: 'button', class: 'sponsor-logo', 'aria-label': t('about.sponsor.alt'),
        onclick: function () { api('open_sponsor').catch(function (e) { toast('error', e); }); }
      }, [
        el('img', { class: 'maker-dark', src: MAKER_LOGOS[0], alt: t('about.sponsor.alt'), height: 48 }),
        el('img', { class: 'maker-light', src: MAKER_LOGOS[1], alt: t('about.sponsor.alt'), height: 48 })
      ]),
      el('p', { class: 'muted', text: t('about.sponsor.hint') })
    ]);
    var logBox = el('pre', { class: 'log', id: 'about-log', tabindex: '0', text: state.logs || t('about.log.empty') });
    var logCard = el('section', { class: 'card log-card' }, [
      el('div', { class: 'card-head' }, [
        el('h2', { text: t('about.log') }),
        el('button', { type: 'button', class: 'btn btn-small', text: t('about.log.refresh'), onclick: function () { reloadLog(logBox); } })
      ]),
      logBox
    ]);
    box.appendChild(el('div', { class: 'about-grid' }, [facts, folders, sponsor, logCard]));
    if (!state.preparing) reloadLog(logBox);
  }

  function reloadLog(box) {
    return api('logs_tail', { lines: 200 }).then(function (text) {
      state.logs = typeof text === 'string' ? text : '';
      box.textContent = state.logs || t('about.log.empty');
      box.scrollTop = box.scrollHeight;
    }, function (e) {
      box.textContent = e;
    });
  }

  // ---------------------------------------------------------------- navigation

  var MODULES = { hosting: 'MarvoltHosting', friends: 'MarvoltFriends', capes: 'MarvoltCapes' };

  function joinFriend(friend) {
    var p = chosenProfile();
    return api('launch', { req: { mode: 'server', profile: p ? p.name : null, address: friend.server, server_name: friend.name } })
      .then(function () { toast('success', t('toast.launched')); }, function (e) { toast('error', e); });
  }

  function drawModule(box, id) {
    var module = window[MODULES[id]];
    if (!module || typeof module.mount !== 'function') return;
    if (id === 'hosting') module.mount(box, api);
    else if (id === 'friends') module.mount(box, api, joinFriend, t);
    else module.mount(box, api, t);
  }

  function unmountModule(id) {
    var module = MODULES[id] && window[MODULES[id]];
    if (module && typeof module.unmount === 'function') {
      try { module.unmount(); } catch (e) { toast('error', errorText(e)); }
    }
  }

  function drawPage(id) {
    var box = $('page');
    box.replaceChildren();
    if (id === 'play') drawPlay(box);
    else if (id === 'servers') drawServers(box);
    else if (MODULES[id]) drawModule(box, id);
    else if (id === 'skin') drawSkin(box);
    else if (id === 'settings') drawSettings(box);
    else if (id === 'about') drawAbout(box);
  }

  var rosterDispose = null;

  function go(id) {
    if (rosterDispose) {
      try { rosterDispose(); } catch (e) { /* a roster that fails to let go is gone anyway */ }
      rosterDispose = null;
    }
    if (PAGES.indexOf(id) < 0) id = 'play';
    if (MODULES[state.page]) unmountModule(state.page);
    stopPanorama();
    hideTip();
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
    if (showRoster && friends && typeof friends.mountRoster === 'function') {
      rosterDispose = friends.mountRoster(roster, api, t, function (person) {
        friends.selectConversation(person);
        if (state.page !== 'friends') go('friends');
      });
    }
    box.scrollTop = 0;
  }

  function redrawPage() {
    if (state.preparing) return;
    if (MODULES[state.page]) {
      // A module page redraws itself; the frame only redraws it for a new language.
      unmountModule(state.page);
    }
    if (state.page === 'play') stopPanorama();
    drawPage(state.page);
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
      panorama: record.panorama && typeof record.panorama === 'object' ? record.panorama : null,
      panoramas: Array.isArray(record.panoramas) ? record.panoramas : []
    };
    var changed = JSON.stringify(next) !== JSON.stringify(state.content);
    state.content = next;
    var wasLoading = state.contentLoading;
    if (fromNetwork) state.contentLoading = false;
    if (changed || fromNetwork || wasLoading !== state.contentLoading) {
      drawQuickPlay();
      if (state.page === 'play' && !state.preparing) {
        redrawNews();
        if (panoramaPlan().key !== pano.key && pano.layers && pano.layers[0].isConnected) startPanorama(pano.layers);
      }
    }
  }

  function loadContent() {
    return api('content_cached').then(function (r) { applyContent(r, false); }, function () {})
      .then(function () { return api('content_refresh'); })
      .then(function (r) { applyContent(r, true); }, function () {
        state.contentLoading = false;
        drawQuickPlay();
        redrawNews();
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

  function preloadModules() {
    return settled(['MarvoltFriends', 'MarvoltCapes', 'MarvoltHosting'].map(function (name) {
      var m = window[name];
      return m && typeof m.preload === 'function' ? Promise.resolve().then(function () { return m.preload(api); }) : null;
    }));
  }

  function warm() {
    var p = chosenProfile();
    return settled([
      loadContent(),
      preloadModules(),
      loadSkins(true),
      accountMissing() ? null : profileSkin(p),
      api('logs_tail', { lines: 200 }).then(function (text) { state.logs = typeof text === 'string' ? text : ''; }),
      pingServers()
    ]).then(function () {
      var sources = BUILTIN_PANORAMAS.concat(MAKER_LOGOS, feedImageAddresses(),
        state.skinlib.cards.map(function (c) { return c.data_url; }).filter(function (u) { return typeof u === 'string'; }));
      return settled(sources.map(function (src) {
        return /^https:/i.test(src) ? contentImage(src).then(loadImage) : loadImage(src);
      }));
    });
  }

  // ---------------------------------------------------------------- events

  function redrawJobViews() {
    if (state.page === 'play') redrawPlayArea();
    else if (state.page === 'settings' || state.page === 'about') redrawPage();
  }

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
        redrawJobViews();
      });
  }

  function refreshBoot() {
    return api('bootstrap').then(function (boot) {
      if (!boot || typeof boot !== 'object' || !boot.settings) throw 'The start-up record is incomplete.';
      var lang = state.boot && state.boot.settings && state.boot.settings.language;
      state.boot = boot;
      if (lang) boot.settings.language = lang;
      state.install = installView(boot.install);
      drawAccountTile();
      drawQuickPlay();
    });
  }

  function wireEvents() {
    bridge.listen('install://progress', function (p) {
      var wasRunning = state.install.running;
      state.install.running = true;
      state.install.progress = p || null;
      state.install.error = null;
      drawInstallRing();
      if (state.page === 'play') {
        var panel = document.querySelector('#play-area .progress-panel');
        if (!wasRunning || !panel) redrawPlayArea();
        else panel.replaceWith(progressPanel());
      } else if (state.page === 'settings') {
        var line = document.querySelector('.installed-line');
        if (line) line.textContent = installedText();
        if (!wasRunning) redrawPage();
      }
    });
    bridge.listen('install://finished', onInstallFinished);
    bridge.listen('game://state', function (p) {
      state.gameRunning = !!(p && p.running);
      redrawPlayArea();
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
      drawLauncherUpdate();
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
          // A module drawn in this pass must not keep its timers running behind another page.
          if (MODULES[id]) unmountModule(id);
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
      redrawPlayArea();
    },
    stage: function (value) {
      state.skinlib.stage = ['default', 'world', 'nether', 'end'].indexOf(value) >= 0 ? value : 'default';
      if (state.page === 'skin') redrawPage();
    },
    select: function (index) {
      var card = state.skinlib.cards[Number(index) || 0];
      state.skinlib.sel = card ? card.id : null;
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
    openAccount: openAccount,
    go: go,
    state: state
  });

  start();
})();
