// The scaffold every browser test shares: a static server for web/ on 127.0.0.1, headless Debian
// Chromium, and pages whose native side is a scripted fake of WebKit's script message handler
// "mv" that records every command. suite() registers the server and browser for a test file and
// answers the helpers the tests use.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { mkdirSync } from 'node:fs';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

export const here = dirname(fileURLToPath(import.meta.url));
export const webRoot = join(here, '..', '..', 'web');
export const artifacts = join(here, 'artifacts');

// The types the launcher's own scheme serves; module scripts load only with a JavaScript type.
const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
};

export function startServer() {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    const file = normalize(join(webRoot, path === '/' ? 'index.html' : path));
    if (!file.startsWith(webRoot + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': MIME[extname(file)] || 'application/octet-stream',
        'cache-control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export function launchBrowser() {
  // Playwright gives every launch a new, empty --user-data-dir of its own. Background networking
  // stays off: this machine refuses outside connections, and the tests prove the page makes none.
  return chromium.launch({
    executablePath: process.env.MV_CHROMIUM || '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export function bootInfo(overrides = {}) {
  const base = {
    version: '0.6.1',
    first_run: false,
    settings: {
      language: 'en',
      theme: 'dark',
      appearance: 'system',
      minimize_on_launch: true,
      keep_in_background: true,
      start_with_system: false,
      game_dir: '',
      fullscreen: false,
      width: 1280,
      height: 720,
      auto_updates: true,
      update_channel: 'stable',
    },
    client_id: '',
    profiles: [{ name: 'Alex', server: '', username: 'Alex', online: false }],
    last: 'Alex',
    account: null,
    game: { present: true, exe: '/home/alex/.marvolt/game/Marvolt', manages: true, minecraft: '26.3' },
    install: {
      running: false,
      mode: null,
      progress: null,
      message: '',
      error: null,
      offline: false,
      update_available: null,
      update_build: null,
      installed: { version: '1.4.2', build: 412 },
    },
    login: { state: 'idle' },
    game_running: false,
    paths: { home: '/home/alex/.marvolt', logs: '/home/alex/.marvolt/logs', game: '/home/alex/.marvolt/game' },
    servers: [
      { name: 'Mine <b>Town</b>', address: 'play.minetown.test' },
      { name: 'Skyblock', address: 'sky.test:25566' },
    ],
    discord: false,
    launcher_update: { state: 'idle', version: null, fraction: null, message: null },
    test_mode: false,
  };
  return { ...base, ...overrides, settings: { ...base.settings, ...(overrides.settings || {}) } };
}

// Answers of the fake native side: a value is resolved, { reject: text } is rejected, { hang: true }
// stays pending until the test releases it with __mock.release(name, answer).
export function defaultAnswers(overrides = {}) {
  return {
    bootstrap: bootInfo(),
    ui_ready: null,
    settings_save: null,
    content_cached: { reject: 'No cached content.' },
    content_refresh: {
      news: [
        {
          title: 'Season <img src=x onerror="window.__pwned=1"> two',
          description: 'New maps & more',
          link: 'https://orbenna.test/news/2',
          image: null,
        },
      ],
      partners: [],
      panorama: null,
      panoramas: [],
    },
    content_image: { reject: 'offline' },
    logs_tail: '[2026-12-12 10:00:00] start\n[2026-12-12 10:00:01] ready',
    server_ping: {
      online: true,
      players: 3,
      max: 20,
      latency_ms: 40,
      version: '26.3',
      motd: '<script>alert(1)</script> hi',
      icon: null,
    },
    skin_get: { reject: 'No skin.' },
    install_state: bootInfo().install,
    window_toggle_maximize: true,
    window_is_maximized: false,
    window_minimize: null,
    window_close: null,
    open_url: null,
    launch: null,
    install_start: null,
    skins_list: [],
    skin_import_current: [],
    friends_request: { reject: 'FRIENDS_UNAVAILABLE' },
    friends_connect: null,
    hosting_connect: { reject: 'HOSTING_LOGIN_REQUIRED' },
    ...overrides,
  };
}

// Runs in the page before its scripts: WebKit's handler with reply, answering from `answers`. A test
// can put a function in __mock.handle(name, args) that answers a promise for the commands it wants;
// anything it leaves undefined goes to the table. Events go out through the page's own __mvEmit.
export function installMock(answers) {
  const calls = [];
  const pending = new Map();
  const mock = {
    calls,
    answers,
    handle: null,
    release(name, answer) {
      const waiting = pending.get(name) || [];
      pending.delete(name);
      waiting.forEach((settle) => settle(answer));
    },
    emit(event, payload) {
      window.__mvEmit(event, payload);
    },
  };
  const settle = (x) =>
    x && typeof x === 'object' && 'reject' in x ? Promise.reject(x.reject) : Promise.resolve(JSON.stringify(x ?? null));
  window.__mock = mock;
  window.webkit = {
    messageHandlers: {
      mv: {
        postMessage({ cmd: name, args }) {
          calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
          const own = mock.handle?.(name, args);
          if (own !== undefined) return Promise.resolve(own).then((x) => JSON.stringify(x ?? null));
          if (!(name in mock.answers)) return Promise.reject(`Command ${name} not found`);
          const a = mock.answers[name];
          if (a && typeof a === 'object' && a.hang) {
            return new Promise((resolve, reject) => {
              const list = pending.get(name) || [];
              list.push((x) => settle(x).then(resolve, reject));
              pending.set(name, list);
            });
          }
          return settle(a);
        },
      },
    },
  };
}

// Stops the page's fake clock (installed with page.clock.install) where it stands, so that only
// clock.runFor moves it and a slow machine cannot add time between two steps of a test.
export async function freezeClock(page) {
  // The clock still runs while the page is asked for its time: aim a little ahead, and aim again
  // when a busy machine let the clock pass the mark already.
  for (let attempt = 0; ; attempt++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 50);
      return;
    } catch (e) {
      if (attempt >= 20 || !/past/.test(String(e))) throw e;
    }
  }
}

export async function booted(page) {
  await page.waitForFunction(
    () => !document.body.hasAttribute('data-booting') && window.__mock.calls.some((c) => c.name === 'ui_ready'),
  );
}

export const calls = (page) => page.evaluate(() => window.__mock.calls);
export const callNames = async (page) => (await calls(page)).map((c) => c.name);
export const named = async (page, name) => (await calls(page)).filter((c) => c.name === name).map((c) => c.args);
export const setAnswer = (page, name, answer) =>
  page.evaluate(([n, a]) => (window.__mock.answers[n] = a), [name, answer]);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__mock.emit(e, p), [event, payload]);
export const toastTexts = (page) =>
  page.$$eval('#toasts .toast', (ts) => ts.map((t) => [t.getAttribute('role'), t.textContent]));

export function foreignRequests(requests, origin) {
  return requests.filter((u) => !u.startsWith(origin + '/') && !/^(data|blob):/.test(u));
}

export function screenshotPath(name) {
  mkdirSync(artifacts, { recursive: true });
  return join(artifacts, name);
}

// The server and browser of one test file, and the helpers bound to them.
export function suite() {
  const ctx = { server: null, browser: null };
  before(async () => {
    ctx.server = await startServer();
    ctx.browser = await launchBrowser();
  });
  after(async () => {
    await ctx.browser?.close();
    await ctx.server?.close();
  });

  // A page with the fake native side; every request it makes is recorded in `requests`.
  async function open({ answers = defaultAnswers(), path = '/index.html', context: options = {}, beforeGoto } = {}) {
    const { origin } = ctx.server;
    const context = await ctx.browser.newContext({ viewport: { width: 1180, height: 720 }, ...options });
    const requests = [];
    context.on('request', (r) => requests.push(r.url()));
    // Anything not for the local server is cut off, so a stray request cannot wait on the network.
    await context.route(
      (url) => !url.href.startsWith(origin + '/') && !/^(data|blob):/.test(url.href),
      (route) => route.abort(),
    );
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(installMock, answers);
    if (beforeGoto) await beforeGoto(page);
    await page.goto(origin + path);
    return { context, page, requests, errors };
  }

  // A main page that has finished its start.
  async function ready(options) {
    const run = await open(options);
    await booted(run.page);
    return run;
  }

  // Every test ends here: the page reached nothing outside its origin and threw nothing.
  async function done({ context, requests, errors }) {
    assert.deepEqual(foreignRequests(requests, ctx.server.origin), [], 'the page reached outside its own origin');
    assert.deepEqual(errors, [], 'uncaught errors in the page');
    await context.close();
  }

  return { ctx, open, ready, done };
}
