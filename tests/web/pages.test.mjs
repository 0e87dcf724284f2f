// The launcher's own pages: play (launch and Quick Play), the account dialog, servers with their
// pings, settings with the delayed save, skins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bootInfo,
  callNames,
  defaultAnswers,
  emit,
  freezeClock,
  named,
  setAnswer,
  suite,
  toastTexts,
} from './harness.mjs';

const { ready, done } = suite();
const texts = async (page) => (await toastTexts(page)).map(([, text]) => text);

// A 64×64 skin drawn in one colour per body part, as a data address, so a test can tell which
// pixels of the source ended where.
function skinScript() {
  window.__skin = (legacy) => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = legacy ? 32 : 64;
    const g = c.getContext('2d');
    g.fillStyle = '#ff0000';
    g.fillRect(44, 20, 4, 12); // right arm, front
    g.fillStyle = '#00ff00';
    g.fillRect(47, 20, 1, 12); // its last column
    if (!legacy) {
      g.fillStyle = '#0000ff';
      g.fillRect(36, 52, 4, 12);
    } // left arm
    g.fillStyle = '#ffff00';
    g.fillRect(8, 8, 8, 8); // face
    return c.toDataURL('image/png');
  };
}

const card = (id, name, extra = {}) => ({
  id,
  name,
  source: 'file',
  slim: false,
  favorite: false,
  added: 1767225600,
  owner: '',
  data_url: null,
  equipped: false,
  ...extra,
});

test('play: the launch request comes from the chosen profile; Quick Play joins its server', async () => {
  const answers = defaultAnswers({
    bootstrap: bootInfo({
      profiles: [
        { name: 'Alex', server: '', username: 'Alex', online: false },
        { name: 'Premium - Steve', server: '', username: 'Steve', online: true },
      ],
      last: 'Premium - Steve',
      account: { name: 'Steve', uuid: 'aaaa-bbbb' },
    }),
  });
  const run = await ready({ answers });
  const { page } = run;
  assert.equal(await page.textContent('.btn-launch .launch-label'), 'Launch 26.3');
  assert.equal(await page.textContent('.btn-launch .launch-sub'), '✓ Ready to play');
  await page.click('.btn-launch');
  await page.waitForSelector('#toasts .toast-success');
  assert.deepEqual(await named(page, 'launch'), [
    { req: { mode: 'menu', profile: 'Premium - Steve', address: null, server_name: null } },
  ]);
  assert.deepEqual(await texts(page), ['Starting Marvolt…']);

  // A refused launch shows the text and lets the player try again.
  // The button stays off after a launch until the game's state says otherwise.
  assert.equal(await page.evaluate(() => document.querySelector('.btn-launch').disabled), true);
  await emit(page, 'game://state', { running: false, pid: null, exit_code: 0 });
  await setAnswer(page, 'launch', { reject: 'The game is already running.' });
  await page.click('.btn-launch');
  await page.waitForSelector('#toasts .toast-error');
  assert.ok((await texts(page)).includes('The game is already running.'));
  assert.equal(await page.evaluate(() => document.querySelector('.btn-launch').disabled), false);

  await setAnswer(page, 'launch', null);
  await page.click('.qp-tile[aria-label="Skyblock"]');
  await page.waitForFunction(() => window.__mock.calls.filter((c) => c.name === 'launch').length === 3);
  assert.deepEqual((await named(page, 'launch')).at(-1), {
    req: { mode: 'server', profile: 'Premium - Steve', address: 'sky.test:25566', server_name: 'Skyblock' },
  });

  // Hovering a tile names it below the tile, inside the window.
  await page.hover('.qp-tile[aria-label="Skyblock"]');
  const tip = await page.evaluate(() => {
    const t = document.querySelector('.qp-tip').getBoundingClientRect();
    const b = document.querySelector('.qp-tile[aria-label="Skyblock"]').getBoundingClientRect();
    return {
      text: document.querySelector('.qp-tip').textContent,
      gap: Math.round(t.top - b.bottom),
      centre: Math.round(t.left + t.width / 2 - (b.left + b.width / 2)),
    };
  });
  assert.deepEqual(tip, { text: 'Skyblock', gap: 8, centre: 0 });
  await done(run);
});

// A start that waits (the game's files checked, another start of the launcher going through them) shows
// so on the play page, with the button off, until its answer.
for (const lang of ['en', 'pl']) {
  test(`play: a launch under way says the game is starting and what it waits for (${lang})`, async () => {
    const answers = defaultAnswers({
      bootstrap: bootInfo({ settings: { language: lang } }),
      launch: { hang: true },
    });
    const run = await ready({ answers });
    const { page } = run;
    const words = {
      en: [
        'Starting the game…',
        "Checking the game's files",
        "Waiting while another start of the launcher goes through the game's files",
      ],
      pl: [
        'Uruchamianie gry…',
        'Sprawdzanie plików gry',
        'Czekam, aż inne uruchomienie launchera skończy przeglądać pliki gry',
      ],
    }[lang];
    const shown = () =>
      page.evaluate(() => ({
        label: document.querySelector('.btn-launch .launch-label').textContent,
        sub: document.querySelector('.btn-launch .launch-sub').textContent,
        off: document.querySelector('.btn-launch').disabled,
      }));
    await page.click('.btn-launch');
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === 'launch'));
    assert.deepEqual(await shown(), { label: words[0], sub: words[1], off: true });
    await emit(page, 'game://launch', { starting: true, waiting_for: 'start' });
    assert.deepEqual(await shown(), { label: words[0], sub: words[2], off: true });

    // The game's state comes first, then the launch's end and the answer.
    await emit(page, 'game://state', { running: true, pid: 7, exit_code: null });
    await emit(page, 'game://launch', { starting: false, waiting_for: null });
    await page.evaluate(() => window.__mock.release('launch', null));
    await page.waitForSelector('#toasts .toast-success');
    assert.equal((await shown()).off, true);
    await emit(page, 'game://state', { running: false, pid: null, exit_code: 0 });
    assert.equal((await shown()).off, false);

    // A refusal after a wait gives the button back.
    await page.click('.btn-launch');
    await emit(page, 'game://launch', { starting: true, waiting_for: 'start' });
    await page.evaluate(() => window.__mock.release('launch', { reject: 'The game is already running.' }));
    await page.waitForSelector('#toasts .toast-error');
    assert.equal((await shown()).off, false);
    assert.notEqual((await shown()).label, words[0]);
    await done(run);
  });
}

for (const c of [
  { name: 'a last profile that does not exist', boot: { last: 'Nobody' } },
  {
    name: 'an online profile without a signed-in account',
    boot: { profiles: [{ name: 'P', server: '', username: 'Steve', online: true }], last: 'P', account: null },
  },
]) {
  test(`play: ${c.name} asks for an account instead of launching`, async () => {
    const run = await ready({ answers: defaultAnswers({ bootstrap: bootInfo(c.boot) }) });
    const { page } = run;
    assert.equal(await page.textContent('.btn-launch .launch-sub'), 'Sign in or choose an offline profile first');
    assert.equal(await page.textContent('#account-tile .tile-main'), 'Choose a profile');
    assert.match(await page.getAttribute('#account-tile', 'class'), /needs-attention/);
    await page.click('.btn-launch');
    await page.waitForSelector('.modal');
    await page.keyboard.press('Escape');
    await page.click('.qp-tile[aria-label="Skyblock"]');
    await page.waitForSelector('.modal');
    assert.deepEqual(await named(page, 'launch'), []);
    await done(run);
  });
}

test('play: without the game the button installs; a failed start shows its error under the button', async () => {
  const answers = defaultAnswers({
    bootstrap: bootInfo({ game: { present: false, exe: null, manages: true, minecraft: '26.3' } }),
    install_start: { reject: 'Another game job is running.' },
  });
  const run = await ready({ answers });
  const { page } = run;
  assert.equal(await page.textContent('.btn-launch .launch-label'), 'Install');
  await page.click('.btn-launch');
  await page.waitForSelector('.play-error');
  assert.deepEqual(await named(page, 'install_start'), [{ mode: 'install' }]);
  assert.equal(await page.textContent('.play-error p'), 'Another game job is running.');
  assert.equal(await page.textContent('.btn-launch .launch-label'), 'Try again');
  await done(run);
});

test('play: a launch that finds the game missing turns the button into Install', async () => {
  const run = await ready({
    answers: defaultAnswers({ launch: { reject: 'The game is not installed yet. Use Install on the Play page.' } }),
  });
  const { page } = run;
  assert.equal(await page.textContent('.btn-launch .launch-sub'), '✓ Ready to play');
  // The executable went away after the start: only the native side knows.
  await page.evaluate(() => (window.__mock.answers.bootstrap.game.present = false));
  await page.click('.btn-launch');
  await page.waitForFunction(() => document.querySelector('.btn-launch .launch-label')?.textContent === 'Install');
  assert.equal(await page.textContent('.btn-launch .launch-sub'), 'Downloads the Marvolt client');
  assert.ok((await texts(page)).includes('The game is not installed yet. Use Install on the Play page.'));
  await page.click('.btn-launch');
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === 'install_start'));
  assert.deepEqual(await named(page, 'install_start'), [{ mode: 'install' }]);
  await done(run);
});

test('play: a game the launcher would not start offers Repair where it said Ready to play', async () => {
  const run = await ready({
    answers: defaultAnswers({
      bootstrap: bootInfo({ game: { present: true, repair: true, exe: null, manages: true, minecraft: '26.3' } }),
    }),
  });
  const { page } = run;
  assert.equal(await page.textContent('.btn-launch .launch-sub'), 'The game files need repair before it can start');
  await page.click('.play-repair');
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === 'install_start'));
  assert.deepEqual(await named(page, 'install_start'), [{ mode: 'repair' }]);
  await done(run);
});

// A notice that sends the player to Install or Repair goes once that job succeeded; the job's own
// notice stays.
const NOT_INSTALLED = 'The game is not installed yet. Use Install on the Play page.';
for (const c of [
  { notice: 'launch', job: 'install', kind: 'installed', done: 'Marvolt 1.0.0 installed.' },
  { notice: 'launch', job: 'repair', kind: 'repaired', done: 'Marvolt 1.0.0 repaired.' },
  { notice: 'damaged', job: 'repair', kind: 'repaired', done: 'Marvolt 1.0.0 repaired.' },
]) {
  test(`play: the ${c.notice} notice goes when the ${c.job} succeeded`, async () => {
    const run = await ready({ answers: defaultAnswers({ launch: { reject: NOT_INSTALLED } }) });
    const { page } = run;
    if (c.notice === 'launch') {
      await page.evaluate(() => (window.__mock.answers.bootstrap.game.present = false));
      await page.click('.btn-launch');
      await page.waitForFunction(() => document.querySelector('.btn-launch .launch-label')?.textContent === 'Install');
      assert.deepEqual(await texts(page), [NOT_INSTALLED]);
    } else {
      await page.click('.rail-item[data-page="settings"]');
      await page.click('[data-job="check"]');
      await offer(page, '1.4.2', 412);
      await emit(page, 'install://finished', {
        ok: true,
        kind: 'available',
        message: '',
        error: null,
        installed: null,
      });
      await page.waitForSelector('#toasts .toast-warning');
    }
    if (c.job === 'install') await page.click('.btn-launch');
    else {
      await page.click('.rail-item[data-page="settings"]');
      await page.click('[data-job="repair"]');
    }
    await page.waitForFunction(
      (mode) => window.__mock.calls.some((x) => x.name === 'install_start' && x.args.mode === mode),
      c.job,
    );
    await page.evaluate(() => {
      const install = { ...window.__mock.answers.bootstrap.install, installed: { version: '1.0.0', build: 100 } };
      install.update_available = install.update_build = null;
      window.__mock.answers.install_state = install;
      Object.assign(window.__mock.answers.bootstrap, {
        install,
        game: { ...window.__mock.answers.bootstrap.game, present: true },
      });
    });
    const installed = { version: '1.0.0', build: 100 };
    await emit(page, 'install://finished', { ok: true, kind: c.kind, message: '', error: null, installed });
    await page.waitForSelector('#toasts .toast-success');
    assert.deepEqual(await texts(page), [c.done]);
    await done(run);
  });
}

test('play: the launch notice goes when the game stops', async () => {
  const run = await ready({ beforeGoto: (p) => p.clock.install() });
  const { page } = run;
  await freezeClock(page);
  await page.click('.btn-launch');
  await page.waitForSelector('#toasts .toast-success');
  assert.deepEqual(await texts(page), ['Starting Marvolt…']);
  await emit(page, 'game://state', { running: true, pid: 4242, exit_code: null });
  assert.deepEqual(await texts(page), ['Starting Marvolt…']);
  // The clock stands still: only the game's end can take the notice away.
  await emit(page, 'game://state', { running: false, pid: null, exit_code: 0 });
  assert.deepEqual(await texts(page), []);
  await page.clock.resume();
  await done(run);
});

// The native side's install state after a check that offers `version` with `build`.
const offer = (page, version, build) =>
  page.evaluate(
    ([v, b]) => {
      const install = { ...window.__mock.answers.bootstrap.install, update_available: v, update_build: b };
      window.__mock.answers.install_state = install;
      window.__mock.answers.bootstrap.install = install;
    },
    [version, build],
  );

// A check that finds damaged files offers the installed version again: that is a repair, not an
// update, on the play page, in the settings line, in the notice and in the offered action.
for (const lang of ['en', 'pl']) {
  test(`play and settings: damaged files of the installed version ask for a repair (${lang})`, async () => {
    const answers = defaultAnswers({ bootstrap: bootInfo({ settings: { language: lang } }) });
    const run = await ready({ answers });
    const { page } = run;
    const words = {
      en: [
        'The files of Marvolt 1.4.2 need repair',
        'Repair',
        "The game's files are damaged. Use Repair to mend them.",
      ],
      pl: ['Pliki Marvolt 1.4.2 wymagają naprawy', 'Napraw', 'Pliki gry są uszkodzone. Użyj Napraw, aby je naprawić.'],
    }[lang];
    await page.click('.rail-item[data-page="settings"]');
    await page.click('[data-job="check"]');
    await offer(page, '1.4.2', 412);
    await emit(page, 'install://finished', {
      ok: true,
      kind: 'available',
      message: '',
      error: null,
      installed: { version: '1.4.2', build: 412 },
    });
    await page.waitForSelector('#toasts .toast-warning');
    assert.deepEqual(await texts(page), [words[2]]);
    assert.equal(await page.textContent('.installed-line'), words[0]);
    // No "download update": the offered action is the repair.
    assert.equal(await page.$('[data-job="install"]'), null);
    assert.match(await page.getAttribute('[data-job="repair"]', 'class'), /btn-primary/);

    await page.click('.rail-item[data-page="play"]');
    assert.equal(await page.textContent('.btn-launch .launch-sub'), words[0]);
    await page.click('.play-repair');
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.name === 'install_start').length === 2);
    assert.deepEqual((await named(page, 'install_start')).at(-1), { mode: 'repair' });
    await done(run);
  });
}

// A newer version, and the installed version republished with a higher build, are updates.
for (const [version, build] of [
  ['1.5.0', 500],
  ['1.4.2', 413],
]) {
  test(`play and settings: ${version} build ${build} is offered as an update`, async () => {
    const run = await ready();
    const { page } = run;
    await offer(page, version, build);
    await emit(page, 'install://finished', { ok: true, kind: 'available', message: '', error: null, installed: null });
    await page.waitForFunction(
      (v) => document.querySelector('.btn-launch .launch-sub')?.textContent === `✓ Update ${v} is available`,
      version,
    );
    assert.equal(await page.$('.play-repair'), null);
    await page.click('.rail-item[data-page="settings"]');
    assert.equal(await page.textContent('.installed-line'), `Update ${version} is available`);
    assert.equal(await page.textContent('[data-job="install"]'), 'Download update');
    await done(run);
  });
}

test('account dialog: every sign-in state drawn from "login://state"', async () => {
  const run = await ready();
  const { page } = run;
  await page.click('#account-tile');
  const view = () =>
    page.evaluate(() => ({
      title: document.querySelector('.modal-title').textContent,
      body: document.querySelector('.modal-body').innerText.replace(/\s+/g, ' ').trim(),
      actions: Array.from(document.querySelectorAll('.modal-actions button')).map((b) => b.textContent),
    }));
  assert.deepEqual((await view()).actions, ['Close']);
  await page.click('text=Sign in with Microsoft');
  assert.ok((await callNames(page)).includes('login_start'));

  await emit(page, 'login://state', { state: 'starting' });
  assert.deepEqual(await view(), {
    title: 'Microsoft account',
    body: 'Contacting Microsoft…',
    actions: ['Cancel sign-in', 'Close'],
  });
  await emit(page, 'login://state', { state: 'waiting', code: 'ABCD-1234', uri: 'https://microsoft.test/link' });
  const waiting = await view();
  assert.match(
    waiting.body,
    /Open this page in your browser: https:\/\/microsoft\.test\/link 2\. Enter this code: ABCD-1234 Copy code/,
  );
  assert.deepEqual(waiting.actions, ['Cancel sign-in', 'Close']);
  await page.click('.modal-actions >> text=Cancel sign-in');
  assert.ok((await callNames(page)).includes('login_cancel'));
  await emit(page, 'login://state', { state: 'completing', message: 'Checking Xbox Live' });
  assert.equal((await view()).body, 'Checking Xbox Live Finishing the sign-in…');
  await emit(page, 'login://state', { state: 'error', message: 'The code expired.' });
  assert.deepEqual(await view(), {
    title: 'Microsoft account',
    body: 'The sign-in did not work. The code expired.',
    actions: ['Try again', 'Back', 'Close'],
  });
  await page.click('.modal-actions >> text=Try again');
  assert.equal((await callNames(page)).filter((n) => n === 'login_start').length, 2);
  await emit(page, 'login://state', { state: 'idle' });
  assert.equal((await view()).title, 'Choose a profile');
  await done(run);
});

// The signed-in account's row at the window's default size: its buttons sit beside or below the
// account's text, never over it, also with the longest name and the longer Polish labels.
for (const lang of ['en', 'pl']) {
  test(`account dialog: the account's buttons cover none of its text (${lang})`, async () => {
    const answers = defaultAnswers({
      bootstrap: bootInfo({ settings: { language: lang }, account: { name: 'MMMMMMMMMMMMMMMM', uuid: 'u1' } }),
    });
    const run = await ready({ answers });
    const { page } = run;
    await page.click('#account-tile');
    await page.waitForSelector('.acct-section .acct-row .btn-primary');
    const found = await page.evaluate(() => {
      const row = document.querySelector('.acct-section .acct-row');
      const boxes = Array.from(row.querySelectorAll('.acct-who > *')).flatMap((node) => {
        const range = document.createRange();
        range.selectNodeContents(node);
        return Array.from(range.getClientRects()).map((r) => ({ text: node.textContent, r }));
      });
      const buttons = Array.from(row.querySelectorAll('button, .chip')).map((b) => ({
        text: b.textContent,
        r: b.getBoundingClientRect(),
      }));
      const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const modal = document.querySelector('.modal').getBoundingClientRect();
      return {
        covered: boxes.flatMap((t) => buttons.filter((b) => meet(t.r, b.r)).map((b) => `${b.text} over ${t.text}`)),
        outside: [...boxes, ...buttons]
          .filter((x) => x.r.left < modal.left || x.r.right > modal.right)
          .map((x) => x.text),
        texts: boxes.length,
      };
    });
    assert.ok(found.texts >= 2);
    assert.deepEqual(found.covered, []);
    assert.deepEqual(found.outside, []);
    await done(run);
  });
}

test('account dialog: offline names are checked, reused without regard to case, or created', async () => {
  const answers = defaultAnswers({
    bootstrap: bootInfo({
      profiles: [
        { name: 'steve', server: '', username: 'steve', online: false },
        { name: 'Alex', server: '', username: 'Alex', online: false },
      ],
      last: 'Alex',
    }),
    profile_activate: null,
    profile_upsert: [
      { name: 'steve', server: '', username: 'steve', online: false },
      { name: 'Alex', server: '', username: 'Alex', online: false },
      { name: 'New_One', server: '', username: 'New_One', online: false },
    ],
  });
  const run = await ready({ answers });
  const { page } = run;
  const field = '.modal input[placeholder="Steve"]';
  for (const bad of ['ab', 'Ste ve', 'Ste-ve', 'Żaba']) {
    await page.click('#account-tile');
    await page.fill(field, bad);
    await page.press(field, 'Enter');
    assert.equal(await page.textContent('.modal .field-error'), 'Use 3–16 letters, digits or underscores.', bad);
    assert.match(await page.getAttribute(field, 'class'), /is-invalid/);
    await page.keyboard.press('Escape');
  }
  assert.deepEqual(await named(page, 'profile_upsert'), []);

  await page.click('#account-tile');
  await page.fill(field, '  Steve ');
  await page.click('.modal >> text=Play offline');
  await page.waitForFunction(() => !document.querySelector('.modal'));
  assert.deepEqual(await named(page, 'profile_upsert'), [], 'an existing name is chosen, not created twice');
  assert.deepEqual(await named(page, 'profile_activate'), [{ name: 'steve' }]);
  assert.equal(await page.textContent('#account-tile .tile-main'), 'steve');

  await page.click('#account-tile');
  await page.fill(field, 'New_One');
  await page.press(field, 'Enter');
  await page.waitForFunction(() => !document.querySelector('.modal'));
  assert.deepEqual(await named(page, 'profile_upsert'), [
    { profile: { name: 'New_One', server: '', username: 'New_One', online: false }, previous: null },
  ]);
  assert.deepEqual((await named(page, 'profile_activate')).at(-1), { name: 'New_One' });
  assert.equal(await page.textContent('#account-tile .tile-main'), 'New_One');
  await done(run);
});

test('servers: four pings at a time, statuses kept by address, offline servers drawn as offline', async () => {
  const servers = [
    { name: 'One', address: 'one.test' },
    { name: 'Two', address: 'two.test' },
    { name: 'Three', address: 'three.test' },
    { name: 'Four', address: 'four.test' },
    { name: 'Five', address: 'five.test' },
    { name: 'One again', address: 'one.test' },
  ];
  const run = await ready({ answers: defaultAnswers({ bootstrap: bootInfo({ servers }) }) });
  const { page } = run;
  // From here each ping waits until the test answers it, by address.
  await page.evaluate(() => {
    window.__pings = [];
    window.__mock.handle = (name, args) => {
      if (name !== 'server_ping') return undefined;
      return new Promise((resolve, reject) => window.__pings.push({ address: args.address, resolve, reject }));
    };
    window.__answer = (address, ok) => {
      const i = window.__pings.findIndex((p) => p.address === address);
      const p = window.__pings.splice(i, 1)[0];
      if (ok)
        p.resolve({
          address,
          online: true,
          motd: 'Hello from ' + address,
          players: null,
          max: 50,
          latency_ms: 12,
          version: '26.3',
          icon: null,
          error: null,
        });
      else p.reject('Connection refused');
    };
  });
  await page.click('.rail-item[data-page="servers"]');
  const waiting = () => page.evaluate(() => window.__pings.map((p) => p.address));
  assert.deepEqual(
    await waiting(),
    ['one.test', 'two.test', 'three.test', 'four.test'],
    'four at a time, in list order',
  );
  // Each answer redraws the cards in place: the focused button stays the focused button.
  await page.evaluate(() => {
    window.__focused = document.querySelectorAll('.server-card .btn-primary')[2];
    window.__focused.focus();
  });
  await page.evaluate(() => window.__answer('two.test', false));
  await page.waitForFunction(() => window.__pings.length === 4);
  assert.deepEqual(await waiting(), ['one.test', 'three.test', 'four.test', 'five.test']);
  // An answer touches the cards of its address only; every card stays the element it was.
  await page.evaluate(() => {
    window.__cards = [...document.querySelectorAll('.server-card')];
    window.__touched = new Set();
    window.__watch = new MutationObserver((records) => {
      for (const r of records) window.__touched.add(window.__cards.findIndex((c) => c.contains(r.target)));
    });
    window.__watch.observe(document.getElementById('server-list'), {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
  });
  await page.evaluate(() => window.__answer('one.test', true));
  // Answers that follow another closely are shown together a moment later.
  await page.waitForFunction(() => document.querySelector('.server-card')?.innerText.includes('Hello from one.test'));
  assert.deepEqual(
    await page.evaluate(() => {
      window.__watch
        .takeRecords()
        .forEach((r) => window.__touched.add(window.__cards.findIndex((c) => c.contains(r.target))));
      window.__watch.disconnect();
      const same = [...document.querySelectorAll('.server-card')].every((c, i) => c === window.__cards[i]);
      return [same, [...window.__touched].sort()];
    }),
    [true, [0, 5]],
    'one.test is the first and the last card',
  );
  assert.equal(
    await page.evaluate(() => document.activeElement === window.__focused),
    true,
    'the focus survived the redraws',
  );
  await page.waitForFunction(() => window.__pings.length === 4);
  const cards = () =>
    page.$$eval('.server-card', (cs) =>
      cs.map((c) => c.querySelector('.server-body').innerText.replace(/\s+/g, ' ').trim()),
    );
  const shown = await cards();
  assert.equal(shown[0], 'One Hello from one.test Online ? / 50 players 12 ms 26.3 one.test');
  assert.equal(shown[1], 'Two Offline two.test');
  assert.equal(
    shown[2],
    'Three <script>alert(1)</script> hi Online 3 / 20 players 40 ms 26.3 three.test',
    'the start-up status stays until a new one comes',
  );
  assert.equal(
    shown[5],
    'One again Hello from one.test Online ? / 50 players 12 ms 26.3 one.test',
    'one address, one status',
  );

  // Refresh starts a new pass; the old workers stop after their current ping but its answer counts.
  await page.click('text=Refresh');
  assert.equal((await waiting()).length, 8);
  await page.evaluate(() => window.__answer('three.test', true));
  await page.waitForFunction(() =>
    document.querySelectorAll('.server-card')[2].innerText.includes('Hello from three.test'),
  );
  assert.equal((await waiting()).length, 7, 'an old worker takes no next server');
  await page.evaluate(() => window.__pings.splice(0).forEach((p) => p.reject('gone')));
  await done(run);
});

test('servers: the dialog saves the whole list and shows a refusal under its fields', async () => {
  const run = await ready({ answers: defaultAnswers({ servers_save: { reject: 'Invalid server address.' } }) });
  const { page } = run;
  await page.click('.rail-item[data-page="servers"]');
  await page.click('.page-head >> text=Add server');
  await page.fill('#server-name', '  Lobby ');
  await page.fill('#server-address', ' lobby.test:25570 ');
  await page.press('#server-address', 'Enter');
  await page.waitForSelector('.modal .field-error:not(:empty)');
  assert.equal(await page.textContent('.modal .field-error'), 'Invalid server address.');
  assert.match(await page.getAttribute('#server-address', 'class'), /is-invalid/);
  const saved = bootInfo().servers.concat([{ name: 'Lobby', address: 'lobby.test:25570' }]);
  assert.deepEqual((await named(page, 'servers_save')).at(-1), { entries: saved });

  await setAnswer(page, 'servers_save', saved);
  await page.click('.modal >> text=Save');
  await page.waitForFunction(() => !document.querySelector('.modal'));
  assert.deepEqual(await page.$$eval('.server-name', (n) => n.map((x) => x.textContent)), [
    'Mine <b>Town</b>',
    'Skyblock',
    'Lobby',
  ]);
  assert.ok((await texts(page)).includes('Server list saved.'));
  assert.deepEqual(await page.$$eval('.qp-tile:not(.qp-add)', (n) => n.map((x) => x.getAttribute('aria-label'))), [
    'Mine <b>Town</b>',
    'Skyblock',
    'Lobby',
  ]);

  // Deleting asks first, with the server's name.
  await setAnswer(page, 'servers_save', [saved[0], saved[2]]);
  await page.click('.server-card:nth-child(2) [aria-label="Delete"]');
  assert.equal(await page.textContent('.modal-body'), 'Delete “Skyblock” from your servers?');
  await page.click('.modal .btn-danger');
  await page.waitForFunction(() => document.querySelectorAll('.server-card').length === 2);
  assert.deepEqual((await named(page, 'servers_save')).at(-1), { entries: [saved[0], saved[2]] });
  await done(run);
});

test('servers: a long list goes in by blocks, the first at once, each card built once and kept current', async () => {
  const servers = Array.from({ length: 180 }, (_, i) => ({ name: `Server ${i + 1}`, address: `s${i + 1}.test` }));
  const run = await ready({ answers: defaultAnswers({ bootstrap: bootInfo({ servers }) }) });
  const { page } = run;
  // The start-up pass left every server online; from here the page's own pings never answer.
  await page.evaluate(() => {
    window.__mock.handle = (name) => (name === 'server_ping' ? new Promise(() => {}) : undefined);
  });
  const firstBlock = await page.evaluate(() => {
    window.__mv.go('servers');
    return [...document.querySelectorAll('.server-card .server-name')].map((n) => n.textContent);
  });
  assert.deepEqual(
    firstBlock,
    servers.slice(0, 50).map((s) => s.name),
    'the first block is in the page when the page is drawn',
  );
  await page.waitForFunction(() => document.querySelectorAll('.server-card').length === 180);
  assert.deepEqual(
    await page.$$eval('.server-card', (cs) =>
      cs.map((c) => [c.querySelector('.server-name').textContent, c.querySelector('.server-state').textContent]),
    ),
    servers.map((s) => [s.name, 'Online']),
  );
  // A card of the last block answers like the first: in place.
  await page.evaluate(async () => {
    window.__kept = document.querySelectorAll('.server-card')[179];
    const { pingServers } = await import('/pages/servers.js');
    window.__mock.handle = (name, args) =>
      name === 'server_ping' ? Promise.resolve({ online: args.address !== 's180.test', error: 'Refused' }) : undefined;
    await pingServers();
  });
  assert.deepEqual(
    await page.evaluate(() => {
      const cards = document.querySelectorAll('.server-card');
      return [
        cards[179] === window.__kept,
        cards[179].querySelector('.server-state').textContent,
        cards[178].querySelector('.server-state').textContent,
      ];
    }),
    [true, 'Offline', 'Online'],
  );

  // A save far down the list keeps the cards in view: they are back as soon as the list is drawn again,
  // before the blocks above them.
  const renamed = servers.slice(0, 179).concat([{ name: 'Last', address: 's180.test' }]);
  await setAnswer(page, 'servers_save', renamed);
  await page.evaluate(() => document.querySelectorAll('.server-card')[179].scrollIntoView());
  await page.click('.server-block:last-child .server-card:last-child [aria-label="Edit server"]');
  await page.fill('#server-name', 'Last');
  await page.evaluate(() => {
    const list = document.getElementById('server-list');
    const watch = new MutationObserver(() => {
      watch.disconnect();
      window.__redrawn = [...list.querySelectorAll('.server-block')].map((b) => b.children.length);
    });
    watch.observe(list, { childList: true });
  });
  await page.press('#server-name', 'Enter');
  await page.waitForFunction(() => window.__redrawn);
  assert.deepEqual(await page.evaluate(() => window.__redrawn), [50, 0, 0, 30]);
  await page.waitForFunction(() => document.querySelectorAll('.server-card').length === 180);
  assert.equal(await page.textContent('.server-block:last-child .server-card:last-child .server-name'), 'Last');
  await done(run);
});

test('servers: a pass shows its answers together at most every 100 ms and leaves unchanged cards alone', async () => {
  // The page's clock stands still: only runFor moves it, so the batches depend on the order of events
  // alone and not on how quickly a busy machine runs the page.
  const servers = Array.from({ length: 200 }, (_, i) => ({ name: `Server ${i + 1}`, address: `s${i + 1}.test` }));
  const run = await ready({
    answers: defaultAnswers({ bootstrap: bootInfo({ servers }) }),
    beforeGoto: (p) => p.clock.install(),
  });
  const { page } = run;
  await page.click('.rail-item[data-page="servers"]');
  await page.waitForFunction(() => document.querySelectorAll('.server-card').length === 200);
  await page.waitForFunction(() => window.__mock.calls.filter((c) => c.name === 'server_ping').length === 400);
  await freezeClock(page);
  await page.clock.runFor(100);
  // Each delivery of the observer is one batch: the cards it changed, by index. Pings wait in
  // __pings until the test answers them when __held is set, and are answered at once otherwise.
  await page.evaluate(() => {
    window.__batches = [];
    const card = (n) => (n.nodeType === 1 ? n : n.parentElement).closest('.server-card')?.dataset.index;
    new MutationObserver((records) => {
      window.__batches.push([...new Set(records.map((r) => Number(card(r.target))))].sort((a, b) => a - b));
    }).observe(document.getElementById('server-list'), {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
    window.__pings = [];
    window.__status = (players) => ({ online: true, players, max: 50, latency_ms: 7, version: '26.3', motd: 'Hi' });
    window.__mock.handle = (name, args) => {
      if (name !== 'server_ping') return undefined;
      if (!window.__held) return window.__status(Number(args.address.slice(1, -5)));
      return new Promise((resolve) => window.__pings.push(resolve));
    };
    // Answers the n oldest pings and lets the page take its next steps, none of which waits on a timer.
    window.__answer = async (n, players) => {
      window.__pings.splice(0, n).forEach((resolve) => resolve(window.__status(players)));
      for (let i = 0; i < 200; i++) await Promise.resolve();
    };
  });
  const batches = () => page.evaluate(() => window.__batches.splice(0).map((b) => b.length));
  const players = () => page.$$eval('.server-card', (cs) => cs.map((c) => c.textContent.match(/(\d+) \/ 50/)?.[1]));
  const pass = () =>
    page.evaluate(async () => {
      const { pingServers } = await import('/pages/servers.js');
      window.__passEnded = false;
      window.__pass = pingServers().then(() => (window.__passEnded = true));
      for (let i = 0; i < 200; i++) await Promise.resolve();
    });

  // A pass answered at once: the first answer after the quiet spell shows at once, the others when
  // the pass ends, 200 cards in two batches.
  await pass();
  await page.evaluate(() => window.__pass);
  assert.deepEqual(await batches(), [1, 199]);
  assert.deepEqual(
    await players(),
    servers.map((s, i) => String(i + 1)),
  );
  // The same pass again finds every server as it was: no card is written.
  await page.clock.runFor(100);
  await pass();
  await page.evaluate(() => window.__pass);
  await page.clock.runFor(100);
  assert.deepEqual(await batches(), [], 'cards whose status did not change were written again');

  // Answers held by the test: the first shows at once, the next wait for the end of the 100 ms, and
  // what came after that showing waits for the next one or for the end of the pass.
  await page.evaluate(() => (window.__held = true));
  await pass();
  await page.evaluate(() => window.__answer(1, 900));
  assert.deepEqual(await batches(), [1], 'the first answer after a quiet spell waits');
  await page.evaluate(() => window.__answer(4, 900));
  await page.evaluate(() => window.__answer(4, 900));
  await page.clock.runFor(99);
  assert.deepEqual(await batches(), [], 'answers shown before the interval ended');
  await page.clock.runFor(1);
  assert.deepEqual(await batches(), [8], 'the answers of the interval go in together');
  await page.evaluate(() => window.__answer(3, 900));
  assert.deepEqual(await batches(), [], 'an answer right after a showing was shown on its own');
  await page.clock.runFor(100);
  assert.deepEqual(await batches(), [3]);
  // A quiet interval ends the spell: the next answer shows at once again.
  await page.clock.runFor(100);
  await page.evaluate(() => window.__answer(1, 900));
  assert.deepEqual(await batches(), [1]);
  // The rest of the pass, answered while the clock stands still, shows when the pass ends.
  await page.evaluate(async () => {
    while (!window.__passEnded) await window.__answer(4, 900);
  });
  assert.deepEqual(await batches(), [200 - 13]);
  assert.deepEqual(await players(), Array(200).fill('900'));
  await page.clock.resume();
  await done(run);
});

test('servers: a save pings the addresses it adds or changes, beside a pass under way', async () => {
  const run = await ready();
  const { page } = run;
  await page.click('.rail-item[data-page="servers"]');
  await page.waitForFunction(() => window.__mock.calls.filter((c) => c.name === 'server_ping').length === 4);
  const pinged = async () => (await named(page, 'server_ping')).slice(4).map((a) => a.address);
  const save = async (answer, open, name, address) => {
    await setAnswer(page, 'servers_save', answer);
    await page.click(open);
    if (name !== null) await page.fill('#server-name', name);
    await page.fill('#server-address', address);
    await page.press('#server-address', 'Enter');
    await page.waitForFunction(() => !document.querySelector('.modal'));
  };
  const states = () => page.$$eval('.server-state', (n) => n.map((x) => x.textContent));

  // A pass of Refresh still waits on its pings while the new server is saved.
  await page.evaluate(() => {
    window.__held = [];
    window.__mock.handle = (name, args) =>
      name === 'server_ping' && args.address !== 'lobby.test:25570'
        ? new Promise((resolve) => window.__held.push(resolve))
        : undefined;
  });
  await page.click('text=Refresh');
  const list = bootInfo().servers;
  const added = list.concat([{ name: 'Lobby', address: 'lobby.test:25570' }]);
  await save(added, '.page-head >> text=Add server', 'Lobby', 'lobby.test:25570');
  await page.waitForFunction(() => document.querySelectorAll('.server-state')[2]?.textContent === 'Online');
  assert.deepEqual(await pinged(), ['play.minetown.test', 'sky.test:25566', 'lobby.test:25570']);
  // The pass goes on: its answers still land.
  await page.evaluate(() => window.__held.splice(0).forEach((r) => r({ online: false, error: 'Refused' })));
  await page.waitForFunction(() => document.querySelectorAll('.server-state')[0].textContent === 'Offline');
  assert.deepEqual(await states(), ['Offline', 'Offline', 'Online']);
  await page.evaluate(() => (window.__mock.handle = null));

  // A new name alone pings nothing; a new address pings that address only.
  const renamed = [added[0], { name: 'Sky', address: 'sky.test:25566' }, added[2]];
  await save(renamed, '.server-card:nth-child(2) [aria-label="Edit server"]', 'Sky', 'sky.test:25566');
  assert.equal((await pinged()).length, 3);
  const moved = [added[0], { name: 'Sky', address: 'sky2.test' }, added[2]];
  await save(moved, '.server-card:nth-child(2) [aria-label="Edit server"]', null, 'sky2.test');
  await page.waitForFunction(() => document.querySelectorAll('.server-state')[1].textContent === 'Online');
  assert.deepEqual((await pinged()).slice(3), ['sky2.test']);
  await done(run);
});

test('servers: a favicon that is not an image shows the logo', async () => {
  const notImage = 'data:image/png;base64,' + Buffer.from('not an image').toString('base64');
  const pixel =
    'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
  const answer = (icon) => ({ ...defaultAnswers().server_ping, icon });
  const run = await ready({ answers: defaultAnswers({ server_ping: answer(notImage) }) });
  const { page } = run;
  await page.click('.rail-item[data-page="servers"]');
  const icons = () =>
    page.$$eval('.server-icon', (n) =>
      n.map((i) => [i.getAttribute('src').slice(0, 22), i.complete && i.naturalWidth > 0]),
    );
  const shows = (src) =>
    page.waitForFunction(
      (s) =>
        [...document.querySelectorAll('.server-icon')].every(
          (i) => i.getAttribute('src').startsWith(s) && i.complete && i.naturalWidth > 0,
        ),
      src,
    );
  await shows('img/donut.png');
  assert.deepEqual(await icons(), [
    ['img/donut.png', true],
    ['img/donut.png', true],
  ]);
  // A real icon is still shown, also on a card whose earlier icon was broken.
  await setAnswer(page, 'server_ping', answer(pixel));
  await page.click('text=Refresh');
  await shows('data:image/png;base64,');
  // And back to the broken one.
  await setAnswer(page, 'server_ping', answer(notImage));
  await page.click('text=Refresh');
  await shows('img/donut.png');
  await done(run);
});

test('settings: quick changes make one save of the whole record; sizes are corrected; a refusal is shown', async () => {
  // The page's clock stands still between the changes, so that a busy machine cannot stretch them
  // beyond the 350 ms.
  const run = await ready({ beforeGoto: (p) => p.clock.install() });
  const { page } = run;
  await page.click('.rail-item[data-page="settings"]');
  await freezeClock(page);
  await page.click('#set-start_with_system');
  await page.click('#set-fullscreen');
  await page.fill('#set-width', 'abc');
  await page.press('#set-width', 'Tab');
  assert.equal(await page.inputValue('#set-width'), '640');
  assert.equal(await page.textContent('#settings-indicator'), 'Saving…');
  await page.clock.runFor(349);
  assert.deepEqual(await named(page, 'settings_save'), [], 'saved before the changes had settled');
  await page.clock.runFor(2);
  await page.clock.resume();
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === 'settings_save'));
  await page.waitForTimeout(400);
  const saves = await named(page, 'settings_save');
  assert.equal(saves.length, 1);
  assert.deepEqual(saves[0].settings, {
    ...bootInfo().settings,
    start_with_system: true,
    fullscreen: true,
    width: 640,
  });
  assert.equal(await page.textContent('#settings-indicator'), '✓ Saved');

  await setAnswer(page, 'settings_save', { reject: 'writing launcher.json: disk full' });
  await page.fill('#set-height', '9000');
  await page.press('#set-height', 'Tab');
  assert.equal(await page.inputValue('#set-height'), '4320');
  await page.waitForSelector('#toasts .toast-error');
  assert.ok((await texts(page)).includes('Could not save: writing launcher.json: disk full'));
  assert.equal(await page.textContent('#settings-indicator'), 'writing launcher.json: disk full');
  assert.match(await page.getAttribute('#settings-indicator', 'class'), /is-error/);
  assert.equal((await named(page, 'settings_save')).at(-1).settings.height, 4320);

  // The installed line and the game-job buttons; a manual check reports "up to date".
  assert.equal(await page.textContent('.installed-line'), 'Marvolt 1.4.2 · build 412');
  await page.click('[data-job="check"]');
  assert.deepEqual((await named(page, 'install_start')).at(-1), { mode: 'check' });
  assert.equal(await page.textContent('.installed-line'), 'Checking files…');
  assert.equal(await page.evaluate(() => document.querySelector('[data-job="repair"]').disabled), true);
  await emit(page, 'install://finished', { ok: true, kind: 'current', message: '', error: null, installed: null });
  await page.waitForFunction(() =>
    Array.from(document.querySelectorAll('#toasts .toast')).some((t) => t.textContent === 'You are up to date.'),
  );

  // The launcher update row follows its events.
  for (const [payload, text, disabled] of [
    [
      { state: 'downloading', version: '0.7.0', fraction: 0.426, message: null },
      'Downloading the launcher update… 43%',
      true,
    ],
    [
      { state: 'error', version: null, fraction: null, message: 'Signature check failed.' },
      'Launcher update failed: Signature check failed.',
      false,
    ],
    [{ state: 'disabled', version: null, fraction: null, message: '' }, 'Launcher updates are turned off.', false],
    [{ state: 'idle', version: null, fraction: null, message: null }, 'v0.6.1', false],
  ]) {
    await emit(page, 'launcher://update', payload);
    assert.equal(await page.textContent('#launcher-update-text'), text);
    assert.equal(
      await page.evaluate(() => document.getElementById('launcher-update-run').disabled),
      disabled,
      payload.state,
    );
  }
  await done(run);
});

test('skins: add by address or name, select the new card, favourite, equip and delete', async () => {
  const run = await ready({ beforeGoto: (p) => p.addInitScript(skinScript) });
  const { page } = run;
  const data = await page.evaluate(() => ({ modern: window.__skin(false), legacy: window.__skin(true) }));
  const a = card('a1', 'Alex', { data_url: data.modern });
  const b = card('b2', 'Notch', { data_url: data.legacy, slim: false });
  await setAnswer(page, 'skin_add_url', [a]);
  await page.click('.rail-item[data-page="skin"]');
  await page.waitForSelector('.skin-layout');
  assert.equal(await page.textContent('.skin-main .empty strong'), 'Your library is empty');
  assert.equal(await page.textContent('.stage-hint'), 'Select a skin');

  await page.fill('.skin-field', '  HTTPS://skins.test/alex.png ');
  await page.press('.skin-field', 'Enter');
  await page.waitForSelector('.skin-card[data-id="a1"].is-selected');
  assert.deepEqual(await named(page, 'skin_add_url'), [{ url: 'HTTPS://skins.test/alex.png' }]);
  assert.equal(await page.inputValue('.skin-field'), '');
  assert.ok((await texts(page)).includes('Skin added to your library.'));

  await setAnswer(page, 'skin_add_name', [a, b]);
  await page.fill('.skin-field', 'Notch');
  await page.click('.skin-add >> text=Add');
  await page.waitForSelector('.skin-card[data-id="b2"].is-selected');
  assert.deepEqual(await named(page, 'skin_add_name'), [{ name: 'Notch' }]);

  // A 64×32 skin: the left arm is the right arm mirrored.
  const pixels = await page.evaluate(() => {
    const c = document.querySelector('.skin-card[data-id="b2"] canvas');
    const g = c.getContext('2d');
    const at = (x, y) => Array.from(g.getImageData(x * 4 + 1, y * 4 + 1, 1, 1).data.slice(0, 3)).join(',');
    return {
      rightArmInner: at(3, 10),
      rightArmOuter: at(0, 10),
      leftArmInner: at(12, 10),
      leftArmOuter: at(15, 10),
      face: at(6, 3),
    };
  });
  assert.deepEqual(pixels, {
    rightArmInner: '0,255,0',
    rightArmOuter: '255,0,0',
    leftArmInner: '0,255,0',
    leftArmOuter: '255,0,0',
    face: '255,255,0',
  });
  const modern = await page.evaluate(() => {
    const g = document.querySelector('.skin-card[data-id="a1"] canvas').getContext('2d');
    return Array.from(g.getImageData(12 * 4 + 1, 10 * 4 + 1, 1, 1).data.slice(0, 3)).join(',');
  });
  assert.equal(modern, '0,0,255', 'a modern skin has its own left arm');

  await setAnswer(page, 'skin_favorite', [a, { ...b, favorite: true }]);
  await page.click('.skin-card[data-id="b2"] .star');
  await page.waitForSelector('.skin-card[data-id="b2"] .star.is-on');
  assert.deepEqual(await named(page, 'skin_favorite'), [{ id: 'b2' }]);

  await setAnswer(page, 'skin_equip', [a, { ...b, favorite: true, equipped: true }]);
  await page.click('.skin-equip');
  await page.waitForSelector('.skin-card[data-id="b2"] .skin-equipped');
  assert.deepEqual(await named(page, 'skin_equip'), [{ id: 'b2' }]);
  assert.ok((await texts(page)).includes('Skin set for your offline profile.'));
  assert.equal(await page.textContent('.skin-equip'), '✓ Worn');
  assert.equal(await page.evaluate(() => document.querySelector('.skin-equip').disabled), true);

  await setAnswer(page, 'skin_delete', [a]);
  await page.click('.skin-card[data-id="b2"] [aria-label="Delete skin"]');
  assert.equal(await page.textContent('.modal-body'), 'Delete “Notch” from your library?');
  await page.click('.modal .btn-danger');
  await page.waitForFunction(() => !document.querySelector('.skin-card[data-id="b2"]'));
  assert.equal(await page.textContent('.stage-hint'), 'Select a skin', 'deleting the selected card clears the preview');

  // The preview's factor follows the stage's height, between 4 and 10.
  await page.click('.skin-card[data-id="a1"]');
  await page.evaluate(() => {
    document.getElementById('skin-stage').style.height = '200px';
    document.getElementById('skin-stage').style.minHeight = '0';
  });
  await page.evaluate(() => window.__mv.stage('nether'));
  await page.waitForTimeout(100);
  const stage = await page.evaluate(() => ({
    cls: document.getElementById('skin-stage').className,
    scale: document.querySelector('.stage-figure').dataset.scale,
  }));
  assert.equal(stage.cls, 'skin-stage stage-nether');
  assert.ok(Number(stage.scale) >= 4 && Number(stage.scale) <= 10);
  const factors = await page.evaluate(async () => {
    const { stageFactor } = await import('/lib/skin.js');
    return [200, 900, 100, 0].map(stageFactor);
  });
  assert.deepEqual(factors, [5, 10, 4, 10], 'floor((height - 40) / 32) between 4 and 10; 360 until laid out');
  await done(run);
});

// The controls a notification covers: any visible button, field or link under the notification
// stack, named by its text; a dialog, when open, is all that can be reached.
function coveredControls() {
  const stack = document.getElementById('toasts').getBoundingClientRect();
  const root = document.querySelector('#modal-root .modal') || document;
  const page = document.getElementById('page').getBoundingClientRect();
  return Array.from(root.querySelectorAll('button, a[href], input, select, textarea, [tabindex="0"]'))
    .filter((n) => !n.closest('#toasts'))
    .filter((n) => {
      const r = n.getBoundingClientRect();
      const clip = n.closest('#page') ? page : { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
      const left = Math.max(r.left, clip.left);
      const right = Math.min(r.right, clip.right);
      const top = Math.max(r.top, clip.top);
      const bottom = Math.min(r.bottom, clip.bottom);
      if (right <= left || bottom <= top) return false;
      return left < stack.right && right > stack.left && top < stack.bottom && bottom > stack.top;
    })
    .map((n) => n.textContent.trim() || n.getAttribute('aria-label') || n.className);
}

test('notifications cover no control: the skin just added can be worn at once, the game launched again', async () => {
  const run = await ready({ beforeGoto: (p) => p.addInitScript(skinScript) });
  const { page } = run;
  const data = await page.evaluate(() => window.__skin(false));
  await setAnswer(page, 'skin_add_name', [card('a1', 'Alex', { data_url: data })]);
  await page.click('.rail-item[data-page="skin"]');
  await page.fill('.skin-field', 'Alex');
  await page.press('.skin-field', 'Enter');
  await page.waitForSelector('.skin-card[data-id="a1"].is-selected');
  await page.waitForSelector('#toasts .toast');
  assert.equal(await page.textContent('.skin-equip'), 'Wear this skin');
  assert.deepEqual(await page.evaluate(coveredControls), []);
  // The notification's place follows the page when another one joins it.
  await page.evaluate(async () => (await import('/lib/shell.js')).toast('error', 'Something else went wrong.'));
  assert.deepEqual(await page.evaluate(coveredControls), []);

  await page.click('.rail-item[data-page="play"]');
  await page.click('.btn-launch');
  await page.waitForFunction(() => document.querySelector('#toasts').textContent.includes('Starting Marvolt…'));
  await page.waitForFunction(() => !document.querySelector('#toasts .toast.is-leaving'));
  assert.deepEqual(await page.evaluate(coveredControls), []);
  await done(run);
});

// Counts what the notifications' placement reads of the page: the rectangles it measures (of the
// notification stack, once a placement, and of anything else) and the points it hit-tests.
function countPlacementReads() {
  const reads = { placements: 0, rects: 0, points: 0 };
  window.__placementReads = reads;
  const fromPlacement = () => /\/lib\/toast-place\.js/.test(new Error().stack);
  const rect = Element.prototype.getBoundingClientRect;
  Element.prototype.getBoundingClientRect = function () {
    if (fromPlacement()) reads[this.id === 'toasts' ? 'placements' : 'rects']++;
    return rect.call(this);
  };
  const points = Document.prototype.elementsFromPoint;
  Document.prototype.elementsFromPoint = function (x, y) {
    if (fromPlacement()) reads.points++;
    return points.call(this, x, y);
  };
}

test('notifications over thousands of saved servers: a placement reads what the window shows, not every control', async () => {
  const servers = Array.from({ length: 3000 }, (_, i) => ({ name: `Server ${i + 1}`, address: `s${i + 1}.test` }));
  const run = await ready({
    answers: defaultAnswers({ bootstrap: bootInfo({ servers }) }),
    beforeGoto: (p) => p.addInitScript(countPlacementReads),
    // The smallest window: the cards span the page area, their buttons under the first place tried.
    context: { viewport: { width: 1000, height: 620 } },
  });
  const { page } = run;
  await page.click('.rail-item[data-page="servers"]');
  await page.waitForFunction(() => document.querySelectorAll('.server-card').length === 3000);
  await page.evaluate(() => Object.assign(window.__placementReads, { placements: 0, rects: 0, points: 0 }));

  // The save draws the list again and fills it by blocks while "saved" shows: each block moves the
  // page under the notification, and the notification's place is looked for again.
  await setAnswer(page, 'servers_save', servers.concat([{ name: 'Lobby', address: 'lobby.test' }]));
  await page.click('.page-head >> text=Add server');
  await page.fill('#server-name', 'Lobby');
  await page.fill('#server-address', 'lobby.test');
  await page.press('#server-address', 'Enter');
  await page.waitForSelector('#toasts .toast');
  await page.waitForFunction(() => document.querySelectorAll('.server-card').length === 3001);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const { placements, rects, points } = await page.evaluate(() => window.__placementReads);
  assert.ok(placements >= 1, 'the notification was placed');
  // The window shows a few cards of the 3,001 (9,003 buttons) at a time, and a grid of points over it.
  const grid = await page.evaluate(() => Math.ceil(innerWidth / 16) * Math.ceil(innerHeight / 16));
  assert.ok(rects / placements <= 60, `${rects} rectangles read in ${placements} placements`);
  assert.ok(points / placements <= grid, `${points} points hit-tested in ${placements} placements`);

  // The blocks out of view stand in at their cards' height only: the cards keep the page area's width.
  assert.ok(
    await page.$eval(
      '.server-card',
      (c) => c.getBoundingClientRect().right <= c.closest('#page').getBoundingClientRect().right,
    ),
    'the cards fit the page area',
  );

  // Among all those buttons the notification still covers none.
  await page.evaluate(async () => (await import('/lib/shell.js')).toast('success', 'Server list saved.', 60000));
  assert.deepEqual(await page.evaluate(coveredControls), []);
  await done(run);
});

test('news: a feed that could not be fetched at all says so and can be tried again', async () => {
  // As the native side does, the cache answers an empty record when it holds nothing.
  const empty = { news: [], partners: [], panorama: null, panoramas: [] };
  const run = await ready({
    answers: defaultAnswers({ content_cached: empty, content_refresh: { reject: 'offline' } }),
    context: { viewport: { width: 1000, height: 620 } },
  });
  const { page } = run;
  // In the smallest window the whole notice with its buttons is in view without scrolling.
  const inView = () =>
    page.evaluate(() => {
      const area = document.getElementById('page').getBoundingClientRect();
      return Array.from(
        document.querySelectorAll('.news .btn'),
        (b) => b.getBoundingClientRect().bottom <= area.bottom,
      );
    });
  assert.deepEqual(await inView(), [true, true]);
  const notice = () =>
    page.$eval('.news .empty', (e) => [
      e.querySelector('strong').textContent,
      Array.from(e.querySelectorAll('.btn'), (b) => b.textContent),
    ]);
  assert.deepEqual(await notice(), ['Could not load the news', ['Try again', 'Join the community']]);
  await setAnswer(page, 'content_refresh', empty);
  await page.click('.news >> text=Try again');
  await page.waitForFunction(() => document.querySelector('.news .empty strong')?.textContent === 'No news yet');
  assert.deepEqual(await inView(), [true]);
  assert.equal((await callNames(page)).filter((n) => n === 'content_refresh').length, 2);
  await done(run);
});
