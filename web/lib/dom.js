// The small DOM kit every page builds with. Texts always go in as text nodes: news, server names,
// messages of the day and friends' messages come from outside and must never be read as markup.

export function el(tag, props, children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'text') node.textContent = String(v);
    else if (k === 'class') node.className = v;
    else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else node.setAttribute(k, v === true ? '' : String(v));
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const c of children || []) {
    if (c === null || c === undefined || c === false) continue;
    node.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
  }
}

const SVG_NS = 'http://www.w3.org/2000/svg';

// An outline icon on a 24-pixel grid, one path per entry.
export function icon(paths) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  setPaths(svg, paths);
  return svg;
}

export function setPaths(svg, paths) {
  svg.replaceChildren();
  for (const d of paths) {
    const p = document.createElementNS(SVG_NS, 'path');
    p.setAttribute('d', d);
    svg.appendChild(p);
  }
}

export const ICONS = {
  play: ['M8 5.5v13l10.5-6.5z'],
  servers: ['M4 4.5h16v6H4z', 'M4 13.5h16v6H4z', 'M7.5 7.5h.01M7.5 16.5h.01'],
  hosting: ['M7 18.5h10.5a4 4 0 0 0 .6-7.95A6 6 0 0 0 6.5 9.1 4.75 4.75 0 0 0 7 18.5z'],
  friends: [
    'M9 11a3.25 3.25 0 1 0 0-6.5A3.25 3.25 0 0 0 9 11z',
    'M3 19.5c.6-3.4 3-5.5 6-5.5s5.4 2.1 6 5.5',
    'M16 10.5a2.75 2.75 0 1 0-.9-5.35',
    'M17.5 14.2c1.9.6 3.1 2.5 3.5 5.3',
  ],
  skin: ['M8 4h8l4 3.5-2.5 3-1.5-1.2V20H8V9.3l-1.5 1.2L4 7.5z'],
  capes: ['M7 4h10l2.5 16-7.5-3-7.5 3z'],
  settings: [
    'M12 15.25a3.25 3.25 0 1 0 0-6.5 3.25 3.25 0 0 0 0 6.5z',
    'M12 2.75v2.5M12 18.75v2.5M2.75 12h2.5M18.75 12h2.5M5.45 5.45l1.77 1.77M16.78 16.78l1.77 1.77M5.45 18.55l1.77-1.77M16.78 7.22l1.77-1.77',
  ],
  about: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z', 'M12 11v5.5M12 7.5h.01'],
  trash: ['M5 7h14', 'M10 11v6M14 11v6', 'M6.5 7l1 12.5h9l1-12.5', 'M9.5 7V4.5h5V7'],
  edit: ['M4.5 19.5l1-4.5L15.5 5l3.5 3.5-10 10z', 'M13 7.5l3.5 3.5'],
  star: ['M12 3.8l2.5 5.3 5.8.7-4.3 4 1.1 5.7L12 16.7l-5.1 2.8 1.1-5.7-4.3-4 5.8-.7z'],
  plus: ['M12 6v12M6 12h12'],
  chevron: ['M7 10l5 5 5-5'],
  maximize: ['M6 6h12v12H6z'],
  restore: ['M8.5 8.5h9.5v9.5H8.5z', 'M5.5 14.5V5.5h9.5'],
};

// A rejection as text: a string unchanged, else the error's message, else its text form.
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string' && e.message) return e.message;
  return String(e);
}

export function later(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A hidden web view runs no animation frames, so yielding uses a timer.
export function yieldOnce() {
  return later(0);
}

export function reducedMotion() {
  return !!window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
}

// The first character of a trimmed name in upper case, "?" for an empty one.
export function initialOf(name) {
  const s = String(name ?? '').trim();
  return s ? s.charAt(0).toUpperCase() : '?';
}

// Local storage may be switched off in the web view; the page then simply forgets.
export const storage = {
  get(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch {
      // skipped
    }
  },
  remove(key) {
    try {
      window.localStorage.removeItem(key);
    } catch {
      // skipped
    }
  },
};

// The heading of a page: title, an optional line under it and optional controls on the right.
export function pageHead(title, sub, actions) {
  return el('header', { class: 'page-head' }, [
    el('div', { class: 'page-head-text' }, [
      el('h1', { text: title }),
      sub ? el('p', { class: 'muted', text: sub }) : null,
    ]),
    actions ? el('div', { class: 'page-head-actions' }, actions) : null,
  ]);
}

export function button(text, onclick, kind, props) {
  return el('button', { type: 'button', class: 'btn' + (kind ? ' btn-' + kind : ''), text, onclick, ...props });
}
