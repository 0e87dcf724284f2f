// The servers page at 10, 1,000 and 10,000 saved servers: the cost of drawing it, and of a ping pass
// over the whole list, in headless Debian Chromium with the browser tests' fake native side (every
// command answers at once, so only the page's own work is timed). Drawing is timed from the frame's
// switch to the page until its layout is done, and again until the last card is in the page and laid
// out; a pass from its start until the last answer is shown.
// Prints RESULT lines for scripts/bench: RESULT, work, figure, value, goal, ok|MISSED, detail, how.
import { booted, bootInfo, defaultAnswers, installMock, launchBrowser, startServer } from '../../tests/web/harness.mjs';

// `node servers_page.mjs 10 1000` measures only those sizes.
const SIZES = process.argv.length > 2 ? process.argv.slice(2).map(Number) : [10, 1000, 10000];
const DRAWS = 9;
const PASSES = 3;
// Drawing: under 100 ms at any size. Every card in, and a pass: growing no faster than the list.
const DRAW_GOAL_MS = 100;
const ALL_GOAL_US = 500;
const PASS_GOAL_US = 500;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function report(work, figure, value, goal, detail, how) {
  const v = Number(value.toPrecision(3));
  console.log(['RESULT', work, figure, v, goal, value <= goal ? 'ok' : 'MISSED', detail, how].join('\t'));
}

async function measure(browser, origin, n) {
  const servers = Array.from({ length: n }, (_, i) => ({ name: `Server ${i + 1}`, address: `s${i + 1}.test:25565` }));
  const answers = defaultAnswers({
    bootstrap: bootInfo({ servers }),
    server_ping: { online: false, motd: '', players: null, max: null, latency_ms: null, version: '', error: 'Refused' },
  });
  const context = await browser.newContext({ viewport: { width: 1180, height: 720 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(installMock, answers);
  await page.goto(origin + '/index.html');
  await booted(page);

  // Drawing: the pings the page starts never answer, so that nothing but the drawing is timed. The
  // page puts its first cards in at once and the others in short tasks after it: both are timed.
  const draws = await page.evaluate(async (runs) => {
    window.__mock.handle = (name) => (name === 'server_ping' ? new Promise(() => {}) : undefined);
    const out = [];
    for (let i = 0; i < runs; i++) {
      window.__mv.go('play');
      await new Promise((r) => setTimeout(r, 50));
      const start = performance.now();
      window.__mv.go('servers');
      void document.body.offsetHeight;
      const drawn = performance.now() - start;
      while (!document.querySelector('.server-block:last-child .server-card')) await new Promise((r) => setTimeout(r));
      void document.body.offsetHeight;
      out.push([drawn, performance.now() - start]);
    }
    return out;
  }, DRAWS);

  // A pass over the whole list with the page shown, every answer a change of its cards.
  const passes = await page.evaluate(async (runs) => {
    const { pingServers } = await import('/pages/servers.js');
    let k = 0;
    window.__mock.handle = (name, args) =>
      name === 'server_ping'
        ? Promise.resolve(
            k++ % 2
              ? { address: args.address, online: false, error: 'Refused' }
              : {
                  address: args.address,
                  online: true,
                  motd: 'Hello',
                  players: 3,
                  max: 20,
                  latency_ms: 5,
                  version: '26.3',
                },
          )
        : undefined;
    const out = [];
    for (let i = 0; i < runs; i++) {
      k = i;
      await new Promise((r) => setTimeout(r, 50));
      const start = performance.now();
      await pingServers();
      void document.body.offsetHeight;
      out.push(performance.now() - start);
    }
    return out;
  }, PASSES);
  const shown = await page.$$eval('.server-card', (c) => c.length);
  await context.close();
  if (errors.length || shown !== n) throw new Error(`${n} servers: ${shown} cards shown; ${errors.join('; ')}`);
  return { draw: median(draws.map((d) => d[0])), all: median(draws.map((d) => d[1])), pass: median(passes) };
}

const { origin, close } = await startServer();
const browser = await launchBrowser();
try {
  const version = browser.version();
  for (const n of SIZES) {
    const { draw, all, pass } = await measure(browser, origin, n);
    const count = n.toLocaleString('en-US');
    const work = `servers page, ${count} saved servers`;
    const page = `the page alone in headless Chromium ${version}, the browser tests' fake native side answering at once`;
    const how = `${page}, median of ${DRAWS}`;
    console.log(
      `${count} servers: drawing ${draw.toFixed(1)} ms, every card in ${all.toFixed(1)} ms, ping pass ${pass.toFixed(1)} ms`,
    );
    report(work, 'drawing the page, ms', draw, DRAW_GOAL_MS, 'frame switch to layout done', how);
    report(
      work,
      'every card in the page, µs per server',
      (all * 1000) / n,
      ALL_GOAL_US,
      `${all.toFixed(1)} ms from the frame switch, the later cards put in by short tasks`,
      how,
    );
    report(
      work,
      'ping pass, µs per server',
      (pass * 1000) / n,
      PASS_GOAL_US,
      `${pass.toFixed(1)} ms for all ${count} answers, 4 at a time, each shown`,
      `${page}, median of ${PASSES}`,
    );
  }
} finally {
  await browser.close();
  await close();
}
