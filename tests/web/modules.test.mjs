// The friends, capes and hosting pages against fakes of their commands that answer by action.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootInfo, defaultAnswers, named, suite } from './harness.mjs';

const { ready: start, done } = suite();

// Routes chosen commands to window.__routes[name][key] (key: the action or resource), where a
// value answers, { reject } refuses, and a missing entry refuses with "NO_ROUTE".
function routeScript(routes) {
  window.__routes = routes;
  const routed = (name, args) => {
    const table = window.__routes[name];
    if (!table) return undefined;
    const key = args.action ?? args.resource ?? '';
    const a = Object.hasOwn(table, key) ? table[key] : { reject: 'NO_ROUTE' };
    if (a && typeof a === 'object' && 'reject' in a) return Promise.reject(a.reject);
    return Promise.resolve(JSON.parse(JSON.stringify(a)));
  };
  // The mock is installed by the script before this one.
  window.__mock.handle = routed;
}

function ready(routes, options = {}) {
  return start({
    answers: defaultAnswers(options.answers),
    beforeGoto: (p) => p.addInitScript(routeScript, routes),
    context: options.context,
  });
}

const route = (page, name, key, answer) =>
  page.evaluate(
    ([n, k, a]) => {
      window.__routes[n][k] = a;
    },
    [name, key, answer],
  );
const sent = named;

const me = { uuid: '4f2a9c1e-1111-4000-8000-000000000001', name: 'Alex' };
const zofia = {
  uuid: 'f1000000-0000-4000-8000-000000000000',
  name: 'Zofia',
  online: true,
  server: 'play.minetown.test',
};
const bartek = { uuid: 'f2000000-0000-4000-8000-000000000000', name: 'bartek', online: true, server: '' };
const kuba = { uuid: 'f3000000-0000-4000-8000-000000000000', name: 'Kuba', online: false, server: '' };
const list = { profile: me, friends: [bartek, zofia], incoming: [kuba], outgoing: [], ignored: [] };

test('friends: presence and list on connect, roster order, invite, accept, join and translated errors', async () => {
  const run = await ready({
    friends_request: {
      list,
      presence: null,
      lookup: { uuid: 'f4000000-0000-4000-8000-000000000000', name: 'Nowy' },
      request: null,
      accept: null,
      messages: { messages: [] },
    },
  });
  const { page } = run;
  const actions = async () => (await sent(page, 'friends_request')).map((a) => a.action);
  assert.ok((await actions()).includes('presence'), 'presence starts with the first subscription');
  assert.deepEqual(
    (await sent(page, 'friends_request')).find((a) => a.action === 'list'),
    { action: 'list', target: null, message: null },
  );
  // Online first, then by name.
  assert.deepEqual(await page.$$eval('.roster-friend', (b) => b.map((x) => x.getAttribute('aria-label'))), [
    'bartek · Online',
    'Zofia · Online',
  ]);

  await page.click('.rail-item[data-page="friends"]');
  await page.waitForSelector('.group-friends .person');
  assert.equal(await page.inputValue('.id-field'), me.uuid);
  const rows = await page.$$eval('.group-friends .person', (r) =>
    r.map((x) => [
      x.querySelector('strong').textContent,
      Array.from(x.querySelectorAll('button')).map((b) => b.dataset.action),
    ]),
  );
  assert.deepEqual(
    rows,
    [
      ['bartek', ['chat', 'remove', 'ignore']],
      ['Zofia', ['chat', 'join', 'remove', 'ignore']],
    ],
    'no join without a server address',
  );

  await page.fill('.invite-form input', '  Nowy ');
  await page.press('.invite-form input', 'Enter');
  await page.waitForFunction(() =>
    window.__mock.calls.some((c) => c.name === 'friends_request' && c.args.action === 'request'),
  );
  const invite = (await sent(page, 'friends_request')).filter((a) => a.action === 'lookup' || a.action === 'request');
  assert.deepEqual(invite, [
    { action: 'lookup', target: 'Nowy', message: null },
    { action: 'request', target: 'f4000000-0000-4000-8000-000000000000', message: null },
  ]);
  await page.waitForFunction(() => document.querySelector('.invite-form input').value === '');

  const lists = (await actions()).filter((a) => a === 'list').length;
  await page.click('.group-incoming [data-action="accept"]');
  await page.waitForFunction((n) => window.__mock.calls.filter((c) => c.args.action === 'list').length > n, lists);
  assert.deepEqual(
    (await sent(page, 'friends_request')).find((a) => a.action === 'accept'),
    { action: 'accept', target: kuba.uuid, message: null },
  );

  await page.click('.group-friends [data-action="join"]');
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === 'launch'));
  assert.deepEqual((await sent(page, 'launch'))[0], {
    req: { mode: 'server', profile: 'Alex', address: 'play.minetown.test', server_name: 'Zofia' },
  });

  // Errors: a code with a text, a code without one, and a finished sentence.
  for (const [rejection, shown] of [
    ['PLAYER_NOT_REGISTERED', 'This player has not connected to Friends yet.'],
    ['SOMETHING_NEW', 'Could not complete the request. Try again.'],
    ['The service said no.', 'Could not complete the request. Try again.'],
  ]) {
    await route(page, 'friends_request', 'lookup', { reject: rejection });
    await page.fill('.invite-form input', 'Ghost');
    await page.click('.invite-form button');
    await page.waitForFunction((s) => document.querySelector('#page .status-line').textContent === s, shown);
  }
  await done(run);
});

test('friends: a conversation opens from the roster, sends with Ctrl+Enter and keeps text typed meanwhile', async () => {
  const conversation = {
    messages: [
      { id: 7, sender: zofia.uuid, body: 'Hej <b>tam</b>\nco słychać?' },
      { id: 8, sender: me.uuid, body: 'Gramy?' },
    ],
  };
  const run = await ready({ friends_request: { list, presence: null, messages: conversation, message: null } });
  const { page } = run;
  await page.click('.roster-friend[data-uuid="' + zofia.uuid + '"]');
  await page.waitForSelector('.conv-panel:not([hidden]) .message');
  assert.equal(await page.textContent('.conv-title'), 'Zofia');
  const shown = await page.$$eval('.message', (m) =>
    m.map((x) => [x.querySelector('.message-from').textContent, x.querySelector('.message-body').textContent]),
  );
  assert.deepEqual(shown, [
    ['Zofia', 'Hej <b>tam</b>\nco słychać?'],
    ['You', 'Gramy?'],
  ]);

  // The answer arrives only after more has been typed: that text stays in the field.
  await page.evaluate(() => {
    const inner = window.__mock.handle;
    window.__mock.handle = (name, args) => {
      if (name === 'friends_request' && args.action === 'message') {
        document.querySelector('.conv-field').value = 'Gramy? i jeszcze';
      }
      return inner(name, args);
    };
  });
  await page.fill('.conv-field', 'Gramy?');
  await page.press('.conv-field', 'Control+Enter');
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.args.action === 'message'));
  assert.deepEqual(
    (await sent(page, 'friends_request')).find((a) => a.action === 'message'),
    { action: 'message', target: zofia.uuid, message: 'Gramy?' },
  );
  await page.waitForTimeout(100);
  assert.equal(await page.inputValue('.conv-field'), 'Gramy? i jeszcze');
  await page.click('.conv-head >> text=Back');
  assert.equal(await page.evaluate(() => document.querySelector('.conv-panel').hidden), true);
  await done(run);
});

test('friends: Enter sends, Shift+Enter adds a line, and Send is in view at the default window size', async () => {
  const run = await ready({ friends_request: { list, presence: null, messages: { messages: [] }, message: null } });
  const { page } = run;
  await page.click('.roster-friend[data-uuid="' + zofia.uuid + '"]');
  await page.waitForSelector('.conv-panel:not([hidden]) .conv-log .muted');
  await page.waitForFunction(() => document.activeElement?.classList.contains('conv-field'));

  // The opened conversation shows its field and its Send button without scrolling the page.
  const inView = (sel) =>
    page.$eval(sel, (n) => {
      const r = n.getBoundingClientRect();
      const box = document.getElementById('page').getBoundingClientRect();
      return r.top >= box.top - 1 && r.bottom <= Math.min(box.bottom, innerHeight) + 1 && r.height > 0;
    });
  assert.equal(await page.evaluate(() => [innerWidth, innerHeight].join('x')), '1180x720');
  assert.equal(await inView('.conv-compose .btn-primary'), true, 'the Send button is on screen');
  assert.equal(await inView('.conv-field'), true, 'the message field is on screen');

  await page.keyboard.type('Gramy');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('dziś?');
  assert.equal(await page.inputValue('.conv-field'), 'Gramy\ndziś?');
  assert.equal((await sent(page, 'friends_request')).filter((a) => a.action === 'message').length, 0);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.args.action === 'message'));
  assert.deepEqual(
    (await sent(page, 'friends_request')).filter((a) => a.action === 'message'),
    [{ action: 'message', target: zofia.uuid, message: 'Gramy\ndziś?' }],
  );
  await page.waitForFunction(() => document.querySelector('.conv-field').value === '');
  await done(run);
});

test('friends: a failed list shows the generic line in the roster and its own text on the page; sign-out disconnects first', async () => {
  const boot = bootInfo({
    profiles: [{ name: 'Premium - Alex', server: '', username: 'Alex', online: true }],
    last: 'Premium - Alex',
    account: { name: 'Alex', uuid: 'a1' },
  });
  const run = await ready(
    { friends_request: { list: { reject: 'FRIENDS_NETWORK' }, presence: null } },
    { answers: { logout: null, bootstrap: boot } },
  );
  const { page } = run;
  await page.waitForFunction(
    () => document.querySelector('.roster-status')?.textContent === 'Could not complete the request. Try again.',
  );
  await page.click('.rail-item[data-page="friends"]');
  await page.waitForFunction(
    () => document.querySelector('#page .status-line').textContent === 'Could not connect. Check your connection.',
  );
  // Nothing is loading any more: the lists say so, also after a refresh that fails again.
  const groups = () =>
    page.$$eval('.friends-group', (g) =>
      g.map((x) => [x.querySelector('.group-count').textContent, x.querySelector('.person-list').textContent]),
    );
  assert.deepEqual(await groups(), Array(4).fill(['—', '—']));
  await page.click('#page .page-head >> text=Refresh');
  await page.waitForFunction(() => !document.querySelector('#page .page-head .btn').disabled);
  assert.deepEqual(await groups(), Array(4).fill(['—', '—']));

  await page.evaluate(async () => {
    window.__order = [];
    const spy = (name, obj, fn) => {
      const real = obj[fn];
      obj[fn] = (...a) => {
        window.__order.push(name);
        return real(...a);
      };
    };
    spy('hosting', (await import('/pages/hosting.js')).default, 'disconnect');
    spy('friends', (await import('/pages/friends.js')).default, 'disconnect');
    spy('capes', (await import('/pages/capes.js')).default, 'unmount');
    const inner = window.__mock.handle;
    window.__mock.handle = (name, args) => {
      if (name === 'logout') window.__order.push('logout');
      return inner(name, args);
    };
  });
  await page.click('#account-tile');
  await page.click('.modal >> text=Sign out');
  await page.waitForFunction(() => window.__order.includes('logout'));
  assert.deepEqual(
    (await page.evaluate(() => window.__order)).filter((x, i, all) => all.indexOf(x) === i),
    ['hosting', 'friends', 'capes', 'logout'],
  );
  await page.waitForSelector('#toasts .toast-success');
  assert.ok((await page.$$eval('#toasts .toast', (t) => t.map((x) => x.textContent))).includes('Signed out.'));
  await done(run);
});

const capes = (selection, extra = []) => ({
  now: 1800000000,
  selection,
  capes: [
    {
      id: 'founder',
      name: 'Founder',
      asset: 'founder.png',
      layout: 'minecraft',
      width: 64,
      height: 32,
      claimable: true,
      claimed: false,
      available: false,
      public: true,
      claimFrom: 1799990000,
      claimUntil: 1800003600,
    },
    {
      id: 'spark',
      name: 'Spark',
      asset: 'spark.gif',
      layout: 'minecraft',
      width: 64,
      height: 512,
      claimable: false,
      claimed: true,
      available: true,
      public: true,
      claimFrom: null,
      claimUntil: null,
    },
    {
      id: 'later',
      name: 'Later',
      asset: 'later.png',
      layout: 'face',
      width: 10,
      height: 16,
      claimable: false,
      claimed: false,
      available: false,
      public: true,
      claimFrom: 1800086400,
      claimUntil: null,
    },
    ...extra,
  ],
});

const gone = {
  id: 'gone',
  name: 'Gone',
  asset: 'gone.png',
  layout: 'face',
  width: 10,
  height: 16,
  claimable: false,
  claimed: false,
  available: false,
  public: true,
  claimFrom: 1700000000,
  claimUntil: 1700086400,
};

test('capes: catalogue, claim then select, previews in order, boundary reload and translated errors', async () => {
  const png =
    'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const run = await ready(
    {
      friends_request: {
        list,
        presence: null,
        capes: capes({ mode: 'mojang' }, [gone]),
        cape_claim: null,
        cape_select: capes({ mode: 'custom', capeId: 'founder' }),
      },
      cape_preview: { '': png },
    },
    { context: { reducedMotion: 'no-preference' } },
  );
  const { page } = run;
  await page.click('.rail-item[data-page="capes"]');
  await page.waitForSelector('.cape-card');
  const cards = () =>
    page.$$eval('.cape-card', (c) =>
      c.map((x) => [
        x.querySelector('.cape-name').textContent,
        x.querySelector('button').textContent,
        x.querySelector('button').disabled,
      ]),
    );
  assert.deepEqual(await cards(), [
    ['Founder', 'Claim', false],
    ['Spark', 'Wear', false],
    ['Later', 'Locked', true],
    ['Gone', 'Locked', true],
  ]);
  // A locked public cape tells whether its claims open later or have ended.
  const lastHint = (n) => page.$$eval(`.cape-card:nth-child(${n}) .cape-hint`, (h) => h.at(-1).textContent);
  assert.equal(await lastHint(3), 'Claims open');
  assert.equal(await lastHint(4), 'Claim period ended');
  assert.equal(await page.getAttribute('[data-select="mojang"]', 'aria-pressed'), 'true');

  await page.click('[data-cape="founder"]');
  await page.waitForFunction(() => document.querySelector('[data-cape="founder"]')?.textContent === 'Worn');
  const order = (await sent(page, 'friends_request')).filter((a) => a.action.startsWith('cape_'));
  assert.deepEqual(order, [
    { action: 'cape_claim', target: 'founder', message: null },
    { action: 'cape_select', target: 'founder', message: null },
  ]);
  assert.equal(await page.textContent('#page .status-line'), 'Cape saved.');
  // The worn cape is animated and asked for first; the rest are static.
  await page.waitForFunction(() => window.__mock.calls.filter((c) => c.name === 'cape_preview').length >= 4);
  const previews = (await sent(page, 'cape_preview')).slice(-1);
  assert.ok((await sent(page, 'cape_preview')).some((a) => a.asset === 'founder.png' && a.animated === true));
  assert.equal(previews.length, 1);
  const bg = await page.evaluate(
    () => getComputedStyle(document.querySelector('.cape-card .cape-preview')).backgroundSize,
  );
  assert.equal(bg, '640px 640px');

  for (const [rejection, shown] of [
    ['CAPE_CLAIM_CLOSED', 'This cape cannot be claimed now. Refresh the catalogue.'],
    ['FRIENDS_LOGIN_REQUIRED', 'Could not connect. Try again.'],
    ['OTHER_CODE', 'Could not load capes. Try again.'],
  ]) {
    await route(page, 'friends_request', 'cape_select', { reject: rejection });
    await page.click('[data-select="hidden"]');
    await page.waitForFunction((s) => document.querySelector('#page .status-line').textContent === s, shown);
  }
  await done(run);
});

test('capes: a claim window that opens in one hour reloads the catalogue one hour and 250 ms later', async () => {
  const run = await ready({
    friends_request: { list, presence: null, capes: capes({ mode: 'mojang' }) },
    cape_preview: { '': { reject: 'no' } },
  });
  const { page } = run;
  await page.evaluate(() => {
    window.__timers = [];
    const real = window.setTimeout;
    window.setTimeout = (fn, ms, ...rest) => {
      window.__timers.push(ms);
      return real(fn, ms, ...rest);
    };
  });
  await page.click('.rail-item[data-page="capes"]');
  await page.waitForSelector('.cape-card');
  // now = 1800000000; the nearest boundary later than now is Founder's end, one hour ahead.
  assert.ok((await page.evaluate(() => window.__timers)).includes(3600 * 1000 + 250));
  assert.equal(await page.textContent('.cape-card:nth-child(2) .cape-preview'), 'Preview unavailable');
  // The Polish page says the same.
  await page.evaluate(() => window.__mv.setLang('pl'));
  await page.waitForFunction(() => document.querySelector('.cape-card:nth-child(2) .cape-preview')?.textContent);
  assert.equal(await page.textContent('.cape-card:nth-child(2) .cape-preview'), 'Podgląd niedostępny');
  assert.equal(
    await page.$$eval('.cape-card:nth-child(3) .cape-hint', (h) => h.at(-1).textContent),
    'Odbiór zostanie otwarty',
  );
  await done(run);
});

test('hosting: sign-in required, then the server list, a power action and reported errors', async () => {
  const run = await ready({
    hosting_connect: { '': { reject: 'HOSTING_LOGIN_REQUIRED' } },
    hosting_open: { '': null },
    hosting_read: {
      servers: { servers: [{ id: 'srv1', name: 'Survival', status: 'RUNNING', address: 'survival.orbenna.test' }] },
      server: {
        server: {
          id: 'srv1',
          name: 'Survival',
          description: 'Our world',
          identityRevision: 3,
          ram: 4096,
          nested: { skip: true },
          none: null,
        },
      },
      legal: {
        version: '2026-01',
        documents: {
          terms: { url: 'https://orbenna.test/terms', title: 'Regulamin' },
          bad: { url: 'http://orbenna.test/x', title: 'Bad' },
          privacy: 'https://orbenna.test/privacy',
        },
      },
    },
    hosting_action: { power: { ok: true }, consent: { ok: true }, delete: { ok: true } },
  });
  const { page } = run;
  await page.click('.rail-item[data-page="hosting"]');
  const status = () => page.textContent('#page .status-line');
  await page.waitForFunction(() => document.querySelector('#page .status-line').textContent.startsWith('Zaloguj się'));
  assert.equal(
    await status(),
    'Zaloguj się do konta Orbenna, do którego należą Twoje serwery. Konto Minecraft zostanie wykorzystane z launchera.',
  );
  assert.equal(await page.isVisible('text=Zaloguj do Orbenna'), true);

  // The sign-in window is opened natively; the page keeps trying to connect until it works.
  await page.click('text=Zaloguj do Orbenna');
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === 'hosting_open'));
  await route(page, 'hosting_connect', '', { consentRequired: false });
  await page.waitForSelector('.hosting-server');
  assert.equal(await page.isVisible('text=Zaloguj do Orbenna'), false);
  assert.equal(await page.textContent('.hosting-server .muted'), 'RUNNING · survival.orbenna.test');

  await page.click('text=Zarządzaj');
  await page.waitForSelector('.kv');
  assert.deepEqual(await page.$$eval('.kv dt', (d) => d.map((x) => x.textContent)), [
    'id',
    'name',
    'description',
    'identityRevision',
    'ram',
  ]);
  await page.click('.hosting-body >> text=Restart');
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === 'hosting_action'));
  assert.deepEqual((await sent(page, 'hosting_action'))[0], {
    action: 'power',
    input: { action: 'restart' },
    id: 'srv1',
  });

  // Deleting needs the exact name; the 2FA field is left out when empty.
  await page.click('summary');
  await page.fill('text=Wpisz dokładną nazwę serwera >> xpath=.. >> input', 'survival');
  await page.click('text=Trwale usuń serwer');
  await page.waitForFunction(() => document.querySelector('#page .status-line').textContent === 'Nazwa nie pasuje.');
  await page.fill('text=Wpisz dokładną nazwę serwera >> xpath=.. >> input', 'Survival');
  await page.click('text=Trwale usuń serwer');
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.args.action === 'delete'));
  assert.deepEqual((await sent(page, 'hosting_action')).at(-1), {
    action: 'delete',
    input: { confirmed: true, confirmName: 'Survival' },
    id: 'srv1',
  });

  // Documents: only https addresses are offered; consent needs all three boxes.
  await page.click('text=Dokumenty i zgody');
  await page.waitForSelector('text=Dokumenty hostingu');
  assert.deepEqual(await page.$$eval('.hosting-body .btn-small', (b) => b.map((x) => x.textContent)), [
    'Regulamin',
    'https://orbenna.test/privacy',
  ]);
  await page.click('text=Potwierdź i przejdź do serwerów');
  await page.waitForFunction(
    () => document.querySelector('#page .status-line').textContent === 'Zaznacz wszystkie wymagane potwierdzenia.',
  );
  for (const box of await page.$$('.hosting-body input[type=checkbox]')) await box.check();
  await page.click('text=Potwierdź i przejdź do serwerów');
  await page.waitForSelector('.hosting-server');
  assert.deepEqual((await sent(page, 'hosting_action')).at(-1), {
    action: 'consent',
    input: { version: '2026-01', termsAccepted: true, privacyAcknowledged: true, refundPolicyAcknowledged: true },
    id: null,
  });

  // A code of the table is translated; anything else is shown unchanged.
  for (const [rejection, shown] of [
    ['HOSTING_REQUEST_FAILED', 'Nie udało się pobrać danych hostingu. Spróbuj ponownie.'],
    ['QUOTA_EXCEEDED', 'QUOTA_EXCEEDED'],
  ]) {
    await route(page, 'hosting_read', 'servers', { reject: rejection });
    await page.click('text=Odśwież serwery');
    await page.waitForFunction((s) => document.querySelector('#page .status-line').textContent === s, shown);
  }
  await done(run);
});

// The start-up's refusal counts for the first visit only: signed in through the dashboard window,
// whether the page noticed it or the player left first, every later visit connects.
for (const leaveEarly of [false, true]) {
  test(`hosting: after a sign-in the page shows the servers on every return (${leaveEarly ? 'left before the poll' : 'poll'})`, async () => {
    const servers = {
      servers: [{ id: 'srv1', name: 'Survival', status: 'RUNNING', address: 'survival.orbenna.test' }],
    };
    const run = await ready({
      hosting_connect: { '': { reject: 'HOSTING_LOGIN_REQUIRED' } },
      hosting_open: { '': null },
      hosting_read: { servers },
    });
    const { page } = run;
    const visit = (id) => page.click(`.rail-item[data-page="${id}"]`);
    const connects = async () => (await sent(page, 'hosting_connect')).length;

    await visit('hosting');
    await page.waitForSelector('text=Zaloguj do Orbenna');
    assert.equal(await connects(), 1, "the first visit uses the start-up's answer");
    await page.click('text=Zaloguj do Orbenna');
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === 'hosting_open'));
    if (leaveEarly) await visit('play');
    await route(page, 'hosting_connect', '', { consentRequired: false });
    if (!leaveEarly) await page.waitForSelector('.hosting-server');
    for (let round = 0; round < 2; round++) {
      await visit('play');
      const before = await connects();
      await visit('hosting');
      await page.waitForSelector('.hosting-server');
      assert.equal(await page.isVisible('text=Zaloguj do Orbenna'), false);
      assert.ok((await connects()) > before, 'the page connects on its return');
    }
    await done(run);
  });
}

test('hosting: a pending purchase blocks new quotes until it is complete', async () => {
  const run = await ready({
    hosting_connect: { '': { consentRequired: false } },
    hosting_read: {
      servers: [],
      plans: { plans: [{ id: 'p1', name: 'Mały' }] },
      engines: [{ id: 'paper', name: 'Paper' }],
      versions: { versions: [{ version: '1.21.4' }, { version: '1.21.1' }] },
      request: { status: 'PENDING' },
    },
    hosting_action: { quote: { quoteId: 'q-9', price: 120 }, create: { ok: true } },
  });
  const { page } = run;
  await page.click('.rail-item[data-page="hosting"]');
  await page.waitForSelector('text=Nie masz jeszcze serwerów.');
  await page.click('text=Utwórz serwer');
  await page.waitForSelector('text=Nowy serwer');
  await page.click('text=Pokaż dostępne wersje');
  await page.waitForFunction(() => document.querySelector('.hosting-versions select'));
  await page.click('text=Oblicz wycenę');
  await page.waitForSelector('text=Potwierdzenie zakupu');
  const quote = (await sent(page, 'hosting_action')).find((a) => a.action === 'quote');
  assert.deepEqual(quote.input, {
    name: '',
    slug: '',
    software: 'paper',
    version: '1.21.4',
    planId: 'p1',
    billingPeriod: 'monthly',
  });
  await page.click('text=Potwierdzam zakup');
  await page.waitForSelector('text=Nie masz jeszcze serwerów.');
  const pending = await page.evaluate(() => JSON.parse(localStorage.getItem('hosting.pending')));
  assert.equal(pending.quoteId, 'q-9');
  assert.equal(pending.action, 'create');
  assert.equal(pending.serverId, null);
  assert.match(pending.requestId, /^[0-9a-f-]{36}$/);
  const create = (await sent(page, 'hosting_action')).find((a) => a.action === 'create');
  assert.deepEqual(create.input, { quoteId: 'q-9', requestId: pending.requestId, confirmed: true, factorCode: '' });

  await page.click('text=Utwórz serwer');
  await page.waitForFunction(
    () => document.querySelector('#page .status-line').textContent === 'Sprawdź ostatni zakup przed kolejną wyceną.',
  );
  await route(page, 'hosting_read', 'request', { status: 'COMPLETE' });
  await page.click('text=Sprawdź ostatni zakup');
  await page.waitForSelector('text=Stan zakupu');
  assert.equal(await page.evaluate(() => localStorage.getItem('hosting.pending')), null);
  await page.click('text=Sprawdź ostatni zakup');
  await page.waitForFunction(
    () => document.querySelector('#page .status-line').textContent === 'Brak oczekującego zakupu.',
  );
  await done(run);
});

test('friends: a service that wants a Microsoft account, while none is signed in, offers the sign-in', async () => {
  const run = await ready({ friends_request: { list: { reject: 'MICROSOFT_LOGIN_REQUIRED' }, presence: null } });
  const { page } = run;
  await page.click('.rail-item[data-page="friends"]');
  const hint = 'Friends needs your Minecraft account. Sign in with Microsoft in the account menu.';
  await page.waitForFunction((h) => document.querySelector('#page .status-line').textContent === h, hint);
  await page.click('#page .status-row button');
  assert.equal(await page.textContent('.modal-title'), 'Choose a profile');
  await done(run);
});
