// The frame after the start: events redraw it, the title bar, links, dialogs and focus,
// notifications, appearance and remote texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bootInfo,
  callNames,
  calls,
  defaultAnswers,
  emit,
  freezeClock,
  installMock,
  suite,
  toastTexts,
} from './harness.mjs';

const { ctx, ready, done } = suite();

test('game job events redraw the install ring and the play page', async () => {
  const run = await ready();
  const { page } = run;
  await emit(page, 'install://progress', {
    phase: 'download',
    done: 5,
    total: 10,
    fraction: 0.5,
    text: 'Downloading 5 of 10 files',
  });
  const running = await page.evaluate(() => ({
    ring: document.getElementById('rail-install').className,
    value: document.getElementById('rail-install').style.getPropertyValue('--mv-ring'),
    label: document.getElementById('rail-install').getAttribute('aria-label'),
    title: document.querySelector('.progress-title')?.textContent,
    text: document.querySelector('.progress-text')?.textContent,
    button: document.querySelector('.btn-launch'),
  }));
  assert.match(running.ring, /is-running/);
  assert.equal(running.value, '50');
  assert.equal(
    running.label,
    'Working… · 50%\nDownloading 5 of 10 files',
    'an unknown phase is labelled as work in general',
  );
  assert.equal(running.title, 'Working… · 50%', 'the panel gives the percentage with its unit');
  assert.equal(running.text, 'Downloading 5 of 10 files');
  assert.equal(running.button, null, 'the progress panel takes the place of the launch button');
  await emit(page, 'install://progress', { phase: 'assets', done: 1, total: 4, fraction: null, text: 'Sounds' });
  assert.equal(await page.textContent('.progress-title'), 'Preparing game assets…');
  assert.match(await page.getAttribute('.play-area .progress', 'class'), /is-indeterminate/);

  await page.evaluate(() => {
    window.__mock.answers.install_state = {
      running: false,
      mode: 'install',
      progress: null,
      message: 'done',
      error: null,
      offline: false,
      update_available: null,
      update_build: null,
      installed: { version: '1.5.0', build: 500 },
    };
    window.__mock.answers.bootstrap.install = window.__mock.answers.install_state;
  });
  await emit(page, 'install://finished', {
    ok: true,
    kind: 'installed',
    message: 'done',
    error: null,
    installed: { version: '1.5.0', build: 500 },
  });
  await page.waitForSelector('#toasts .toast-success');
  assert.deepEqual(await toastTexts(page), [['status', 'Marvolt 1.5.0 installed.']]);
  const names = await callNames(page);
  const tail = names.slice(names.lastIndexOf('install_state'));
  assert.deepEqual(tail.slice(0, 2), ['install_state', 'bootstrap'], 'install state first, then the start-up record');
  assert.equal(await page.textContent('.btn-launch .launch-label'), 'Launch 26.3');
  assert.doesNotMatch(await page.getAttribute('#rail-install', 'class'), /is-running/);

  await emit(page, 'install://finished', {
    ok: false,
    kind: 'failed',
    message: '',
    error: 'Signature check failed.',
    installed: null,
  });
  await page.waitForSelector('#toasts .toast-error');
  assert.ok((await toastTexts(page)).some(([role, text]) => role === 'alert' && text === 'Signature check failed.'));

  // An automatic job that ends current says nothing.
  const before = (await toastTexts(page)).length;
  await emit(page, 'install://finished', { ok: true, kind: 'current', message: '', error: null, installed: null });
  await page.waitForTimeout(200);
  assert.equal((await toastTexts(page)).length, before);
  await done(run);
});

test('game, sign-in, account and launcher-update events', async () => {
  const run = await ready();
  const { page } = run;
  await emit(page, 'game://state', { running: true, pid: 4242, exit_code: null });
  assert.equal(await page.evaluate(() => document.querySelector('.btn-launch').disabled), true);
  assert.equal(await page.textContent('.btn-launch .launch-label'), 'Game running');
  await emit(page, 'game://state', { running: false, pid: null, exit_code: 0 });
  assert.equal(await page.evaluate(() => document.querySelector('.btn-launch').disabled), false);

  await page.click('#account-tile');
  await emit(page, 'login://state', { state: 'waiting', code: 'ABCD-1234', uri: 'https://microsoft.test/link' });
  assert.equal(await page.textContent('.modal .login-code'), 'ABCD-1234');
  await emit(page, 'login://state', { state: 'success', name: 'Steve' });
  await page.waitForSelector('#toasts .toast-success');
  assert.deepEqual(await toastTexts(page), [['status', 'Signed in as Steve.']]);
  assert.equal(await page.$('.modal'), null, 'the account dialog closes after a sign-in');

  const boots = (await callNames(page)).filter((n) => n === 'bootstrap').length;
  await page.evaluate(() => {
    const b = window.__mock.answers.bootstrap;
    b.account = { name: 'Steve', uuid: 'a1b2' };
    b.profiles.push({ name: 'Steve', server: '', username: 'Steve', online: true });
    b.last = 'Steve';
    b.settings.language = 'pl'; // the page keeps the language it already shows
  });
  await emit(page, 'account://changed', { name: 'Steve', uuid: 'a1b2' });
  await page.waitForFunction(() => document.querySelector('#account-tile .tile-main')?.textContent === 'Steve');
  assert.equal((await callNames(page)).filter((n) => n === 'bootstrap').length, boots + 1);
  assert.equal(await page.getAttribute('#account-tile', 'aria-label'), 'Microsoft account');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');

  assert.doesNotMatch(await page.getAttribute('.rail-item[data-page="settings"]', 'class'), /has-dot/);
  await emit(page, 'launcher://update', { state: 'available', version: '0.7.0', fraction: null, message: null });
  assert.match(await page.getAttribute('.rail-item[data-page="settings"]', 'class'), /has-dot/);
  await emit(page, 'launcher://update', { state: 'idle', version: null, fraction: null, message: null });
  assert.doesNotMatch(await page.getAttribute('.rail-item[data-page="settings"]', 'class'), /has-dot/);
  await done(run);
});

test('title bar buttons, the maximize state and the resize settle', async () => {
  const run = await ready({ beforeGoto: (p) => p.clock.install() });
  const { page } = run;
  await page.click('#tb-max');
  await page.waitForFunction(() => document.documentElement.classList.contains('maximized'));
  assert.equal(await page.getAttribute('#tb-max', 'aria-label'), 'Restore');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#tb-max-icon path').length), 2);

  // Dragging the window's edge: the answer of window_is_maximized sets the icon 120 ms after the
  // last resize event.
  await page.evaluate(() => {
    window.__mock.answers.window_is_maximized = false;
  });
  await freezeClock(page);
  await page.evaluate(() => window.dispatchEvent(new Event('resize')));
  await page.clock.runFor(60);
  await page.evaluate(() => window.dispatchEvent(new Event('resize')));
  await page.clock.runFor(119);
  assert.ok(!(await callNames(page)).includes('window_is_maximized'), 'asked before the resizing settled');
  await page.clock.runFor(2);
  await page.clock.resume();
  await page.waitForFunction(() => !document.documentElement.classList.contains('maximized'));
  assert.equal((await callNames(page)).filter((n) => n === 'window_is_maximized').length, 1);
  assert.equal(await page.getAttribute('#tb-max', 'aria-label'), 'Maximize');

  await page.click('#tb-min');
  await page.click('#tb-close');
  await page.click('#tb-chat');
  const sent = await calls(page);
  assert.ok(sent.some((c) => c.name === 'window_minimize'));
  assert.ok(sent.some((c) => c.name === 'window_close'));
  const open = sent.find((c) => c.name === 'open_url');
  assert.match(open.args.url, /^https:\/\//);

  // A double click on the maximize button is the button's own, not the drag region's.
  const toggles = () => callNames(page).then((n) => n.filter((x) => x === 'window_toggle_maximize').length);
  const t0 = await toggles();
  await page.dblclick('#tb-max');
  assert.equal(await toggles(), t0 + 2, 'two clicks, no extra toggle from the drag region');
  await page.evaluate(() => {
    window.__mock.answers.window_toggle_maximize = { reject: 'The window manager said no.' };
  });
  await page.click('#tb-max');
  await page.waitForSelector('#toasts .toast-error');
  assert.ok((await toastTexts(page)).some(([, text]) => text === 'The window manager said no.'));
  await done(run);
});

test('links open in the system browser and never navigate the window', async () => {
  const run = await ready();
  const { page } = run;
  await page.click('#account-tile');
  await emit(page, 'login://state', { state: 'waiting', code: 'ABCD-1234', uri: 'https://microsoft.test/link' });
  const url = page.url();
  await page.click('.modal .login-uri');
  // Any link element, wherever it comes from, goes to the system browser too.
  await page.evaluate(() => {
    const a = document.createElement('a');
    a.href = 'https://orbenna.test/rules';
    a.textContent = 'rules';
    a.id = 'stray-link';
    document.querySelector('.modal-body').appendChild(a);
  });
  await page.click('#stray-link');
  await page.waitForTimeout(100);
  assert.equal(page.url(), url);
  assert.deepEqual(
    (await calls(page)).filter((c) => c.name === 'open_url').map((c) => c.args),
    [{ url: 'https://microsoft.test/link' }, { url: 'https://orbenna.test/rules' }],
  );

  // The context menu belongs to text fields and preformatted blocks only.
  const menus = await page.evaluate(() => {
    const blocked = (node) => !node.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    const pre = document.body.appendChild(document.createElement('pre'));
    const input = document.body.appendChild(document.createElement('input'));
    return { rail: blocked(document.getElementById('rail')), pre: blocked(pre), input: blocked(input) };
  });
  assert.deepEqual(menus, { rail: true, pre: false, input: false });
  await done(run);
});

test('dialogs: focus inside, Escape and backdrop close, focus returns, never two at once', async () => {
  const run = await ready();
  const { page } = run;
  await page.focus('#account-tile');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal');
  assert.equal(
    await page.evaluate(() => document.activeElement.closest('.modal') !== null),
    true,
    'focus moves into the dialog',
  );
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.modal'), null);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'account-tile', 'focus returns to the opener');

  await page.click('#account-tile');
  const box = await page.$eval('.modal', (m) => {
    const r = m.getBoundingClientRect();
    return { x: r.x + 10, y: r.y + 10 };
  });
  await page.mouse.click(box.x, box.y);
  assert.notEqual(await page.$('.modal'), null, 'a press inside the dialog keeps it');
  await page.mouse.click(5, 700);
  assert.equal(await page.$('.modal'), null, 'a press on the backdrop closes it');

  // A confirmation, then the account dialog: the second replaces the first, and the action of a
  // confirmation runs after its dialog has closed.
  await page.focus('#tb-chat');
  await page.evaluate(async () => {
    window.__confirmed = [];
    const { confirmModal } = await import('/lib/shell.js');
    confirmModal('Delete “Skyblock” from your servers?', 'Delete', () =>
      window.__confirmed.push(document.querySelectorAll('.modal').length),
    );
  });
  assert.equal(
    await page.evaluate(() => document.activeElement.textContent),
    'Cancel',
    'the safe button takes the focus',
  );
  assert.equal(await page.textContent('.modal-title'), 'Delete');
  await page.evaluate(() => window.__mv.account());
  assert.equal(await page.evaluate(() => document.querySelectorAll('#modal-root .modal').length), 1);
  assert.equal(await page.textContent('.modal-title'), 'Choose a profile');
  await page.keyboard.press('Escape');
  assert.equal(
    await page.evaluate(() => document.activeElement.id),
    'tb-chat',
    'focus goes back to where it was before the first dialog',
  );

  await page.evaluate(async () => {
    const { confirmModal } = await import('/lib/shell.js');
    confirmModal('Sure?', 'Delete', () => window.__confirmed.push(document.querySelectorAll('.modal').length));
  });
  await page.click('.modal .btn-danger');
  assert.deepEqual(await page.evaluate(() => window.__confirmed), [0]);

  // The close callback runs once, and the shared modal field is cleared.
  const closes = await page.evaluate(async () => {
    const { openModal, state } = await import('/lib/shell.js');
    let n = 0;
    const h = openModal('T', 'body', [{ label: 'OK' }], () => {
      n += 1;
    });
    h.close();
    h.close();
    return [n, state.modal];
  });
  assert.deepEqual(closes, [1, null]);
  await done(run);
});

test('notifications: roles, life times and texts shown exactly as received', async () => {
  const run = await ready({ beforeGoto: (p) => p.clock.install() });
  const { page } = run;
  await freezeClock(page);
  await page.evaluate(async () => {
    const { toast } = await import('/lib/shell.js');
    toast('error', 'HOSTING_LOGIN_REQUIRED <b>raw</b>');
    toast('success', 'Saved.');
    toast('warning', 'Short.', 1000);
  });
  assert.deepEqual(await toastTexts(page), [
    ['alert', 'HOSTING_LOGIN_REQUIRED <b>raw</b>'],
    ['status', 'Saved.'],
    ['status', 'Short.'],
  ]);
  await page.clock.runFor(1000 + 220);
  assert.deepEqual(
    (await toastTexts(page)).map(([, t]) => t),
    ['HOSTING_LOGIN_REQUIRED <b>raw</b>', 'Saved.'],
  );
  await page.clock.runFor(4500 - 1220 + 220);
  assert.deepEqual(
    (await toastTexts(page)).map(([, t]) => t),
    ['HOSTING_LOGIN_REQUIRED <b>raw</b>'],
  );
  await page.clock.runFor(8000 - 4720 + 220);
  assert.deepEqual(await toastTexts(page), []);
  await page.clock.resume();

  // An unhandled rejection anywhere becomes an error notification.
  await page.evaluate(() => {
    Promise.reject(new Error('Something broke.'));
  });
  await page.waitForSelector('#toasts .toast-error');
  assert.deepEqual(await toastTexts(page), [['alert', 'Something broke.']]);
  run.errors.length = 0; // that rejection was thrown on purpose
  await done(run);
});

test('appearance is stored in "mv.appearance" and drawn from it before the first paint', async () => {
  const run = await ready();
  const { page } = run;
  await page.click('.rail-item[data-page="settings"]');
  await page.click('[data-appearance="dark"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('mv.appearance')), 'dark');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === 'settings_save'));
  const save = (await calls(page)).filter((c) => c.name === 'settings_save').at(-1);
  assert.equal(save.args.settings.appearance, 'dark');
  assert.equal(save.args.settings.language, 'en');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(22, 20, 24)');

  await page.click('[data-appearance="light"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('mv.appearance')), 'light');
  await page.click('[data-appearance="system"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('mv.appearance')), null);
  assert.equal(await page.getAttribute('html', 'data-theme'), null);

  // The hook applies without saving. The switch's own save goes out first, however late a busy machine
  // runs its timer.
  await page.waitForFunction(
    () => window.__mock.calls.filter((c) => c.name === 'settings_save').at(-1).args.settings.appearance === 'system',
  );
  const saves = (await callNames(page)).filter((n) => n === 'settings_save').length;
  await page.evaluate(() => window.__mv.appearance('dark'));
  assert.equal(await page.evaluate(() => localStorage.getItem('mv.appearance')), 'dark');
  assert.equal((await callNames(page)).filter((n) => n === 'settings_save').length, saves);

  // Next start: the stored value is on the root before any script of the frame runs, even while
  // the start-up record has not arrived; with the system preference dark and nothing stored, the
  // tokens follow the system.
  const next = await run.context.newPage();
  await next.addInitScript(installMock, defaultAnswers({ bootstrap: { hang: true } }));
  await next.goto(ctx.server.origin + '/index.html');
  await next.waitForFunction(() => window.__mock.calls.length > 0);
  assert.equal(await next.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await next.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(22, 20, 24)');
  await next.evaluate(() => localStorage.removeItem('mv.appearance'));
  await next.emulateMedia({ colorScheme: 'dark' });
  await next.reload();
  assert.equal(await next.getAttribute('html', 'data-theme'), null);
  assert.equal(await next.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(22, 20, 24)');
  await next.emulateMedia({ colorScheme: 'light' });
  assert.equal(await next.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(255, 253, 245)');
  await done(run);
});

test('without local storage the page still starts and applies the saved appearance', async () => {
  const answers = defaultAnswers({ bootstrap: bootInfo({ settings: { appearance: 'dark' } }) });
  const run = await ready({
    answers,
    beforeGoto: (p) =>
      p.addInitScript(() => {
        Object.defineProperty(window, 'localStorage', {
          get() {
            throw new DOMException('denied', 'SecurityError');
          },
        });
      }),
  });
  assert.equal(await run.page.getAttribute('html', 'data-theme'), 'dark');
  await done(run);
});

test('remote texts are set as text, never as markup', async () => {
  const run = await ready();
  const { page } = run;
  assert.equal(await page.textContent('.news-title'), 'Season <img src=x onerror="window.__pwned=1"> two');
  await page.click('.rail-item[data-page="servers"]');
  const shown = await page.evaluate(() => ({
    names: Array.from(document.querySelectorAll('.server-name')).map((n) => n.textContent),
    motd: document.querySelector('.server-motd')?.textContent,
    injected: document.querySelectorAll('#page b, #page script, #page img[src="x"]').length,
    pwned: window.__pwned,
  }));
  assert.deepEqual(shown.names, ['Mine <b>Town</b>', 'Skyblock']);
  assert.equal(shown.motd, '<script>alert(1)</script> hi');
  assert.equal(shown.injected, 0);
  assert.equal(shown.pwned, undefined);
  await done(run);
});

test('navigation: unknown pages fall back to play, page classes and the roster column', async () => {
  const run = await ready();
  const { page } = run;
  const where = () =>
    page.evaluate(() => ({
      current: document.querySelector('.rail-item.is-current').dataset.page,
      cls: document.getElementById('page').className,
      roster: !document.getElementById('friends-roster').hidden,
    }));
  await page.evaluate(() => window.__mv.go('skin'));
  assert.deepEqual(await where(), { current: 'skin', cls: 'page is-wide', roster: false });
  await page.evaluate(() => window.__mv.go('friends'));
  assert.deepEqual(await where(), { current: 'friends', cls: 'page', roster: true });
  await page.evaluate(() => window.__mv.go('nowhere'));
  assert.deepEqual(await where(), { current: 'play', cls: 'page is-home', roster: true });
  await page.evaluate(() => window.__mv.setLang('pl'));
  assert.equal(await page.getAttribute('.rail-item[data-page="friends"]', 'aria-label'), 'Znajomi');
  assert.equal(await page.textContent('.roster-head span'), 'Znajomi', 'the roster follows the language');
  assert.equal(await page.getAttribute('.rail-item[data-page="hosting"]', 'aria-label'), 'Własne serwery · Orbenna');
  assert.ok(!(await callNames(page)).includes('settings_save'), 'the language hook saves nothing');
  await page.evaluate(() => window.__mv.fakeError('Disk full.'));
  assert.equal(await page.textContent('.play-error p'), 'Disk full.');
  assert.match(await page.getAttribute('#rail-install', 'class'), /is-error/);
  await done(run);
});
