// The play page: the panorama hero with the launch button or the game job's progress, and the news.
import { loadContent } from '../lib/content.js';
import { COMMUNITY_URL } from '../lib/frame.js';
import { el } from '../lib/dom.js';
import { t } from '../lib/i18n.js';
import { fraction, offerText, percent, progressTitle, repairNeeded, startJob } from '../lib/install.js';
import { launchMenu } from '../lib/launch.js';
import { accountMissing, gameNeedsRepair, gamePresent } from '../lib/profile.js';
import { restartIfPlanChanged, startPanorama, stopPanorama } from '../lib/panorama.js';
import { contentImage, loadImage, openLink, state } from '../lib/shell.js';

let view = null;

function mount(box, shell) {
  const layers = [el('div', { class: 'pano-layer' }), el('div', { class: 'pano-layer' })];
  const area = el('div', { class: 'play-area', id: 'play-area' });
  const news = el('section', { class: 'news', id: 'news' });
  box.append(
    el('section', { class: 'hero' }, [el('div', { class: 'hero-pano', 'aria-hidden': 'true' }, layers), area]),
    news,
  );
  view = { area, news, shell };
  drawPlayArea(area, shell);
  drawNews(news);
  startPanorama(layers);
}

function unmount() {
  stopPanorama();
  view = null;
}

function refresh(topic) {
  if (!view) return;
  if (topic === 'content') {
    drawNews(view.news);
    restartIfPlanChanged();
  } else if (topic === 'progress' && view.area.querySelector('.progress-panel')) {
    view.area.querySelector('.progress-panel').replaceWith(progressPanel());
  } else {
    drawPlayArea(view.area, view.shell);
  }
}

function drawPlayArea(area, shell) {
  const inst = state.install;
  if (inst.running) {
    area.replaceChildren(progressPanel());
    return;
  }
  const missing = accountMissing();
  let text;
  let sub;
  let onClick = null;
  const starting = !state.gameRunning && state.launching;
  if (state.gameRunning) {
    text = t('play.button.running');
    sub = t('play.sub.running');
  } else if (starting) {
    text = t('play.button.starting');
    sub = t(starting.waitingFor === 'start' ? 'play.sub.waitstart' : 'play.sub.starting');
  } else if (!gamePresent()) {
    text = t(inst.error ? 'play.button.retry' : 'play.button.install');
    sub = t('play.sub.install');
    onClick = () => startJob('install', false);
  } else {
    text = t('play.launch', { version: state.boot?.game?.minecraft || '' });
    if (missing) sub = t('play.sub.account');
    else if (inst.update_available) sub = offerText();
    else if (gameNeedsRepair()) sub = t('play.sub.repair');
    else sub = t('play.sub.ready');
    // The button always starts the game in its main menu.
    onClick = () => {
      if (accountMissing()) return shell.openAccount();
      button.disabled = true;
      return launchMenu().then((ok) => {
        if (!ok) button.disabled = false;
      });
    };
  }
  const idle = !state.gameRunning && !starting;
  const repair = idle && gamePresent() && (repairNeeded() || gameNeedsRepair());
  const tick = idle && gamePresent() && !missing && !repair;
  const button = el('button', { type: 'button', class: 'btn btn-primary btn-launch', disabled: !idle }, [
    el('span', { class: 'launch-label', text }),
    el('span', { class: 'launch-sub' }, [
      tick ? el('span', { class: 'tick', 'aria-hidden': 'true', text: '✓ ' }) : null,
      sub,
    ]),
  ]);
  if (onClick) button.addEventListener('click', onClick);
  area.replaceChildren(button);
  if (repair) {
    area.appendChild(
      el('button', {
        type: 'button',
        class: 'btn play-repair',
        text: t('settings.repair'),
        onclick: () => startJob('repair', true),
      }),
    );
  }
  if (inst.error) {
    area.appendChild(
      el('div', { class: 'play-error', role: 'alert' }, [
        el('strong', { text: t('play.error.title') }),
        el('p', { class: 'selectable', text: inst.error }),
      ]),
    );
  }
}

// The running job: a ring and a bar that run without end while the fraction is unknown.
function progressPanel() {
  const f = fraction();
  const title = progressTitle();
  const ring = el('div', { class: 'play-ring' + (f === null ? ' is-indeterminate' : ''), 'aria-hidden': 'true' });
  ring.style.setProperty('--mv-ring', f === null ? '25' : String(percent(f)));
  const bar = el(
    'div',
    { class: 'progress' + (f === null ? ' is-indeterminate' : ''), role: 'progressbar', 'aria-label': title },
    [el('span', { class: 'progress-fill', style: f === null ? null : 'width:' + percent(f) + '%' })],
  );
  if (f !== null) bar.setAttribute('aria-valuenow', String(percent(f)));
  return el('div', { class: 'progress-panel' }, [
    ring,
    el('div', { class: 'progress-body' }, [
      el('strong', { class: 'progress-title', text: title }),
      el('p', { class: 'progress-text', text: state.install.progress?.text || '' }),
      bar,
    ]),
  ]);
}

function communityButton() {
  return el('button', {
    type: 'button',
    class: 'btn btn-small',
    text: t('news.discord'),
    onclick: () => openLink(COMMUNITY_URL),
  });
}

function emptyState(title, body, actions) {
  return el('div', { class: 'empty' }, [
    el('img', { src: 'img/donut.png', alt: '', width: 72, height: 72 }),
    el('strong', { text: title }),
    el('p', { class: 'muted', text: body }),
    el('div', { class: 'button-row' }, actions),
  ]);
}

function drawNews(news) {
  const items = (state.content.news || []).filter((n) => n && typeof n === 'object');
  news.replaceChildren(
    el('div', { class: 'news-head' }, [el('h2', { text: t('news.title') }), items.length ? communityButton() : null]),
  );
  if (state.contentLoading && !items.length) {
    const grid = el('div', { class: 'news-grid' });
    for (let i = 0; i < 3; i++)
      grid.appendChild(el('div', { class: 'news-tile is-placeholder', 'aria-hidden': 'true' }));
    news.appendChild(grid);
  } else if (state.contentFailed && !items.length) {
    // Nothing could be fetched at all: that is not the same as a feed without news.
    const retry = el('button', { type: 'button', class: 'btn btn-small', text: t('news.retry') });
    retry.addEventListener('click', () => {
      retry.disabled = true;
      state.contentLoading = true;
      drawNews(news);
      loadContent();
    });
    news.appendChild(emptyState(t('news.error.title'), t('news.error.body'), [retry, communityButton()]));
  } else if (!items.length) {
    news.appendChild(emptyState(t('news.empty.title'), t('news.empty.body'), [communityButton()]));
  } else {
    news.appendChild(el('div', { class: 'news-grid' }, items.map(newsTile)));
  }
}

function newsTile(n) {
  const cover = el('div', { class: 'news-cover' });
  if (typeof n.image === 'string' && n.image) {
    cover.classList.add('is-loading');
    contentImage(n.image)
      .then((src) =>
        loadImage(src).then(() => {
          cover.classList.remove('is-loading');
          cover.appendChild(el('img', { src, alt: '' }));
        }),
      )
      .catch(() => cover.classList.remove('is-loading'));
  }
  const title = String(n.title || '');
  const desc = n.description ? String(n.description) : '';
  const body = [
    cover,
    el('strong', { class: 'news-title', text: title }),
    desc ? el('p', { class: 'news-desc', text: desc }) : null,
  ];
  const name = desc ? title + '. ' + desc : title;
  if (typeof n.link === 'string' && n.link) {
    body.push(el('span', { class: 'news-arrow', 'aria-hidden': 'true', text: '↗' }));
    return el(
      'button',
      { type: 'button', class: 'news-tile is-link', 'aria-label': name, onclick: () => openLink(n.link) },
      body,
    );
  }
  return el('div', { class: 'news-tile', role: 'article', 'aria-label': name }, body);
}

export default { mount, unmount, refresh };
