// The about page: versions, the data folders, the sponsor and the tail of the launcher log.
import { el, pageHead } from '../lib/dom.js';
import { t } from '../lib/i18n.js';
import { installedRecord } from '../lib/profile.js';
import { api, state, toast } from '../lib/shell.js';

const MAKER_LOGOS = ['assets/orbenna.png', 'assets/orbenna-light.png'];
const FOLDERS = [
  ['about.home', 'home'],
  ['about.logs', 'logs'],
  ['about.gamefolder', 'game'],
];

function reloadLog(box) {
  return api('logs_tail', { lines: 200 }).then(
    (text) => {
      state.logs = typeof text === 'string' ? text : '';
      box.textContent = state.logs || t('about.log.empty');
      box.scrollTop = box.scrollHeight;
    },
    (e) => {
      box.textContent = e;
    },
  );
}

function facts() {
  const boot = state.boot || {};
  const i = installedRecord();
  // The flag says the presence worker runs, not that a Discord client listens: it is not drawn as
  // a live connection.
  return el('dl', { class: 'card facts' }, [
    el('dt', { text: t('about.launcher') }),
    el('dd', { text: 'Marvolt Launcher ' + (boot.version || '') }),
    el('dt', { text: t('about.game') }),
    el('dd', { text: i ? 'Marvolt ' + i.version + ' (build ' + i.build + ')' : t('settings.notinstalled') }),
    el('dt', { text: t('about.minecraft') }),
    el('dd', { text: boot.game?.minecraft || '' }),
    el('dt', { text: t('about.discord') }),
    el('dd', {}, [
      el('span', { class: 'status-dot ' + (boot.discord ? 'is-enabled' : 'is-disabled'), 'aria-hidden': 'true' }),
      t(boot.discord ? 'about.discord.on' : 'about.discord.off'),
    ]),
  ]);
}

function folders(shell) {
  const paths = state.boot?.paths || {};
  return el('section', { class: 'card' }, [
    el('h2', { text: t('about.folders') }),
    ...FOLDERS.map(([key, kind]) =>
      el('div', { class: 'set-row' }, [
        el('div', { class: 'set-text' }, [
          el('strong', { text: t(key) }),
          el('span', { class: 'muted path', title: paths[kind] || '', text: paths[kind] || '' }),
        ]),
        el('button', {
          type: 'button',
          class: 'btn',
          'data-open': kind,
          text: t('about.open'),
          onclick: () => shell.openDir(kind),
        }),
      ]),
    ),
  ]);
}

function sponsor() {
  const alt = t('about.sponsor.alt');
  return el('section', { class: 'card sponsor' }, [
    el('h2', { text: t('about.sponsor') }),
    el(
      'button',
      {
        type: 'button',
        class: 'sponsor-logo',
        'aria-label': alt,
        onclick: () => api('open_sponsor').catch((e) => toast('error', e)),
      },
      [
        el('img', { class: 'maker-dark', src: MAKER_LOGOS[0], alt, height: 48 }),
        el('img', { class: 'maker-light', src: MAKER_LOGOS[1], alt, height: 48 }),
      ],
    ),
    el('p', { class: 'muted', text: t('about.sponsor.hint') }),
  ]);
}

function draw(box, shell) {
  const log = el('pre', { class: 'log', id: 'about-log', tabindex: '0', text: state.logs || t('about.log.empty') });
  box.replaceChildren(
    pageHead(t('about.title'), t('about.subtitle')),
    el('div', { class: 'about-grid' }, [
      facts(),
      folders(shell),
      sponsor(),
      el('section', { class: 'card log-card' }, [
        el('div', { class: 'card-head' }, [
          el('h2', { text: t('about.log') }),
          el('button', {
            type: 'button',
            class: 'btn btn-small',
            text: t('about.log.refresh'),
            onclick: () => reloadLog(log),
          }),
        ]),
        log,
      ]),
    ]),
  );
  return log;
}

let view = null;

export default {
  // The sponsor's logos, decoded before the window opens.
  images: () => MAKER_LOGOS,
  mount(box, shell) {
    view = { box, shell };
    const log = draw(box, shell);
    if (!state.preparing) reloadLog(log);
  },
  unmount() {
    view = null;
  },
  // A finished game job changes the installed release.
  refresh(topic) {
    if (view && topic === 'install') reloadLog(draw(view.box, view.shell));
  },
};
