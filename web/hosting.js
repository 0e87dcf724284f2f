// The hosting page: the Orbenna dashboard for servers rented by the player. Its texts are Polish
// only and live here, not in the text tables. The page never sees a credential: every step is a
// command, and what the service answers is drawn as plain text.
(function () {
  'use strict';

  var RENEW_MS = 15 * 60 * 1000;
  var LOGIN_POLL_MS = 2000;
  var LOGIN_POLLS = 90;
  var KEEPALIVE_MS = 60000;
  var UPLOAD_LIMIT = 16 * 1024 * 1024;
  var PENDING_KEY = 'hosting.pending';

  var TEXTS = {
    HOSTING_LOGIN_REQUIRED: 'Zaloguj się do konta Orbenna, do którego należą Twoje serwery. Konto Minecraft zostanie wykorzystane z launchera.',
    MICROSOFT_LOGIN_REQUIRED: 'Hosting Orbenna wymaga konta Minecraft Java. Zaloguj się w menu konta launchera.',
    HOSTING_COOKIE_ACCESS: 'Nie udało się wczytać zapisanej sesji Orbenna. Odśwież i spróbuj ponownie.',
    HOSTING_REQUEST_FAILED: 'Nie udało się pobrać danych hostingu. Spróbuj ponownie.',
    HOSTING_INVALID_RESPONSE: 'Panel hostingu jest teraz niedostępny. Spróbuj ponownie później.'
  };

  var hosting = { preloaded: null, page: null };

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

  function errorOf(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function reportText(e) {
    var code = errorOf(e);
    return Object.prototype.hasOwnProperty.call(TEXTS, code) ? TEXTS[code] : code;
  }

  var storage = {
    get: function () {
      try {
        var raw = window.localStorage.getItem(PENDING_KEY);
        return raw ? JSON.parse(raw) : null;
      } catch (e) { return null; }
    },
    set: function (value) {
      try { window.localStorage.setItem(PENDING_KEY, JSON.stringify(value)); } catch (e) { /* skipped */ }
    },
    remove: function () {
      try { window.localStorage.removeItem(PENDING_KEY); } catch (e) { /* skipped */ }
    }
  };

  function uuid() {
    if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID();
    var b = new Uint8Array(16);
    window.crypto.getRandomValues(b);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    var h = Array.from(b, function (x) { return (x + 0x100).toString(16).slice(1); }).join('');
    return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
  }

  function arrayOf(answer, key) {
    if (Array.isArray(answer)) return answer;
    if (answer && Array.isArray(answer[key])) return answer[key];
    return [];
  }

  function scalarRows(record) {
    var rows = [];
    if (!record || typeof record !== 'object') return rows;
    Object.keys(record).forEach(function (k) {
      var v = record[k];
      if (v === null || typeof v === 'object') return;
      rows.push(el('dt', { text: k }), el('dd', { text: String(v) }));
    });
    return el('dl', { class: 'kv' }, rows);
  }

  function bytesToBase64(buffer) {
    var bytes = new Uint8Array(buffer);
    var out = '';
    for (var i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(out);
  }

  function preload(api) {
    hosting.preloaded = null;
    return Promise.resolve(api('hosting_connect')).then(function (connection) {
      var consent = !!(connection && connection.consentRequired);
      return Promise.resolve(api('hosting_read', { resource: consent ? 'legal' : 'servers', id: null })).then(function (data) {
        hosting.preloaded = { connection: connection, consent: consent, data: data };
      });
    }).catch(function (e) {
      hosting.preloaded = { error: errorOf(e) };
    });
  }

  function mount(box, api) {
    unmount();
    var page = { alive: true, view: 0, renew: null, poll: null, keepalive: null };
    hosting.page = page;

    var signIn = el('button', { type: 'button', class: 'btn btn-primary', hidden: true, text: 'Zaloguj do Orbenna' });
    var refresh = el('button', { type: 'button', class: 'btn', text: 'Odśwież serwery' });
    var checkPurchase = el('button', { type: 'button', class: 'btn', text: 'Sprawdź ostatni zakup' });
    var documents = el('button', { type: 'button', class: 'btn', text: 'Dokumenty i zgody' });
    var status = el('p', { class: 'status-line', role: 'status', text: 'Wczytywanie Twoich serwerów…' });
    var body = el('div', { class: 'hosting-body' });
    box.appendChild(el('header', { class: 'page-head' }, [
      el('div', { class: 'page-head-text' }, [el('h1', { text: 'Własne serwery' }), el('p', { class: 'muted', text: 'Orbenna · konsola, pliki i zarządzanie hostingiem' })])
    ]));
    box.appendChild(el('div', { class: 'button-row hosting-controls' }, [signIn, refresh, checkPurchase, documents]));
    box.appendChild(status);
    box.appendChild(body);

    function say(text, failed) {
      status.textContent = text;
      status.classList.toggle('is-error', !!failed);
    }

    function report(e) {
      if (!page.alive) return;
      say(reportText(e), true);
    }

    function read(resource, id) {
      return Promise.resolve(api('hosting_read', { resource: resource, id: id === undefined ? null : id }));
    }

    function action(name, input, id) {
      return Promise.resolve(api('hosting_action', { action: name, input: input || {}, id: id === undefined ? null : id }));
    }

    // A new view: answers that belong to an older one are dropped.
    function newView() {
      page.view++;
      stopKeepalive();
      body.replaceChildren();
      return page.view;
    }

    function current(view) {
      return page.alive && view === page.view;
    }

    // Every button's job: "Trwa operacja…", then "Gotowe." or the reported error.
    function job(button, work) {
      return function () {
        if (button.disabled) return Promise.resolve();
        button.disabled = true;
        say('Trwa operacja…');
        return Promise.resolve().then(work).then(function () {
          if (page.alive) say('Gotowe.');
        }, report).then(function () { button.disabled = false; });
      };
    }

    function button(label, work, kind) {
      var b = el('button', { type: 'button', class: 'btn' + (kind ? ' btn-' + kind : ''), text: label });
      b.addEventListener('click', job(b, work));
      return b;
    }

    function field(labelText, props) {
      var input = el(props && props.tag === 'textarea' ? 'textarea' : 'input', Object.assign({ class: 'field' }, props || {}, { tag: null }));
      return { input: input, node: el('label', { class: 'hosting-field' }, [el('span', { class: 'field-label', text: labelText }), input]) };
    }

    function stopKeepalive() {
      clearInterval(page.keepalive);
      page.keepalive = null;
    }

    function stopPoll() {
      clearInterval(page.poll);
      page.poll = null;
    }

    function startRenewal() {
      clearInterval(page.renew);
      page.renew = setInterval(function () {
        Promise.resolve(api('hosting_connect')).catch(report);
      }, RENEW_MS);
    }

    function connected(connection) {
      stopPoll();
      signIn.hidden = true;
      startRenewal();
      return connection && connection.consentRequired ? showConsent() : showServers();
    }

    function connect() {
      // A fresh answer makes the one kept from the start-up stale.
      hosting.preloaded = null;
      return Promise.resolve(api('hosting_connect')).then(function (connection) {
        if (page.alive) return connected(connection);
      }, function (e) {
        signIn.hidden = errorOf(e) !== 'HOSTING_LOGIN_REQUIRED';
        throw e;
      });
    }

    function startSignInPoll() {
      stopPoll();
      var tries = 0;
      page.poll = setInterval(function () {
        if (!page.alive || signIn.hidden || tries >= LOGIN_POLLS) {
          stopPoll();
          return;
        }
        tries++;
        Promise.resolve(api('hosting_connect')).then(function (connection) {
          if (page.alive && !signIn.hidden) {
            connected(connection).then(function () { if (page.alive) say('Gotowe.'); }, report);
          }
        }, function (e) {
          if (errorOf(e) !== 'HOSTING_LOGIN_REQUIRED') report(e);
        });
      }, LOGIN_POLL_MS);
    }

    signIn.addEventListener('click', job(signIn, function () {
      return Promise.resolve(api('hosting_open')).then(startSignInPoll);
    }));
    refresh.addEventListener('click', job(refresh, connect));
    documents.addEventListener('click', job(documents, function () { return showConsent(); }));
    checkPurchase.addEventListener('click', job(checkPurchase, function () {
      var pending = storage.get();
      if (!pending) throw 'Brak oczekującego zakupu.';
      return read('request', pending.requestId).then(function (answer) {
        var view = newView();
        body.appendChild(el('h2', { text: 'Stan zakupu' }));
        body.appendChild(scalarRows(answer));
        finishPending(answer);
        return view;
      });
    }));

    function finishPending(answer) {
      var s = answer && answer.status;
      if (s === 'COMPLETE' || s === 'REJECTED') storage.remove();
    }

    // ---------------------------------------------------------------- consent

    function showConsent(kept) {
      var view = newView();
      var legal = kept !== undefined ? Promise.resolve(kept) : read('legal');
      return legal.then(function (record) {
        if (!current(view)) return;
        var docs = record && record.documents !== undefined ? record.documents : record;
        var links = [];
        if (docs && typeof docs === 'object') {
          Object.keys(docs).forEach(function (k) {
            var d = docs[k];
            var url = typeof d === 'string' ? d : d && typeof d === 'object' && typeof d.url === 'string' ? d.url : null;
            // Only https documents are offered: the browser opens whatever this hands it.
            if (!url || url.indexOf('https://') !== 0) return;
            var name = d && typeof d === 'object' ? d.title || d.name || url : url;
            links.push(el('button', { type: 'button', class: 'btn btn-small', text: String(name), onclick: function () {
              Promise.resolve(api('open_url', { url: url })).catch(report);
            } }));
          });
        }
        var checks = ['Akceptuję regulamin', 'Zapoznałem się z polityką prywatności', 'Zapoznałem się z polityką zwrotów'].map(function (label) {
          var box = el('input', { type: 'checkbox' });
          return { box: box, node: el('label', { class: 'check' }, [box, el('span', { text: label })]) };
        });
        body.appendChild(el('h2', { text: 'Dokumenty hostingu' }));
        body.appendChild(el('div', { class: 'button-row' }, links));
        checks.forEach(function (c) { body.appendChild(c.node); });
        body.appendChild(button('Potwierdź i przejdź do serwerów', function () {
          if (!checks.every(function (c) { return c.box.checked; })) throw 'Zaznacz wszystkie wymagane potwierdzenia.';
          return action('consent', {
            version: record && record.version, termsAccepted: true, privacyAcknowledged: true, refundPolicyAcknowledged: true
          }).then(function () { return showServers(); });
        }, 'primary'));
      });
    }

    // ---------------------------------------------------------------- servers

    function showServers(kept) {
      var view = newView();
      var data = kept !== undefined ? Promise.resolve(kept) : read('servers');
      return data.then(function (answer) {
        if (!current(view)) return;
        var servers = arrayOf(answer, 'servers');
        body.appendChild(el('div', { class: 'card-head' }, [
          el('h2', { text: 'Twoje serwery' }),
          button('Utwórz serwer', function () { return showPurchase(null); }, 'primary')
        ]));
        if (!servers.length) {
          body.appendChild(el('p', { class: 'muted', text: 'Nie masz jeszcze serwerów.' }));
          return;
        }
        var list = el('ul', { class: 'hosting-list' });
        servers.forEach(function (s) {
          if (!s || typeof s !== 'object') return;
          var line = [s.status, s.address || s.subdomain].filter(function (x) { return x !== undefined && x !== null && x !== ''; }).join(' · ');
          list.appendChild(el('li', { class: 'hosting-server' }, [
            el('div', { class: 'set-text' }, [el('strong', { text: String(s.name || s.id || '') }), el('span', { class: 'muted', text: line })]),
            button('Zarządzaj', function () { return showServer(s.id); })
          ]));
        });
        body.appendChild(list);
      });
    }

    function showServer(id) {
      var view = newView();
      return read('server', id).then(function (answer) {
        if (!current(view)) return;
        var server = answer && answer.server && typeof answer.server === 'object' ? answer.server : answer || {};
        body.appendChild(el('h2', { text: String(server.name || 'Serwer') }));
        body.appendChild(scalarRows(server));
        body.appendChild(el('div', { class: 'button-row' }, ['start', 'stop', 'restart'].map(function (a) {
          var label = { start: 'Uruchom', stop: 'Zatrzymaj', restart: 'Restart' }[a];
          return button(label, function () {
            return action('power', { action: a }, id).then(function () { return showServer(id); });
          });
        })));

        var keep = el('input', { type: 'checkbox' });
        keep.addEventListener('change', function () {
          if (keep.checked) {
            var beat = function () {
              return action('keepalive', {}, id).catch(function (e) {
                stopKeepalive();
                keep.checked = false;
                report(e);
              });
            };
            beat();
            stopKeepalive();
            page.keepalive = setInterval(beat, KEEPALIVE_MS);
          } else {
            stopKeepalive();
            action('keepalive-stop', {}, id).catch(report);
          }
        });
        body.appendChild(el('label', { class: 'check' }, [keep, el('span', { text: 'Utrzymuj serwer aktywny (co 60 sekund)' })]));

        var name = field('Nazwa serwera', { type: 'text' });
        var description = field('Opis', { type: 'text' });
        name.input.value = server.name || '';
        description.input.value = server.description || '';
        body.appendChild(el('div', { class: 'hosting-form' }, [name.node, description.node,
          button('Zapisz nazwę i opis', function () { return action('update', { name: name.input.value, description: description.input.value }, id); })]));
        body.appendChild(el('div', { class: 'button-row' }, [
          button('Zmień lub odnów plan', function () { return showPurchase(id); }),
          button('Konsola', function () { return showConsole(id); }),
          button('Pliki', function () { return showFiles(id, '/'); })
        ]));
        var slug = field('Nowa subdomena', { type: 'text' });
        body.appendChild(el('div', { class: 'hosting-form' }, [slug.node, button('Zmień subdomenę', function () {
          return action('domain', { slug: slug.input.value, expectedRevision: String(server.identityRevision), requestId: uuid() }, id);
        })]));

        var confirmName = field('Wpisz dokładną nazwę serwera', { type: 'text' });
        var factor = field('Kod 2FA (jeśli wymagany)', { type: 'password', autocomplete: 'one-time-code' });
        body.appendChild(el('details', { class: 'danger-zone' }, [
          el('summary', { text: 'Usuń serwer i jego dane' }),
          confirmName.node, factor.node,
          button('Trwale usuń serwer', function () {
            if (confirmName.input.value !== server.name) throw 'Nazwa nie pasuje.';
            var input = { confirmed: true, confirmName: confirmName.input.value };
            if (factor.input.value) input.factorCode = factor.input.value;
            return action('delete', input, id).then(function () { return showServers(); });
          }, 'danger')
        ]));
      });
    }

    // ---------------------------------------------------------------- console

    function consoleText(answer) {
      if (answer && Array.isArray(answer.lines)) {
        return answer.lines.map(function (l) {
          if (typeof l === 'string') return l;
          if (l && typeof l === 'object') return String(l.message !== undefined ? l.message : l.text !== undefined ? l.text : '');
          return '';
        }).join('\n');
      }
      if (answer && typeof answer.output === 'string') return answer.output;
      if (answer && typeof answer.content === 'string') return answer.content;
      return 'Brak wpisów.';
    }

    function showConsole(id) {
      var view = newView();
      var log = el('pre', { class: 'log hosting-console', tabindex: '0' });
      var reload = function () {
        return read('console', id).then(function (answer) {
          if (!current(view)) return;
          log.textContent = consoleText(answer) || 'Brak wpisów.';
          log.scrollTop = log.scrollHeight;
        });
      };
      var command = field('Polecenie', { type: 'text', spellcheck: 'false' });
      body.appendChild(el('h2', { text: 'Konsola' }));
      body.appendChild(log);
      body.appendChild(el('div', { class: 'button-row' }, [button('Odśwież', reload)]));
      body.appendChild(el('div', { class: 'hosting-form' }, [command.node, button('Wyślij polecenie', function () {
        return action('console', { command: command.input.value }, id).then(function () {
          command.input.value = '';
          return reload();
        });
      })]));
      body.appendChild(button('Wróć', function () { return showServer(id); }));
      return reload();
    }

    // ---------------------------------------------------------------- files

    function showFiles(id, path) {
      var view = newView();
      return action('files', { action: 'list', path: path }, id).then(function (answer) {
        if (!current(view)) return;
        var entries = answer && Array.isArray(answer.files) ? answer.files : answer && Array.isArray(answer.entries) ? answer.entries : Array.isArray(answer) ? answer : [];
        var base = path.replace(/\/+$/, '');
        var dir = field('Ścieżka katalogu', { type: 'text', spellcheck: 'false' });
        dir.input.value = path;
        body.appendChild(el('h2', { text: 'Pliki' }));
        body.appendChild(el('div', { class: 'hosting-form' }, [dir.node, button('Otwórz katalog', function () { return showFiles(id, dir.input.value); })]));
        var list = el('div', { class: 'hosting-files' });
        entries.forEach(function (e) {
          if (!e || typeof e !== 'object') return;
          var full = typeof e.path === 'string' ? e.path : base + '/' + e.name;
          var isDir = e.isDirectory === true || e.type === 'directory';
          list.appendChild(button((isDir ? '📁 ' : '') + String(e.name || full), function () {
            return isDir ? showFiles(id, full) : showEditor(id, full, false);
          }));
        });
        body.appendChild(list);
        var target = field('Nowy plik lub katalog', { type: 'text', spellcheck: 'false' });
        target.input.value = base + '/';
        var picker = el('input', { type: 'file', class: 'file-input' });
        body.appendChild(el('div', { class: 'hosting-form' }, [
          target.node,
          button('Utwórz katalog', function () {
            return action('files', { action: 'mkdir', path: target.input.value }, id).then(function () { return showFiles(id, path); });
          }),
          picker,
          button('Wyślij plik', function () {
            var file = picker.files && picker.files[0];
            if (!file) throw 'Wybierz plik.';
            if (file.size > UPLOAD_LIMIT) throw 'Limit pliku: 16 MiB.';
            return file.arrayBuffer().then(function (buffer) {
              return action('files', { action: 'upload', path: target.input.value, base64: bytesToBase64(buffer) }, id);
            }).then(function () { return showFiles(id, path); });
          }),
          button('Utwórz plik', function () { return showEditor(id, target.input.value, true); })
        ]));
        body.appendChild(button('Wróć', function () { return showServer(id); }));
      });
    }

    function showEditor(id, path, isNew) {
      var view = newView();
      var content = isNew ? Promise.resolve({ content: '' }) : action('files', { action: 'read', path: path }, id);
      return content.then(function (answer) {
        if (!current(view)) return;
        var area = el('textarea', { class: 'field hosting-editor', rows: 16, spellcheck: 'false', 'aria-label': path });
        area.value = answer && typeof answer.content === 'string' ? answer.content : '';
        var destination = field('Nowa ścieżka', { type: 'text', spellcheck: 'false' });
        destination.input.value = path;
        var confirmPath = field('Aby usunąć, wpisz pełną ścieżkę', { type: 'text', spellcheck: 'false' });
        var factor = field('Kod 2FA (jeśli wymagany)', { type: 'password', autocomplete: 'one-time-code' });
        body.appendChild(el('h2', { text: path }));
        body.appendChild(area);
        body.appendChild(el('div', { class: 'button-row' }, [
          button('Zapisz', function () { return action('files', { action: 'write', path: path, content: area.value }, id); }, 'primary'),
          button('Pobierz plik', function () {
            return action('files', { action: 'download', path: path }, id).then(function (file) {
              var raw = atob(file && typeof file.base64 === 'string' ? file.base64 : '');
              var bytes = new Uint8Array(raw.length);
              for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
              var address = URL.createObjectURL(new Blob([bytes]));
              var link = el('a', { href: address, download: path.split('/').pop() || 'plik', class: 'offscreen' });
              document.body.appendChild(link);
              link.click();
              link.remove();
              setTimeout(function () { URL.revokeObjectURL(address); }, 10000);
            });
          })
        ]));
        body.appendChild(el('div', { class: 'hosting-form' }, [destination.node, button('Przenieś / zmień nazwę', function () {
          return action('files', { action: 'rename', path: path, destination: destination.input.value }, id).then(function () { return showFiles(id, '/'); });
        })]));
        body.appendChild(el('div', { class: 'hosting-form' }, [confirmPath.node, factor.node, button('Usuń plik', function () {
          if (confirmPath.input.value !== path) throw 'Ścieżka nie pasuje.';
          var input = { action: 'delete', path: path, confirmed: true };
          if (factor.input.value) input.factorCode = factor.input.value;
          return action('files', input, id).then(function () { return showFiles(id, '/'); });
        }, 'danger')]));
        body.appendChild(button('Wróć do plików', function () { return showFiles(id, '/'); }));
      });
    }

    // ---------------------------------------------------------------- purchases

    function options(select, items, labelOf, valueOf) {
      select.replaceChildren();
      items.forEach(function (item) {
        select.appendChild(el('option', { value: String(valueOf(item)), text: String(labelOf(item)) }));
      });
    }

    function pick(item, keys) {
      if (item && typeof item === 'object') {
        for (var i = 0; i < keys.length; i++) if (item[keys[i]] !== undefined && item[keys[i]] !== null) return item[keys[i]];
      }
      return item;
    }

    function showPurchase(serverId) {
      if (storage.get()) return Promise.reject('Sprawdź ostatni zakup przed kolejną wyceną.');
      var view = newView();
      return Promise.all([read('plans'), read('engines')]).then(function (answers) {
        if (!current(view)) return;
        var name = field('Nazwa', { type: 'text' });
        var slug = field('Subdomena', { type: 'text', spellcheck: 'false' });
        var plan = el('select', { class: 'field' });
        var engine = el('select', { class: 'field' });
        options(plan, arrayOf(answers[0], 'plans'), function (p) { return pick(p, ['name', 'id']); }, function (p) { return pick(p, ['id', 'name']); });
        options(engine, arrayOf(answers[1], 'engines'), function (p) { return pick(p, ['name', 'id']); }, function (p) { return pick(p, ['id', 'name']); });
        var version = field('Wersja gry', { type: 'text', spellcheck: 'false' });
        var period = el('select', { class: 'field' });
        options(period, ['monthly', 'yearly'], function (x) { return x; }, function (x) { return x; });
        var versions = el('div', { class: 'hosting-versions' });
        body.appendChild(el('h2', { text: 'Nowy serwer' }));
        body.appendChild(el('div', { class: 'hosting-form' }, [
          name.node, slug.node,
          el('label', { class: 'hosting-field' }, [el('span', { class: 'field-label', text: 'Plan' }), plan]),
          el('label', { class: 'hosting-field' }, [el('span', { class: 'field-label', text: 'Silnik' }), engine]),
          version.node,
          el('label', { class: 'hosting-field' }, [el('span', { class: 'field-label', text: 'Okres' }), period])
        ]));
        body.appendChild(versions);
        body.appendChild(el('div', { class: 'button-row' }, [
          button('Pokaż dostępne wersje', function () {
            return read('versions', engine.value).then(function (answer) {
              if (!current(view)) return;
              var select = el('select', { class: 'field' });
              options(select, arrayOf(answer, 'versions'), function (v) { return pick(v, ['version', 'id']); }, function (v) { return pick(v, ['version', 'id']); });
              select.addEventListener('change', function () { version.input.value = select.value; });
              if (select.options.length) version.input.value = select.value;
              versions.replaceChildren(select);
            });
          }),
          button('Oblicz wycenę', function () {
            var input = { name: name.input.value, slug: slug.input.value, software: engine.value, version: version.input.value, planId: plan.value, billingPeriod: period.value };
            var quote = serverId ? action('upgrade-quote', input, serverId) : action('quote', input);
            return quote.then(function (answer) { if (current(view)) showConfirmation(answer, serverId); });
          }, 'primary')
        ]));
      });
    }

    function showConfirmation(quote, serverId) {
      newView();
      var factor = field('Kod 2FA (jeśli wymagany)', { type: 'password', autocomplete: 'one-time-code' });
      body.appendChild(el('h2', { text: 'Potwierdzenie zakupu' }));
      body.appendChild(scalarRows(quote));
      body.appendChild(el('p', { class: 'notice', text: 'Brak automatycznego odnowienia. Sprawdź zasoby, cenę coins i termin ważności wyceny przed potwierdzeniem.' }));
      body.appendChild(factor.node);
      body.appendChild(el('div', { class: 'button-row' }, [
        button('Potwierdzam zakup', function () {
          var pending = {
            requestId: uuid(),
            quoteId: quote && (quote.quoteId !== undefined ? quote.quoteId : quote.id),
            action: serverId ? 'upgrade' : 'create',
            serverId: serverId || null
          };
          // Stored before the purchase goes out: a crash in between must not let a second one through.
          storage.set(pending);
          return action(pending.action, { quoteId: pending.quoteId, requestId: pending.requestId, confirmed: true, factorCode: factor.input.value }, serverId || null)
            .then(function () { return read('request', pending.requestId); })
            .then(function (answer) {
              finishPending(answer);
              return showServers();
            });
        }, 'primary'),
        button('Anuluj', function () { return showServers(); })
      ]));
    }

    // ---------------------------------------------------------------- first view

    var kept = hosting.preloaded;
    var first;
    if (kept && kept.error) {
      first = Promise.reject(kept.error);
      signIn.hidden = kept.error !== 'HOSTING_LOGIN_REQUIRED';
    } else if (kept) {
      startRenewal();
      first = kept.consent ? showConsent(kept.data) : showServers(kept.data);
    } else {
      first = connect();
    }
    first.then(function () {
      if (page.alive && status.textContent === 'Wczytywanie Twoich serwerów…') say('');
    }, report);
  }

  function unmount() {
    var page = hosting.page;
    hosting.page = null;
    if (!page) return;
    page.alive = false;
    page.view++;
    clearInterval(page.renew);
    clearInterval(page.poll);
    clearInterval(page.keepalive);
  }

  function disconnect() {
    unmount();
    hosting.preloaded = null;
  }

  window.MarvoltHosting = { preload: preload, mount: mount, unmount: unmount, disconnect: disconnect };
})();
