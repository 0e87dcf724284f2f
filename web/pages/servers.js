// The servers page: the saved servers with their live status, pinged four at a time, and the dialog
// that adds or edits an entry. Drawn with lit-html: a redraw after each ping updates only the
// texts that changed, so the focused button and the scroll position stay where they are.
import { html, nothing, render, svg } from '../vendor/lit-html/lit-html.js';
import { t } from '../lib/i18n.js';
import { ICONS } from '../lib/dom.js';
import { playServer } from '../lib/launch.js';
import { savedServers } from '../lib/profile.js';
import { api, confirmModal, openModal, shell, state, toast } from '../lib/shell.js';

const WORKERS = 4;
const pings = new Map();
let pass = 0;
let box = null;

// The paths are SVG fragments of their own: inside an html template they would not be SVG.
const svgIcon = (paths) =>
  html`<svg viewBox="0 0 24 24" aria-hidden="true">${paths.map((d) => svg`<path d=${d}></path>`)}</svg>`;

function draw() {
  if (!box) return;
  const servers = savedServers();
  const add = html`<button type="button" class="btn btn-primary" @click=${() => openServerDialog(null)}>
    ${t('servers.add')}
  </button>`;
  render(
    html`<header class="page-head">
        <div class="page-head-text">
          <h1>${t('servers.title')}</h1>
          <p class="muted">${t('servers.subtitle')}</p>
        </div>
        ${
          servers.length
            ? html`<div class="page-head-actions">
                <button type="button" class="btn" @click=${pingServers}>${t('servers.refresh')}</button>${add}
              </div>`
            : nothing
        }
      </header>
      ${
        servers.length
          ? html`<ul class="server-list" id="server-list">
              ${servers.map(card)}
            </ul>`
          : html`<div class="empty">
              <img src="img/donut.png" alt="" width="96" height="96" />
              <strong>${t('servers.empty.title')}</strong>
              <p class="muted">${t('servers.empty.body')}</p>
              ${add}
            </div>`
      }`,
    box,
  );
}

function card(s, index) {
  const st = pings.get(s.address);
  const icon = typeof st?.icon === 'string' && /^data:image\//.test(st.icon) ? st.icon : 'img/donut.png';
  const look = !st ? 'checking' : st.online ? 'online' : 'offline';
  const count = (n) => (n === null || n === undefined ? '?' : n);
  return html`<li class="server-card">
    <img class="server-icon" src=${icon} alt="" width="64" height="64" />
    <div class="server-body">
      <strong class="server-name">${s.name}</strong>
      ${st?.online && st.motd ? html`<span class="server-motd">${st.motd}</span>` : nothing}
      <span class="server-facts">
        <span class="status-dot is-${look}" aria-hidden="true"></span>
        <span class="server-state">${t('servers.status.' + look)}</span>
        ${
          st?.online
            ? html`<span>${t('servers.players', { online: count(st.players), max: count(st.max) })}</span>
                ${typeof st.latency_ms === 'number' ? html`<span>${st.latency_ms} ms</span>` : nothing}
                ${st.version ? html`<span>${st.version}</span>` : nothing}`
            : nothing
        }
        <span class="server-address">${s.address}</span>
      </span>
    </div>
    <div class="server-actions">
      <button type="button" class="btn btn-primary" @click=${() => playServer(s.name, s.address)}>
        ${t('servers.play')}
      </button>
      <button
        type="button"
        class="btn btn-icon"
        title=${t('servers.edit')}
        aria-label=${t('servers.edit')}
        @click=${() => openServerDialog(index)}
      >
        ${svgIcon(ICONS.edit)}
      </button>
      <button
        type="button"
        class="btn btn-icon"
        title=${t('servers.delete')}
        aria-label=${t('servers.delete')}
        @click=${() => askDelete(s, index)}
      >
        ${svgIcon(ICONS.trash)}
      </button>
    </div>
  </li>`;
}

function askDelete(s, index) {
  confirmModal(t('servers.confirm.delete', { name: s.name }), t('servers.delete'), () =>
    saveServers(savedServers().filter((_, i) => i !== index)).then(
      () => toast('success', t('servers.saved')),
      (e) => toast('error', e),
    ),
  );
}

// Four workers walk a copy of the list; a newer pass stops them after their current ping, but what
// that ping answers is still kept (statuses are stored by address, not by pass).
export function pingServers() {
  const mine = ++pass;
  const servers = savedServers().slice();
  let next = 0;
  draw();
  const worker = () => {
    if (mine !== pass || next >= servers.length) return Promise.resolve();
    const s = servers[next++];
    return api('server_ping', { address: s.address })
      .then(
        (st) => pings.set(s.address, st && typeof st === 'object' ? st : { online: false, error: '' }),
        (e) => pings.set(s.address, { online: false, error: e }),
      )
      .then(() => {
        draw();
        return worker();
      });
  };
  return Promise.allSettled(Array.from({ length: WORKERS }, worker));
}

function saveServers(entries) {
  return api('servers_save', { entries }).then((saved) => {
    state.boot.servers = Array.isArray(saved) ? saved : entries;
    shell.drawQuickPlay();
    draw();
  });
}

export function openServerDialog(index) {
  const editing = typeof index === 'number' ? savedServers()[index] : null;
  const form = document.createElement('div');
  form.className = 'lit-root';
  let error = '';
  const paint = () =>
    render(
      html`<label class="field-label" for="server-name">${t('servers.form.name')}</label>
        <input
          class="field"
          type="text"
          id="server-name"
          maxlength="64"
          autocomplete="off"
          placeholder=${t('servers.form.name.hint')}
          .value=${editing?.name ?? ''}
          @keydown=${enter}
        />
        <label class="field-label" for="server-address">${t('servers.form.address')}</label>
        <input
          class="field ${error ? 'is-invalid' : ''}"
          type="text"
          id="server-address"
          maxlength="255"
          autocomplete="off"
          spellcheck="false"
          placeholder=${t('servers.form.address.hint')}
          .value=${editing?.address ?? ''}
          @keydown=${enter}
        />
        <p class="field-error" role="alert">${error}</p>`,
      form,
    );
  const submit = () => {
    const entry = {
      name: form.querySelector('#server-name').value.trim(),
      address: form.querySelector('#server-address').value.trim(),
    };
    const list = savedServers().slice();
    if (editing) list[index] = entry;
    else list.push(entry);
    error = '';
    paint();
    return saveServers(list).then(
      () => {
        h.close();
        toast('success', t('servers.saved'));
      },
      (e) => {
        error = e;
        paint();
      },
    );
  };
  function enter(e) {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    submit();
  }
  paint();
  const h = openModal(t(editing ? 'servers.edit' : 'servers.add'), form, [
    { label: t('common.cancel') },
    { label: t('common.save'), kind: 'primary', onClick: submit },
  ]);
  return h;
}

export default {
  // The page draws into its own element: lit-html keeps its place markers there, and the frame may
  // empty the page area between two pages.
  mount(target) {
    box = target.appendChild(document.createElement('div'));
    box.className = 'lit-root';
    draw();
    if (savedServers().length && !state.preparing) pingServers();
  },
  unmount() {
    box = null;
  },
};
