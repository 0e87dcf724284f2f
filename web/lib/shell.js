// The shell's services shared by the frame and every page: the view state, the command call,
// notifications, dialogs, the clipboard, images and links. The frame (main.js) adds its own
// operations (navigation, redraws) to `shell` when it starts, and the `actions` of the pages and of
// the account dialog, so that no module imports a page to reach it. Pages get the same object as the
// second argument of mount.
import { invoke } from './bridge.js';
import { el, errorText, storage } from './dom.js';
import { t } from './i18n.js';
import { placeToasts } from './toast-place.js';

const IMAGE_MEMO_MAX = 128;
const APPEARANCE_KEY = 'mv.appearance';

export const state = {
  boot: null,
  page: 'play',
  install: { running: false, progress: null, error: null, installed: null, update_available: null, update_build: null },
  login: null,
  update: null,
  gameRunning: false,
  // A launch under way: { waitingFor: null, or 'start' while a start of the launcher goes through the
  // game's files }; null when none is.
  launching: null,
  modal: null,
  content: { news: [], partners: [], panorama: null, panoramas: [] },
  contentLoading: true,
  contentFailed: false,
  images: new Map(),
  skins: new Map(),
  logs: '',
  manual: null,
  preparing: false,
};

// Every command goes through here; a rejection always arrives as text.
export function api(name, args) {
  let call;
  try {
    call = Promise.resolve(invoke(name, args || {}));
  } catch (e) {
    call = Promise.reject(e);
  }
  return call.catch((e) => {
    throw errorText(e);
  });
}

export function toast(kind, text, life) {
  const node = el('div', { class: 'toast toast-' + kind, role: kind === 'error' ? 'alert' : 'status' }, [
    el('span', { class: 'toast-mark', 'aria-hidden': 'true' }),
    el('span', { class: 'toast-text', text }),
  ]);
  document.getElementById('toasts').appendChild(node);
  placeToasts();
  const ms = typeof life === 'number' ? life : kind === 'error' ? 8000 : 4500;
  setTimeout(() => {
    node.classList.add('is-leaving');
    setTimeout(() => dropToast(node), 220);
  }, ms);
  return node;
}

export function dropToast(node) {
  if (!node?.isConnected) return;
  node.remove();
  placeToasts();
}

// Notices that send the player to an action ("Use Install", "Use Repair"), by the action: once it has
// succeeded they would contradict the notice of its success, so they go then.
const pointing = new Map();

export function noticeFor(action, node) {
  if (!node) return node;
  if (!pointing.has(action)) pointing.set(action, new Set());
  pointing.get(action).add(node);
  return node;
}

export function dropNoticesFor(action) {
  const nodes = pointing.get(action);
  pointing.delete(action);
  nodes?.forEach(dropToast);
}

function actionButton(a, handle) {
  return el('button', {
    type: 'button',
    class: 'btn' + (a.kind ? ' btn-' + a.kind : ''),
    text: a.label,
    onclick: () => (a.onClick ? a.onClick(handle) : handle.close()),
  });
}

// Only one dialog exists: opening one replaces the other, and focus returns to where it was before
// the first of them.
export function openModal(title, body, actions, onClose) {
  const previous = state.modal;
  const returnFocus = previous ? previous.returnFocus : document.activeElement;
  if (previous) previous.close({ keepFocus: true });

  const titleId = 'modal-title-' + Date.now().toString(36);
  const bodyEl = el('div', { class: 'modal-body' });
  const footer = el('div', { class: 'modal-actions' });
  const dialog = el('div', { class: 'modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId }, [
    el('h2', { class: 'modal-title', id: titleId, text: title }),
    bodyEl,
    footer,
  ]);
  const backdrop = el('div', { class: 'modal-backdrop' }, [dialog]);
  let closed = false;

  const handle = {
    dialog,
    body: bodyEl,
    returnFocus,
    set(content) {
      bodyEl.replaceChildren();
      if (content === null || content === undefined) return;
      if (typeof content === 'string') bodyEl.appendChild(el('p', { text: content }));
      else if (Array.isArray(content)) content.forEach((c) => c && bodyEl.appendChild(c));
      else bodyEl.appendChild(content);
    },
    setActions(list) {
      footer.replaceChildren(...list.map((a) => actionButton(a, handle)));
    },
    close(opts) {
      if (closed) return;
      closed = true;
      document.removeEventListener('keydown', onKey, true);
      backdrop.remove();
      if (state.modal === handle) state.modal = null;
      if (onClose) {
        try {
          onClose();
        } catch (e) {
          toast('error', errorText(e));
        }
      }
      if (!opts?.keepFocus && returnFocus?.isConnected && typeof returnFocus.focus === 'function') returnFocus.focus();
    },
  };

  function onKey(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      handle.close();
    } else if (e.key === 'Tab') {
      // Keyboard focus stays inside the dialog while it is open.
      const items = Array.from(
        dialog.querySelectorAll('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])'),
      ).filter((n) => !n.disabled && n.offsetParent !== null);
      if (!items.length) return;
      const first = items[0];
      const last = items[items.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  }

  handle.setActions(actions || []);
  handle.set(body);
  backdrop.addEventListener('mousedown', (e) => e.target === backdrop && handle.close());
  document.addEventListener('keydown', onKey, true);
  document.getElementById('modal-root').replaceChildren(backdrop);
  state.modal = handle;
  dialog.querySelector('input, select, button')?.focus();
  return handle;
}

export function confirmModal(text, confirmLabel, action) {
  return openModal(t('common.delete'), text, [
    { label: t('common.cancel') },
    {
      label: confirmLabel,
      kind: 'danger',
      onClick(h) {
        h.close();
        action();
      },
    },
  ]);
}

export function copyText(text) {
  if (window.isSecureContext && navigator.clipboard?.writeText) return navigator.clipboard.writeText(text);
  const area = el('textarea', { class: 'offscreen', readonly: true, 'aria-hidden': 'true' });
  area.value = text;
  document.body.appendChild(area);
  area.select();
  let copied;
  try {
    copied = document.execCommand('copy');
  } finally {
    area.remove();
  }
  // A refusal is reported, so that a caller can offer the text for copying by hand.
  return copied ? Promise.resolve() : Promise.reject('The clipboard refused the text.');
}

// A decoded image per source. The memo keeps insertion order, so its first key is the oldest; a
// failed load leaves the memo so that the next call tries again.
export function loadImage(src) {
  const memo = state.images;
  if (memo.has(src)) return memo.get(src);
  if (memo.size >= IMAGE_MEMO_MAX) memo.delete(memo.keys().next().value);
  const img = new Image();
  img.decoding = 'async';
  const p = new Promise((resolve, reject) => {
    img.onload = () =>
      img.decode
        ? img.decode().then(
            () => resolve(img),
            () => resolve(img),
          )
        : resolve(img);
    img.onerror = () => reject('The image could not be loaded.');
  });
  p.catch(() => memo.get(src) === p && memo.delete(src));
  memo.set(src, p);
  img.src = src;
  return p;
}

const contentImages = new Map();

// A remote image as a data address fetched by the native side; kept for the page's lifetime.
export function contentImage(url) {
  if (contentImages.has(url)) return contentImages.get(url);
  const p = api('content_image', { url });
  p.catch(() => contentImages.get(url) === p && contentImages.delete(url));
  contentImages.set(url, p);
  return p;
}

export function openLink(url) {
  api('open_url', { url }).catch((e) => toast('error', e));
}

// "light" and "dark" are stored for theme.js to apply before the next start's first paint; any
// other value lets the system's preference decide.
export function applyAppearance(value) {
  const root = document.documentElement;
  if (value === 'light' || value === 'dark') {
    root.setAttribute('data-theme', value);
    storage.set(APPEARANCE_KEY, value);
  } else {
    root.removeAttribute('data-theme');
    storage.remove(APPEARANCE_KEY);
  }
}

export const shell = {
  state,
  api,
  t,
  toast,
  openModal,
  confirmModal,
  copyText,
  loadImage,
  contentImage,
  openLink,
  applyAppearance,
};
