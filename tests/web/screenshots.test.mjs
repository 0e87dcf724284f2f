// Pictures of every page and the account dialog, in English and Polish, at the smallest window size
// and at 1440 × 900, light and dark (tests/web/artifacts), drawn from believable data. Each picture
// is checked for the faults a new user met before: a clipped community button, a roster that wraps
// or stays in the other language, a clipped invitation hint, a worn skin without its preview and
// Discord drawn as connected.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bootInfo, defaultAnswers, screenshotPath, suite, webRoot } from './harness.mjs';

const { ready, done } = suite();

const SIZES = [
  [1000, 620],
  [1440, 900],
];
const PAGES = ['play', 'servers', 'hosting', 'friends', 'skin', 'capes', 'settings', 'about'];
const dataUrl = (file, type) => `data:${type};base64,` + readFileSync(join(webRoot, file)).toString('base64');
const STEVE = dataUrl('img/steve.png', 'image/png');
const cover = (name) => dataUrl(`img/panoramas/${name}.webp`, 'image/webp');

const uuid = (n) => `${n}0000000-7a1c-4c2e-9b1d-5e8f2a4c6d${n}0`;
const me = { uuid: '4f2a9c1e-7a1c-4c2e-9b1d-5e8f2a4c6d10', name: 'Alex_Builds' };
const friendsList = {
  profile: me,
  friends: [
    { uuid: uuid(1), name: 'Zofia', online: true, server: 'play.orbenna.test' },
    { uuid: uuid(2), name: 'Bartek', online: true, server: '' },
    { uuid: uuid(3), name: 'MinerMike', online: false, server: '' },
  ],
  incoming: [{ uuid: uuid(4), name: 'Kuba_PL', online: false, server: '' }],
  outgoing: [{ uuid: uuid(5), name: 'Lena', online: false, server: '' }],
  ignored: [],
};
const cape = (id, name, extra) => ({
  id,
  name,
  asset: id + '.png',
  layout: 'minecraft',
  width: 64,
  height: 32,
  claimable: false,
  claimed: true,
  available: true,
  public: true,
  claimFrom: null,
  claimUntil: null,
  ...extra,
});
const catalogue = {
  now: 1800000000,
  selection: { mode: 'custom', capeId: 'founder' },
  capes: [
    cape('founder', 'Founder'),
    cape('copper', 'Copper Age', {
      claimed: false,
      available: false,
      claimable: true,
      claimFrom: 1799900000,
      claimUntil: 1800600000,
    }),
    cape('winter', 'Winter 2026', { claimed: false, available: false, claimFrom: 1802000000, claimUntil: 1803000000 }),
  ],
};
const servers = [
  { name: 'Orbenna Lobby', address: 'play.orbenna.test' },
  { name: 'Survival z przyjaciółmi', address: 'survival.orbenna.test' },
  { name: 'SkyWars', address: 'skywars.example.test:25570' },
  { name: 'Creative Build', address: 'creative.example.test' },
];
const news = [
  {
    title: 'Season 4: The Copper Age',
    description: 'New biomes, copper golems and a fresh map.',
    link: 'https://orbenna.test/news/copper',
    image: 'https://cdn.orbenna.com/news/copper.webp',
  },
  {
    title: 'Friends in the launcher',
    description: 'Invite players, chat and join their games.',
    link: 'https://orbenna.test/news/friends',
    image: 'https://cdn.orbenna.com/news/friends.webp',
  },
  {
    title: 'Weekend build contest',
    description: 'Show your best base by Sunday.',
    link: null,
    image: 'https://cdn.orbenna.com/news/contest.webp',
  },
];
const covers = {
  'https://cdn.orbenna.com/news/copper.webp': cover('copper-age'),
  'https://cdn.orbenna.com/news/friends.webp': cover('garden-awakens'),
  'https://cdn.orbenna.com/news/contest.webp': cover('village'),
};

const skins = [
  {
    id: 'worn',
    name: 'Alex_Builds',
    source: 'account',
    slim: false,
    favorite: false,
    added: 1767225600,
    owner: me.uuid.replace(/-/g, ''),
    data_url: STEVE,
    equipped: true,
    hue: 0,
  },
  {
    id: 'knight',
    name: 'Nether Knight',
    source: 'file',
    slim: false,
    favorite: true,
    added: 1767312000,
    owner: '',
    data_url: STEVE,
    equipped: false,
    hue: 250,
  },
  {
    id: 'miner',
    name: 'Miner',
    source: 'name',
    slim: false,
    favorite: false,
    added: 1767398400,
    owner: '',
    data_url: STEVE,
    equipped: false,
    hue: 140,
  },
];

// Answers that depend on the arguments: pings per server, the friends actions, cape textures.
function believable({ friendsList, catalogue, covers, skins }) {
  // The library's skins are the default skin in other colours, each worn differently.
  const recoloured = new Promise((resolve) => {
    const img = new Image();
    img.onload = () =>
      resolve(
        skins.map(({ hue, ...card }) => {
          const c = document.createElement('canvas');
          c.width = c.height = 64;
          const g = c.getContext('2d');
          g.filter = `hue-rotate(${hue}deg)`;
          g.drawImage(img, 0, 0);
          return { ...card, data_url: c.toDataURL('image/png') };
        }),
      );
    img.src = skins[0].data_url;
  });
  const texture = (hue) => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 32;
    const g = c.getContext('2d');
    g.fillStyle = `hsl(${hue} 70% 45%)`;
    g.fillRect(0, 0, 22, 17);
    g.fillStyle = `hsl(${hue} 80% 70%)`;
    g.fillRect(3, 4, 6, 2);
    g.fillRect(5, 8, 2, 6);
    return c.toDataURL('image/png');
  };
  const hues = { 'founder.png': 45, 'copper.png': 20, 'winter.png': 200 };
  window.__mock.handle = (name, args) => {
    if (name === 'server_ping') {
      if (args.address.startsWith('creative')) return Promise.reject('Connection refused');
      const players = { 'play.orbenna.test': 214, 'survival.orbenna.test': 7, 'skywars.example.test:25570': 38 }[
        args.address
      ];
      return {
        online: true,
        players,
        max: 500,
        latency_ms: 23,
        version: '26.3',
        motd: 'Welcome to Orbenna!',
        icon: null,
      };
    }
    if (name === 'friends_request') {
      if (args.action === 'list') return friendsList;
      if (args.action === 'capes') return catalogue;
      return null;
    }
    if (name === 'cape_preview') return texture(hues[args.asset] ?? 300);
    if (name === 'skin_import_current' || name === 'skins_list') return recoloured;
    if (name === 'content_image') return covers[args.url] ?? Promise.reject('offline');
    return undefined;
  };
}

function answers(lang, theme) {
  const account = { name: me.name, uuid: me.uuid };
  return defaultAnswers({
    bootstrap: bootInfo({
      settings: { language: lang, appearance: theme },
      profiles: [
        { name: 'Premium - Alex_Builds', server: '', username: 'Alex_Builds', online: true },
        { name: 'Kasia', server: '', username: 'Kasia', online: false },
      ],
      last: 'Premium - Alex_Builds',
      account,
      servers,
      discord: true,
      launcher_update: { state: 'available', version: '0.7.0', fraction: null, message: null },
    }),
    content_refresh: { news, partners: [], panorama: null, panoramas: [] },
    skin_get: { data_url: STEVE, slim: false },
    logs_tail: [
      '[2026-12-12 10:00:00] Marvolt Launcher 0.6.1 starting',
      '[2026-12-12 10:00:01] data folder /home/alex/.marvolt',
      '[2026-12-12 10:00:02] game check: Marvolt 1.4.2 (build 412) is current',
      '[2026-12-12 10:00:03] friends: signed in as Alex_Builds',
    ].join('\n'),
    hosting_connect: { consentRequired: false },
    hosting_read: {
      servers: [
        { id: 'srv1', name: 'Survival z przyjaciółmi', status: 'RUNNING', address: 'survival.orbenna.test' },
        { id: 'srv2', name: 'Creative Build', status: 'STOPPED', subdomain: 'creative' },
      ],
    },
  });
}

// What a new user saw go wrong, looked up in the page as it is now.
async function faults(page, id, width, lang) {
  return page.evaluate(
    ([id, width, lang]) => {
      const found = [];
      const inside = (node, box) => {
        const r = node.getBoundingClientRect();
        const b = box.getBoundingClientRect();
        return r.top >= b.top - 1 && r.bottom <= b.bottom + 1 && r.left >= b.left - 1 && r.right <= b.right + 1;
      };
      const roster = document.getElementById('friends-roster');
      if (!roster.hidden) {
        const expected = width < 1100 ? 76 : 196;
        if (Math.round(roster.getBoundingClientRect().width) !== expected) found.push('roster width');
        for (const n of roster.querySelectorAll('.roster-status, .roster-empty, .roster-name')) {
          if (n.offsetParent && n.getBoundingClientRect().height > 24)
            found.push('roster text wraps: ' + n.textContent);
        }
        const head = roster.querySelector('.roster-head span').textContent;
        if (head !== (lang === 'pl' ? 'Znajomi' : 'Friends')) found.push('roster language: ' + head);
      }
      if (id === 'play') {
        const page = document.getElementById('page');
        page.scrollTop = page.scrollHeight;
        const buttons = document.querySelectorAll('.news .btn');
        if (!buttons.length) found.push('no community button');
        for (const b of buttons) if (!inside(b, page)) found.push('cut off: ' + b.textContent);
        for (const tile of document.querySelectorAll('.news-tile'))
          if (!inside(tile, page) && tile.getBoundingClientRect().top < page.getBoundingClientRect().bottom - 200)
            found.push('news tile cut');
        page.scrollTop = 0;
      }
      if (id === 'friends') {
        const field = document.querySelector('.invite-form input');
        const style = getComputedStyle(field);
        const g = document.createElement('canvas').getContext('2d');
        g.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        if (g.measureText(field.placeholder).width > room) found.push('invite placeholder clipped');
      }
      if (id === 'skin' && !document.querySelector('.stage-figure')) found.push('worn skin not previewed');
      if (id === 'about' && document.querySelector('.facts .status-dot.is-online'))
        found.push('discord drawn as connected');
      return found;
    },
    [id, width, lang],
  );
}

for (const lang of ['en', 'pl']) {
  for (const theme of ['light', 'dark']) {
    test(`every page in ${lang}, ${theme}, at 1000 × 620 and 1440 × 900`, async () => {
      const run = await ready({
        answers: answers(lang, theme),
        context: { viewport: { width: SIZES[0][0], height: SIZES[0][1] }, colorScheme: theme },
        beforeGoto: (p) => p.addInitScript(believable, { friendsList, catalogue, covers, skins }),
      });
      const { page } = run;
      await page.evaluate(() => document.fonts.ready);
      const fonts = await page.evaluate(() =>
        ['400', '600', '700'].map((w) => document.fonts.check(`${w} 16px "DM Sans"`, 'ąćęłńóśźż')),
      );
      assert.deepEqual(fonts, [true, true, true]);
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        for (const id of PAGES) {
          await page.evaluate((p) => window.__mv.go(p), id);
          await page.waitForTimeout(350); // pings, previews and colour transitions settle
          assert.deepEqual(await faults(page, id, width, lang), [], `${id} at ${width} × ${height}`);
          await page.screenshot({ path: screenshotPath(`page-${id}-${lang}-${width}x${height}-${theme}.png`) });
        }
        await page.evaluate(() => window.__mv.account());
        await page.waitForTimeout(200);
        await page.screenshot({ path: screenshotPath(`account-${lang}-${width}x${height}-${theme}.png`) });
        await page.keyboard.press('Escape');
      }
      await done(run);
    });
  }
}
