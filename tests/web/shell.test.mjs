// The text tables, the command bridge over WebKit's script message handler, and the splash page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { foreignRequests, screenshotPath, suite } from './harness.mjs';

const { ctx, open, done } = suite();

test('every English key is in the Polish table with the same placeholders', async () => {
  const run = await open();
  const tables = await run.page.evaluate(async () => (await import('/lib/i18n.js')).tables);
  const holders = (s) => [...String(s).matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
  assert.deepEqual(Object.keys(tables).sort(), ['en', 'pl']);
  for (const [key, text] of Object.entries(tables.en)) {
    assert.ok(Object.hasOwn(tables.pl, key), `Polish lacks "${key}"`);
    assert.ok(tables.pl[key].length > 0, `Polish "${key}" is empty`);
    assert.deepEqual(holders(tables.pl[key]), holders(text), `placeholders of "${key}"`);
  }
  assert.deepEqual(
    Object.keys(tables.pl).filter((k) => !Object.hasOwn(tables.en, k)),
    [],
    'Polish keys without English source',
  );
  const fixed = {
    'titlebar.community': 'Community',
    'titlebar.minimize': 'Minimize',
    'titlebar.maximize': 'Maximize',
    'titlebar.restore': 'Restore',
    'titlebar.close': 'Close',
    'settings.language.en': 'English',
    'settings.language.pl': 'Polski',
    'account.success': 'Signed in as {name}.',
    'install.done.installed': 'Marvolt {version} installed.',
    'install.done.repaired': 'Marvolt {version} repaired.',
    'toast.update.available': 'A new version is available: {version}.',
    'toast.update.current': 'You are up to date.',
    'install.done.offline': 'Offline: using the installed Marvolt {version}.',
  };
  for (const [k, v] of Object.entries(fixed)) assert.equal(tables.en[k], v, k);
  for (const k of [
    'nav.play',
    'nav.servers',
    'nav.skin',
    'nav.capes',
    'nav.settings',
    'nav.about',
    'common.cancel',
    'common.close',
    'common.delete',
    'common.ok',
    'common.save',
  ])
    assert.ok(tables.en[k], k);
  assert.equal(tables.pl['settings.language.en'], 'English');
  assert.equal(tables.pl['account.success'], 'Zalogowano jako {name}.');
  assert.equal(tables.pl['toast.update.current'], 'Masz najnowszą wersję.');
  await done(run);
});

test('text look-up: fallbacks, placeholders and language selection', async () => {
  const run = await open();
  const got = await run.page.evaluate(async () => {
    const i18n = await import('/lib/i18n.js');
    i18n.tables.en['only.english'] = 'Only {what}';
    i18n.tables.pl['empty.polish'] = '';
    i18n.tables.en['empty.polish'] = 'English instead';
    const out = {};
    out.code = i18n.setLang('pl');
    out.lang = i18n.lang();
    out.attr = document.documentElement.lang;
    out.polish = i18n.t('account.success', { name: 'Alex' });
    out.missingPolish = i18n.t('only.english', { what: 'English' });
    out.emptyPolish = i18n.t('empty.polish');
    out.missingBoth = i18n.t('no.such.key');
    out.noValue = i18n.t('install.done.installed');
    out.nullValue = i18n.t('install.done.installed', { version: null });
    out.zero = i18n.t('play.status.installed', { version: 0, build: 0 });
    out.fallback = i18n.setLang('de');
    out.attr2 = document.documentElement.lang;
    out.languages = [...i18n.languages];
    return out;
  });
  assert.deepEqual(got, {
    code: 'pl',
    lang: 'pl',
    attr: 'pl',
    polish: 'Zalogowano jako Alex.',
    missingPolish: 'Only English',
    emptyPolish: 'English instead',
    missingBoth: 'no.such.key',
    noValue: 'Zainstalowano Marvolt .',
    nullValue: 'Zainstalowano Marvolt .',
    zero: 'Marvolt 0 · wydanie 0',
    fallback: 'en',
    attr2: 'en',
    languages: ['en', 'pl'],
  });
  await done(run);
});

test('the bridge posts {cmd, args}, parses the JSON answer and delivers events', async () => {
  const context = await ctx.browser.newContext();
  const page = await context.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.addInitScript(() => {
    // A stand-in for WebKitGTK's script message handler with reply.
    window.__posted = [];
    window.webkit = {
      messageHandlers: {
        mv: {
          postMessage(msg) {
            window.__posted.push(msg);
            if (msg.cmd === 'fails') return Promise.reject('INVALID_NAME');
            if (msg.cmd === 'text') return Promise.resolve('"line one\\nline two"');
            return Promise.resolve(JSON.stringify({ echo: msg.args }));
          },
        },
      },
    };
  });
  await page.goto(ctx.server.origin + '/splash.html');
  const out = await page.evaluate(async () => {
    const b = await import('/lib/bridge.js');
    const seen = [];
    const stop = b.listen('game://state', (p) => seen.push(p));
    window.__mvEmit('game://state', { running: true, pid: 7, exit_code: null });
    stop();
    window.__mvEmit('game://state', { running: false, pid: null, exit_code: 0 });
    return {
      answer: await b.invoke('skin_get', { name: 'Alex', uuid: null }),
      noArgs: await b.invoke('bootstrap'),
      text: await b.invoke('text', {}),
      failure: await b.invoke('fails', {}).then(
        () => 'resolved',
        (e) => e,
      ),
      posted: window.__posted,
      seen,
      emitter: Object.getOwnPropertyDescriptor(window, '__mvEmit').writable,
    };
  });
  assert.deepEqual(out.answer, { echo: { name: 'Alex', uuid: null } });
  assert.deepEqual(out.noArgs, { echo: {} });
  assert.equal(out.text, 'line one\nline two');
  assert.equal(out.failure, 'INVALID_NAME');
  assert.deepEqual(
    out.posted.map((m) => m.cmd),
    ['skin_get', 'bootstrap', 'text', 'fails'],
  );
  assert.deepEqual(out.seen, [{ running: true, pid: 7, exit_code: null }]);
  assert.equal(out.emitter, false, 'the event entry cannot be replaced by page code');
  assert.deepEqual(foreignRequests(requests, ctx.server.origin), []);
  await context.close();
});

test('splash: loading look, progress that never goes back, and the fade', async () => {
  const run = await open({ path: '/splash.html', context: { viewport: { width: 320, height: 340 } } });
  const { page } = run;
  const look = () =>
    page.evaluate(() => ({
      loading: document.getElementById('card').classList.contains('is-loading'),
      bar: !document.getElementById('logo-progress').hidden,
      pct: document.getElementById('logo-progress').getAttribute('aria-valuenow'),
      status: document.getElementById('status').textContent,
      nameShown: getComputedStyle(document.querySelector('.name')).display !== 'none',
    }));
  const emit = (e, p) => page.evaluate(([e, p]) => window.__mock.emit(e, p), [e, p]);
  assert.deepEqual(await look(), { loading: true, bar: false, pct: '0', status: 'Starting…', nameShown: false });
  await emit('splash://progress', { p: 0.4, text: 'Checking for updates' });
  assert.deepEqual(await look(), {
    loading: false,
    bar: true,
    pct: '40',
    status: 'Checking for updates',
    nameShown: true,
  });
  await emit('splash://progress', { p: 0.2, text: '' });
  assert.deepEqual(await look(), {
    loading: false,
    bar: true,
    pct: '40',
    status: 'Checking for updates',
    nameShown: true,
  });
  await emit('splash://progress', { p: 7, text: 'Almost' });
  assert.equal((await look()).pct, '100');
  await emit('splash://loading', { text: '' });
  assert.deepEqual(await look(), { loading: true, bar: false, pct: '100', status: 'Almost', nameShown: false });
  await emit('splash://progress', { p: 0.125, text: 'Downloading' });
  assert.equal((await look()).pct, '13', 'a new run starts again from zero');
  await page.waitForTimeout(500);
  await page.screenshot({ path: screenshotPath('splash-progress.png'), omitBackground: true });
  await emit('splash://fade', {});
  assert.equal(await page.evaluate(() => document.getElementById('card').classList.contains('is-fading')), true);
  await done(run);
});
