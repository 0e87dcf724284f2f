// The friends page and the compact friends roster beside the play and friends pages. The friends
// list, presence and conversations live in this module for the page's lifetime and are shared by
// the page and the roster; a sign-out (disconnect) drops all of it.
(function () {
  'use strict';

  var LIST_POLL_MS = 5000;
  var PRESENCE_MS = 60000;
  var RENEW_MS = 15 * 60 * 1000;
  var CONVERSATION_POLL_MS = 5000;
  var CONVERSATIONS_KEPT = 16;
  var MESSAGE_MAX = 1000;

  var shared = {
    api: null,
    cached: null,
    inflight: null,
    generation: 0,
    conversations: new Map(),
    subscribers: new Set(),
    listTimer: null,
    presenceStarted: false,
    loop: 0,
    loopTimer: null,
    renewedAt: 0,
    page: null,
    requested: null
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

  function request(action, target, message) {
    return Promise.resolve(shared.api('friends_request', { action: action, target: target === undefined ? null : target, message: message === undefined ? null : message }));
  }

  function persons(list) {
    return Array.isArray(list) ? list.filter(function (p) { return p && typeof p === 'object'; }) : [];
  }

  function normalize(answer) {
    var a = answer && typeof answer === 'object' ? answer : {};
    return {
      profile: a.profile && typeof a.profile === 'object' ? a.profile : null,
      friends: persons(a.friends),
      incoming: persons(a.incoming),
      outgoing: persons(a.outgoing),
      ignored: persons(a.ignored)
    };
  }

  function initial(name) {
    var s = String(name || '');
    return s ? s.charAt(0).toUpperCase() : '?';
  }

  // ---------------------------------------------------------------- the shared list

  function fetchList(force) {
    if (!force && shared.cached) return Promise.resolve(shared.cached);
    if (shared.inflight) return shared.inflight;
    var generation = shared.generation;
    var p = request('list').then(function (answer) {
      // A disconnect in the meantime: this answer belongs to the account that left.
      if (generation !== shared.generation) throw 'FRIENDS_CANCELLED';
      shared.cached = normalize(answer);
      Array.from(shared.subscribers).forEach(function (s) { s.draw(shared.cached); });
      return shared.cached;
    });
    shared.inflight = p;
    var clear = function () { if (shared.inflight === p) shared.inflight = null; };
    p.then(clear, clear);
    return p;
  }

  function reportAll(e) {
    Array.from(shared.subscribers).forEach(function (s) { s.fail(e); });
  }

  function restartListTimer() {
    clearInterval(shared.listTimer);
    shared.listTimer = setInterval(function () { fetchList(true).catch(reportAll); }, LIST_POLL_MS);
  }

  function sendPresence() {
    return request('presence').catch(reportAll);
  }

  function startPresence() {
    shared.presenceStarted = true;
    var loop = ++shared.loop;
    shared.renewedAt = Date.now();
    clearInterval(shared.loopTimer);
    sendPresence();
    shared.loopTimer = setInterval(function () {
      if (loop !== shared.loop) return;
      var renew = Date.now() - shared.renewedAt >= RENEW_MS
        ? Promise.resolve(shared.api('friends_connect')).then(function () { shared.renewedAt = Date.now(); }, reportAll)
        : Promise.resolve();
      renew.then(function () { if (loop === shared.loop) return sendPresence(); });
    }, PRESENCE_MS);
  }

  function subscribe(subscriber) {
    shared.subscribers.add(subscriber);
    if (shared.cached) subscriber.draw(shared.cached);
    else fetchList(false).catch(function (e) { subscriber.fail(e); });
    if (!shared.presenceStarted) startPresence();
    restartListTimer();
    return function () {
      shared.subscribers.delete(subscriber);
      if (!shared.subscribers.size) {
        clearInterval(shared.listTimer);
        shared.listTimer = null;
      }
    };
  }

  function keepConversation(uuid, conversation) {
    shared.conversations.delete(uuid);
    shared.conversations.set(uuid, conversation);
    while (shared.conversations.size > CONVERSATIONS_KEPT) {
      shared.conversations.delete(shared.conversations.keys().next().value);
    }
  }

  function disconnect() {
    shared.generation++;
    shared.cached = null;
    shared.inflight = null;
    shared.conversations.clear();
    shared.loop++;
    clearInterval(shared.loopTimer);
    clearInterval(shared.listTimer);
    shared.loopTimer = null;
    shared.listTimer = null;
    shared.presenceStarted = false;
    shared.requested = null;
    unmount();
  }

  // ---------------------------------------------------------------- roster

  function sortedFriends(list) {
    return list.friends.slice().sort(function (a, b) {
      if (!!a.online !== !!b.online) return a.online ? -1 : 1;
      return String(a.name || '').localeCompare(String(b.name || ''));
    });
  }

  function mountRoster(box, api, t, open) {
    shared.api = api;
    var count = el('span', { class: 'roster-count', text: '—' });
    var list = el('ul', { class: 'roster-list' });
    var status = el('p', { class: 'roster-status', role: 'status' });
    box.classList.remove('is-empty');
    box.replaceChildren(el('h2', { class: 'roster-head' }, [el('span', { text: t('friends.friends') }), count]), list, status);
    var lastKey = null;
    var subscriber = {
      draw: function (data) {
        status.textContent = '';
        var friends = sortedFriends(data);
        count.textContent = String(friends.length);
        var key = JSON.stringify(friends.map(function (f) { return [f.uuid, f.name, !!f.online]; }));
        if (key === lastKey) return;
        lastKey = key;
        var focused = document.activeElement && list.contains(document.activeElement) ? document.activeElement.getAttribute('data-uuid') : null;
        list.replaceChildren();
        if (!friends.length) {
          list.appendChild(el('li', { class: 'roster-empty muted', text: t('friends.roster_empty') }));
          return;
        }
        friends.forEach(function (f) {
          var state = t(f.online ? 'friends.online' : 'friends.offline');
          var name = String(f.name || '');
          var b = el('button', {
            type: 'button', class: 'roster-friend' + (f.online ? ' is-online' : ''), 'data-uuid': f.uuid,
            title: name + ' · ' + state, 'aria-label': name + ' · ' + state,
            onclick: function () { open(f); }
          }, [
            el('span', { class: 'avatar', 'aria-hidden': 'true', text: initial(name) }),
            el('span', { class: 'roster-text' }, [el('span', { class: 'roster-name', text: name }), el('span', { class: 'roster-state', text: state })])
          ]);
          list.appendChild(el('li', {}, [b]));
          if (focused && focused === f.uuid) b.focus();
        });
      },
      fail: function () {
        status.textContent = t('friends.error');
      }
    };
    var unsubscribe = subscribe(subscriber);
    return function () {
      unsubscribe();
      box.replaceChildren();
    };
  }

  // ---------------------------------------------------------------- page

  var GROUPS = ['friends', 'incoming', 'outgoing', 'ignored'];

  function mount(box, api, join, t) {
    unmount();
    shared.api = api;
    var view = { generation: 0, open: null, lastDrawn: undefined, returnFocus: null, busy: false, alive: true, timer: null };

    function report(e) {
      var key = 'friends.error.' + text(e);
      var shown = t(key);
      status.textContent = shown === key ? t('friends.error') : shown;
      status.hidden = false;
    }

    function clearError() {
      status.textContent = '';
      status.hidden = true;
    }

    // One action at a time: a press during another action does nothing.
    function act(button, job) {
      if (view.busy) return Promise.resolve();
      view.busy = true;
      if (button) button.disabled = true;
      return Promise.resolve().then(job).then(clearError, report).then(function () {
        view.busy = false;
        if (button) button.disabled = false;
      });
    }

    var status = el('p', { class: 'status-line is-error', role: 'alert', hidden: true });
    var refresh = el('button', { type: 'button', class: 'btn', text: t('friends.refresh') });
    refresh.addEventListener('click', function () {
      act(refresh, function () {
        return fetchList(true).then(function () { if (view.open) return loadMessages(); });
      });
    });

    var idField = el('input', { class: 'field id-field', type: 'text', readonly: true, 'aria-label': t('friends.identity') });
    idField.addEventListener('click', function () { idField.select(); });
    var copy = el('button', { type: 'button', class: 'btn', text: t('friends.copy_id') });
    copy.addEventListener('click', function () {
      var value = idField.value;
      var manual = function () { idField.focus(); idField.select(); };
      if (!value) return manual();
      if (!(navigator.clipboard && navigator.clipboard.writeText)) return manual();
      navigator.clipboard.writeText(value).catch(manual);
    });
    var meInitial = el('span', { class: 'avatar avatar-lg', 'aria-hidden': 'true', text: '?' });
    var meName = el('strong', { class: 'me-name', text: t('friends.profile') });

    var inviteField = el('input', { class: 'field', type: 'text', maxlength: 64, placeholder: t('friends.name'), 'aria-label': t('friends.name'), autocomplete: 'off', spellcheck: 'false' });
    var inviteButton = el('button', { type: 'submit', class: 'btn btn-primary', text: t('friends.invite') });
    var form = el('form', { class: 'invite-form' }, [el('label', { class: 'field-label', text: t('friends.invite') }), el('div', { class: 'field-row' }, [inviteField, inviteButton])]);
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      var name = inviteField.value.trim();
      if (!name) {
        inviteField.focus();
        return;
      }
      act(inviteButton, function () {
        return request('lookup', name).then(function (person) {
          if (!person || typeof person.uuid !== 'string') throw 'PLAYER_UNAVAILABLE';
          return request('request', person.uuid);
        }).then(function () {
          inviteField.value = '';
          return fetchList(true);
        });
      });
    });

    var groups = {};
    GROUPS.forEach(function (g) {
      groups[g] = {
        count: el('span', { class: 'group-count', text: '—' }),
        body: el('ul', { class: 'person-list' }, [el('li', { class: 'muted', text: t('friends.loading') })]),
        key: null,
        rows: new Map()
      };
    });

    // Conversation panel, drawn inside the friends group.
    var convTitle = el('h3', { class: 'conv-title' });
    var convLog = el('div', { class: 'conv-log', role: 'log', 'aria-live': 'polite' });
    var convField = el('textarea', { class: 'field conv-field', rows: 3, maxlength: MESSAGE_MAX, 'aria-label': t('friends.message'), placeholder: t('friends.message') });
    var send = el('button', { type: 'button', class: 'btn btn-primary', text: t('friends.send') });
    var back = el('button', { type: 'button', class: 'btn', text: t('friends.back') });
    var convRefresh = el('button', { type: 'button', class: 'btn', text: t('friends.refresh') });
    var panel = el('div', { class: 'conv-panel', hidden: true }, [
      el('div', { class: 'conv-head' }, [back, convTitle, convRefresh]),
      convLog,
      el('div', { class: 'conv-compose' }, [convField, send])
    ]);

    function groupSection(g, extra) {
      return el('section', { class: 'card friends-group group-' + g }, [
        el('h2', { class: 'group-head' }, [el('span', { text: t('friends.' + g) }), groups[g].count]),
        groups[g].body
      ].concat(extra || []));
    }

    box.appendChild(el('header', { class: 'page-head' }, [
      el('div', { class: 'page-head-text' }, [el('h1', { text: t('friends.title') }), el('p', { class: 'muted', text: t('friends.subtitle') })]),
      el('div', { class: 'page-head-actions' }, [refresh])
    ]));
    box.appendChild(status);
    box.appendChild(el('div', { class: 'friends-top' }, [
      el('section', { class: 'card identity-card' }, [
        el('div', { class: 'acct-row' }, [meInitial, el('div', { class: 'acct-who' }, [meName, el('span', { class: 'muted', text: t('friends.identity') })])]),
        el('div', { class: 'field-row' }, [idField, copy])
      ]),
      el('section', { class: 'card' }, [form])
    ]));
    box.appendChild(el('div', { class: 'friends-layout' }, [
      groupSection('friends', [panel]),
      el('div', { class: 'friends-side' }, [groupSection('incoming'), groupSection('outgoing'), groupSection('ignored')])
    ]));

    function rowButtons(g, p) {
      var list = [];
      function action(label, name, after) {
        var b = el('button', { type: 'button', class: 'btn btn-small', 'data-action': name, text: t(label) });
        b.addEventListener('click', function () {
          act(b, function () { return after(p); });
        });
        list.push(b);
      }
      function send(name) {
        return function (person) { return request(name, person.uuid).then(function () { return fetchList(true); }); };
      }
      if (g === 'friends') {
        var chat = el('button', { type: 'button', class: 'btn btn-small btn-primary', 'data-action': 'chat', text: t('friends.chat') });
        chat.addEventListener('click', function () { openConversation(p); });
        list.push(chat);
        if (p.online && p.server) {
          var joinButton = el('button', { type: 'button', class: 'btn btn-small', 'data-action': 'join', text: t('friends.join') });
          joinButton.addEventListener('click', function () { join(p); });
          list.push(joinButton);
        }
        action('friends.remove', 'remove', send('remove'));
      } else if (g === 'incoming') {
        action('friends.accept', 'accept', send('accept'));
        action('friends.reject', 'reject', send('reject'));
      } else if (g === 'outgoing') {
        action('friends.cancel', 'reject', send('reject'));
      }
      if (g === 'ignored') action('friends.unignore', 'unignore', send('unignore'));
      else action('friends.ignore', 'ignore', send('ignore'));
      return list;
    }

    function personRow(g, p) {
      var uuid = String(p.uuid || '');
      var facts = [el('span', { class: 'person-id', title: uuid, text: 'ID: ' + uuid.slice(0, 8) })];
      if (g === 'friends') {
        facts.unshift(el('span', { class: 'presence' + (p.online ? ' is-online' : '') }, [
          el('span', { class: 'status-dot ' + (p.online ? 'is-online' : 'is-offline'), 'aria-hidden': 'true' }),
          t(p.online ? 'friends.online' : 'friends.offline')
        ]));
      }
      return el('li', { class: 'person', 'data-uuid': uuid }, [
        el('span', { class: 'avatar', 'aria-hidden': 'true', text: initial(p.name) }),
        el('div', { class: 'person-text' }, [el('strong', { text: String(p.name || '') }), el('span', { class: 'person-facts' }, facts)]),
        el('div', { class: 'person-actions' }, rowButtons(g, p))
      ]);
    }

    function drawGroup(g, people) {
      var group = groups[g];
      group.count.textContent = String(people.length);
      var key = JSON.stringify(people);
      if (key === group.key) return;
      group.key = key;
      var focused = document.activeElement;
      var focusedAction = focused && group.body.contains(focused) ? [focused.closest('.person').getAttribute('data-uuid'), focused.getAttribute('data-action')] : null;
      var rows = new Map();
      group.body.replaceChildren();
      if (!people.length) group.body.appendChild(el('li', { class: 'muted', text: t('friends.empty') }));
      people.forEach(function (p) {
        var rowKey = JSON.stringify(p);
        var old = group.rows.get(p.uuid);
        var row = old && old.key === rowKey ? old.node : personRow(g, p);
        rows.set(p.uuid, { key: rowKey, node: row });
        group.body.appendChild(row);
      });
      group.rows = rows;
      if (focusedAction && !group.body.contains(focused)) {
        var again = rows.get(focusedAction[0]);
        var b = again && again.node.querySelector('[data-action="' + focusedAction[1] + '"]');
        if (b) b.focus();
      } else if (focused && group.body.contains(focused) && document.activeElement !== focused) {
        focused.focus();
      }
    }

    var subscriber = {
      draw: function (data) {
        if (!view.alive) return;
        var me = data.profile || {};
        meInitial.textContent = initial(me.name);
        meName.textContent = me.name || t('friends.profile');
        idField.value = me.uuid || '';
        GROUPS.forEach(function (g) { drawGroup(g, data[g]); });
      },
      fail: function (e) {
        if (!view.alive) return;
        report(e);
        if (!shared.cached) GROUPS.forEach(function (g) { groups[g].count.textContent = '—'; });
      }
    };

    function drawMessages(conversation, friend) {
      var messages = conversation && Array.isArray(conversation.messages) ? conversation.messages : [];
      var lastId = messages.length ? messages[messages.length - 1].id : 0;
      if (lastId === view.lastDrawn) return;
      var first = view.lastDrawn === undefined;
      var nearEnd = convLog.scrollHeight - convLog.scrollTop - convLog.clientHeight <= 40;
      view.lastDrawn = lastId;
      var own = shared.cached && shared.cached.profile ? shared.cached.profile.uuid : null;
      convLog.replaceChildren();
      if (!messages.length) convLog.appendChild(el('p', { class: 'muted', text: t('friends.empty') }));
      messages.forEach(function (m) {
        var mine = own !== null && m.sender === own;
        convLog.appendChild(el('div', { class: 'message' + (mine ? ' is-own' : '') }, [
          el('span', { class: 'message-from', text: mine ? t('friends.you') : String(friend.name || '') }),
          el('p', { class: 'message-body', text: String(m.body === undefined || m.body === null ? '' : m.body) })
        ]));
      });
      if (first || nearEnd) convLog.scrollTop = convLog.scrollHeight;
    }

    function loadMessages() {
      var friend = view.open;
      var generation = view.generation;
      return request('messages', friend.uuid).then(function (conversation) {
        if (!view.alive || generation !== view.generation || view.open !== friend) return false;
        keepConversation(friend.uuid, conversation);
        drawMessages(conversation, friend);
        return true;
      });
    }

    function openConversation(friend) {
      if (!friend || !friend.uuid) return;
      view.returnFocus = document.activeElement;
      view.generation++;
      view.open = friend;
      view.lastDrawn = undefined;
      groups.friends.body.hidden = true;
      panel.hidden = false;
      convTitle.textContent = String(friend.name || '');
      convField.value = '';
      inviteButton.classList.remove('btn-primary');
      var cached = shared.conversations.get(friend.uuid);
      if (cached) drawMessages(cached, friend);
      else convLog.replaceChildren(el('p', { class: 'muted', text: t('friends.loading') }));
      loadMessages().then(function (drawn) { if (drawn) convField.focus(); }, report);
      clearInterval(view.timer);
      view.timer = setInterval(function () {
        if (view.open && !view.busy) loadMessages().catch(report);
      }, CONVERSATION_POLL_MS);
    }

    function closeConversation() {
      var friend = view.open;
      view.generation++;
      view.open = null;
      clearInterval(view.timer);
      view.timer = null;
      panel.hidden = true;
      groups.friends.body.hidden = false;
      inviteButton.classList.add('btn-primary');
      var target = view.returnFocus;
      if (target && target.isConnected && target.offsetParent !== null) target.focus();
      else if (friend) {
        var row = groups.friends.rows.get(friend.uuid);
        var b = row && row.node.querySelector('button');
        if (b) b.focus();
      }
    }

    function sendMessage() {
      var friend = view.open;
      var body = convField.value;
      if (!friend || !body.trim()) return Promise.resolve();
      return act(send, function () {
        return request('message', friend.uuid, body).then(function () {
          // Whatever was typed while the message travelled stays in the field.
          if (convField.value === body) convField.value = '';
          return loadMessages();
        });
      });
    }

    send.addEventListener('click', sendMessage);
    convField.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        sendMessage();
      }
    });
    back.addEventListener('click', closeConversation);
    convRefresh.addEventListener('click', function () { act(convRefresh, loadMessages); });

    var unsubscribe = subscribe(subscriber);
    shared.page = {
      open: openConversation,
      unmount: function () {
        view.alive = false;
        clearInterval(view.timer);
        unsubscribe();
      },
      view: view
    };
    if (shared.requested) {
      var friend = shared.requested;
      shared.requested = null;
      openConversation(friend);
    }
  }

  function unmount() {
    var page = shared.page;
    shared.page = null;
    if (page) page.unmount();
  }

  function selectConversation(person) {
    if (shared.page) shared.page.open(person);
    else shared.requested = person;
  }

  function preload(api) {
    shared.api = api;
    return fetchList(false).then(function () {}, function () {});
  }

  window.MarvoltFriends = {
    preload: preload,
    mount: mount,
    unmount: unmount,
    disconnect: disconnect,
    mountRoster: mountRoster,
    selectConversation: selectConversation
  };
})();
