// The start handshake: bootstrap first, ui_ready exactly once (also after a failure), the 60 s
// warm-phase limit, and the first-run language choice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootInfo, booted, callNames, calls, defaultAnswers, freezeClock, suite } from './harness.mjs';

const { open, done } = suite();

test('bootstrap comes first and ui_ready once, after the frame and every page are drawn', async () => {
  const run = await open();
  const { page } = run;
  await booted(page);
  const names = await callNames(page);
  assert.equal(names[0], 'bootstrap');
  assert.equal(names.filter((n) => n === 'ui_ready').length, 1);
  assert.equal(names.at(-1), 'ui_ready', 'nothing of the warm phase may come after ui_ready');
  for (const warm of ['content_cached', 'content_refresh', 'logs_tail', 'server_ping'])
    assert.ok(names.includes(warm), warm);
  assert.deepEqual((await calls(page)).find((c) => c.name === 'logs_tail').args, { lines: 200 });
  const frame = await page.evaluate(() => ({
    title: document.title,
    version: document.getElementById('rail-version').textContent,
    current: document.querySelector('.rail-item.is-current')?.dataset.page,
    rail: Array.from(document.querySelectorAll('.rail-item')).map((b) => [
      b.dataset.page,
      b.getAttribute('aria-label'),
    ]),
    tb: ['tb-chat', 'tb-min', 'tb-max', 'tb-close'].map((id) => document.getElementById(id).getAttribute('aria-label')),
    lang: document.documentElement.lang,
  }));
  assert.equal(frame.title, 'Marvolt');
  assert.equal(frame.version, 'v0.6.1');
  assert.equal(frame.current, 'play');
  assert.equal(frame.lang, 'en');
  assert.deepEqual(frame.rail, [
    ['play', 'Play'],
    ['servers', 'Servers'],
    ['hosting', 'Własne serwery · Orbenna'],
    ['friends', 'Friends'],
    ['skin', 'Skins'],
    ['capes', 'Capes'],
    ['settings', 'Settings'],
    ['about', 'About'],
  ]);
  assert.deepEqual(frame.tb, ['Community', 'Minimize', 'Maximize', 'Close']);
  // Nothing calls ui_ready a second time later on.
  await page.waitForTimeout(300);
  assert.equal((await callNames(page)).filter((n) => n === 'ui_ready').length, 1);
  await done(run);
});

for (const [label, rejection, shown] of [
  ['a string', { reject: 'The data folder is not writable.' }, 'The data folder is not writable.'],
  ['an incomplete record', {}, 'The start-up record is incomplete.'],
]) {
  test(`a failing bootstrap (${label}) shows the failure and still sends ui_ready once`, async () => {
    const run = await open({ answers: defaultAnswers({ bootstrap: rejection, ui_ready: { reject: 'late' } }) });
    const { page } = run;
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === 'ui_ready'));
    await page.waitForTimeout(200);
    assert.deepEqual(await callNames(page), ['bootstrap', 'ui_ready'], 'nothing else runs after a failed bootstrap');
    const shownText = await page.evaluate(() => ({
      text: document.querySelector('pre.boot-error')?.textContent,
      booting: document.body.hasAttribute('data-booting'),
      colour: getComputedStyle(document.querySelector('pre.boot-error')).color,
      danger: getComputedStyle(document.documentElement).getPropertyValue('--mv-danger').trim(),
    }));
    assert.equal(shownText.text, 'Marvolt failed to start: ' + shown);
    assert.equal(shownText.booting, false);
    assert.equal(shownText.colour, 'rgb(179, 38, 30)', 'the failure is drawn in the danger colour');
    await page.click('#tb-close');
    assert.ok((await callNames(page)).includes('window_close'), 'the window can still be closed');
    await done(run);
  });
}

test('index.html preloads exactly the modules the page imports, and each is fetched once', async () => {
  const run = await open();
  const { page, requests } = run;
  await booted(page);
  const base = new URL('/', page.url()).href;
  const preloaded = await page.$$eval('link[rel=modulepreload]', (ls) => ls.map((l) => l.href));
  const modules = requests.filter((u) => u.endsWith('.js') && !/\/(main|theme)\.js$/.test(u));
  assert.deepEqual([...new Set(modules)].sort(), [...new Set(preloaded)].sort(), 'preload list and import graph');
  assert.equal(modules.length, new Set(modules).size, 'a module fetched twice: its preload did not match its import');
  assert.ok(preloaded.every((u) => u.startsWith(base)));
  // The built-in panoramas and the maker's logos are waited for as before, decoded in the warm phase.
  assert.ok(requests.some((u) => u.endsWith('/img/panoramas/village.webp')));
  assert.ok(requests.some((u) => u.endsWith('/assets/orbenna-light.png')));
  await done(run);
});

test('a hanging service holds the window back 60 seconds at most, and its late answer still lands', async () => {
  const answers = defaultAnswers({ content_refresh: { hang: true } });
  const run = await open({ answers, beforeGoto: (p) => p.clock.install() });
  const { page } = run;
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === 'content_refresh'));
  await freezeClock(page);
  // The limit counts from the race's start, a little before the clock was frozen: a busy machine
  // may spend a second or two of page time getting here.
  await page.clock.runFor(57_000);
  assert.ok(!(await callNames(page)).includes('ui_ready'), 'ui_ready before the limit');
  assert.equal(await page.evaluate(() => document.body.hasAttribute('data-booting')), true);
  await page.clock.runFor(4_000);
  await page.clock.resume();
  await booted(page);
  assert.equal((await callNames(page)).filter((n) => n === 'ui_ready').length, 1);

  await page.evaluate(() =>
    window.__mock.release('content_refresh', {
      news: [{ title: 'Late news', description: '', link: null, image: null }],
      partners: [],
      panorama: null,
      panoramas: [],
    }),
  );
  await page.waitForFunction(() =>
    Array.from(document.querySelectorAll('.news-title')).some((n) => n.textContent === 'Late news'),
  );
  assert.equal((await callNames(page)).filter((n) => n === 'ui_ready').length, 1);
  await done(run);
});

test('the content feed is refreshed every 15 minutes after the start', async () => {
  const run = await open({ beforeGoto: (p) => p.clock.install() });
  const { page } = run;
  await booted(page);
  const count = async () => (await callNames(page)).filter((n) => n === 'content_refresh').length;
  await freezeClock(page);
  const first = await count();
  await page.clock.runFor(15 * 60 * 1000);
  assert.equal(await count(), first + 1);
  await done(run);
});

const firstRunCases = [
  {
    name: 'first start on a Polish system switches to Polish and saves it',
    first_run: true,
    locale: 'pl-PL',
    language: 'en',
    saves: true,
    lang: 'pl',
  },
  {
    name: 'a later start on a Polish system saves nothing',
    first_run: false,
    locale: 'pl-PL',
    language: 'en',
    saves: false,
    lang: 'en',
  },
  {
    name: 'a first start with Polish already saved saves nothing',
    first_run: true,
    locale: 'pl-PL',
    language: 'pl',
    saves: false,
    lang: 'pl',
  },
  {
    name: 'a first start on an English system keeps English',
    first_run: true,
    locale: 'en-GB',
    language: 'en',
    saves: false,
    lang: 'en',
  },
];
for (const c of firstRunCases) {
  test(c.name, async () => {
    const answers = defaultAnswers({
      bootstrap: bootInfo({ first_run: c.first_run, settings: { language: c.language } }),
    });
    const run = await open({ answers, context: { locale: c.locale } });
    const { page } = run;
    await booted(page);
    const saves = (await calls(page)).filter((x) => x.name === 'settings_save');
    if (c.saves) {
      assert.equal(saves.length, 1);
      assert.equal(saves[0].args.settings.language, 'pl');
      assert.deepEqual(
        Object.keys(saves[0].args.settings),
        Object.keys(bootInfo().settings),
        'the whole settings record is sent',
      );
    } else {
      assert.equal(saves.length, 0);
    }
    assert.equal(await page.evaluate(() => document.documentElement.lang), c.lang);
    const play = await page.getAttribute('.rail-item[data-page="play"]', 'aria-label');
    assert.equal(play, c.lang === 'pl' ? 'Graj' : 'Play');
    await done(run);
  });
}
