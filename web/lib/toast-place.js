// Where the notifications stand: in the page area, at the first place, searched from the bottom
// right, where they cover no control the player can reach. A notification over the button the
// player wants next (the skin page's Wear after an add, the chat's Send) would block it for seconds.
const CONTROLS = 'button, a[href], input, select, textarea, summary, [role="button"], [tabindex]:not([tabindex="-1"])';
const MARGIN = 20;
const GAP = 6;
const STEP = 8;

// Points on this grid are hit-tested around each place tried: a control at least this wide and tall
// holds one of them wherever it stands against the place, and the cost of a search depends on the
// window's size, not on how many controls the page holds.
const PITCH = 16;

// The reachable controls near the places tried, as rectangles grown by the gap a notification keeps
// from them. They are found by hit-testing the grid around each place, not by walking the page: the
// servers page alone may hold thousands of buttons, and measuring each would lay out every card.
// A control found is measured once, cut to what its scrolling page shows; with a dialog open only the
// dialog's controls can be reached.
function controlsNear(stack, area) {
  const dialog = document.querySelector('#modal-root .modal');
  const tried = new Set();
  const found = new Set();
  const rects = [];
  const screen = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const measure = (control) => {
    found.add(control);
    const r = control.getBoundingClientRect();
    const clip = area && control.closest('#page') ? area : screen;
    const rect = {
      left: Math.max(r.left, clip.left) - GAP,
      top: Math.max(r.top, clip.top) - GAP,
      right: Math.min(r.right, clip.right) + GAP,
      bottom: Math.min(r.bottom, clip.bottom) + GAP,
    };
    if (rect.right - rect.left > 2 * GAP && rect.bottom - rect.top > 2 * GAP) rects.push(rect);
  };
  const hit = (x, y) => {
    for (const node of document.elementsFromPoint(x, y)) {
      if (stack.contains(node)) continue;
      const control = node.closest(CONTROLS);
      if (control && !found.has(control) && (!dialog || dialog.contains(control))) measure(control);
    }
  };
  // Every control whose grown rectangle meets `place`: such a control meets the place grown by the
  // gap, so a grid point inside it lies within one pitch of that.
  return (place) => {
    const reach = GAP + PITCH;
    const x0 = Math.max(0, Math.ceil((place.left - reach) / PITCH));
    const x1 = Math.min(Math.ceil(innerWidth / PITCH) - 1, Math.floor((place.right + reach) / PITCH));
    const y0 = Math.max(0, Math.ceil((place.top - reach) / PITCH));
    const y1 = Math.min(Math.ceil(innerHeight / PITCH) - 1, Math.floor((place.bottom + reach) / PITCH));
    for (let j = y0; j <= y1; j++) {
      for (let i = x0; i <= x1; i++) {
        const key = j * 65536 + i;
        if (tried.has(key)) continue;
        tried.add(key);
        hit(i * PITCH, j * PITCH);
      }
    }
    return rects;
  };
}

function overlap(a, rects) {
  let sum = 0;
  for (const r of rects) {
    const w = Math.min(a.right, r.right) - Math.max(a.left, r.left);
    const h = Math.min(a.bottom, r.bottom) - Math.max(a.top, r.top);
    if (w > 0 && h > 0) sum += w * h;
  }
  return sum;
}

export function placeToasts() {
  const stack = document.getElementById('toasts');
  if (!stack) return;
  if (!stack.childElementCount) {
    stack.removeAttribute('style');
    watch(false);
    return;
  }
  watch(true);
  // Measured where nothing narrows it, so that its size does not depend on the place it leaves.
  Object.assign(stack.style, { left: '0px', top: '0px', right: 'auto', bottom: 'auto', width: '' });
  const { width, height } = stack.getBoundingClientRect();
  const area = document.getElementById('page')?.getBoundingClientRect();
  const box =
    area && area.width >= width + 2 * MARGIN && area.height >= height + 2 * MARGIN
      ? area
      : { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const near = controlsNear(stack, area);
  const xs = [box.right - MARGIN - width, box.left + MARGIN, box.left + (box.right - box.left - width) / 2];
  let best = null;
  search: for (const x of xs) {
    for (let y = box.bottom - MARGIN - height; y >= box.top + MARGIN; y -= STEP) {
      const place = { left: x, top: y, right: x + width, bottom: y + height };
      const covered = overlap(place, near(place));
      if (!best || covered < best.covered) best = { x, y, covered };
      if (!covered) break search;
    }
  }
  // Nowhere free: the place that covers the least.
  const { x, y } = best || { x: xs[0], y: box.bottom - MARGIN - height };
  Object.assign(stack.style, { left: Math.round(x) + 'px', top: Math.round(y) + 'px', width: width + 'px' });
}

// While notifications are shown, a page that changes, scrolls or resizes may bring a control under
// them: they move on the next frame. So may a part of the page that skips drawing what is out of view
// (content-visibility) and draws it a frame or two after a scroll: its controls cannot be hit before.
let observer = null;
let frame = 0;

function later() {
  if (!frame) {
    frame = requestAnimationFrame(() => {
      frame = 0;
      placeToasts();
    });
  }
}

function watch(on) {
  if (on === !!observer) return;
  if (on) {
    observer = new MutationObserver(later);
    for (const id of ['page', 'modal-root', 'topbar']) {
      const node = document.getElementById(id);
      if (node) observer.observe(node, { childList: true, subtree: true, attributes: true });
    }
    document.addEventListener('scroll', later, true);
    document.addEventListener('contentvisibilityautostatechange', later, true);
    window.addEventListener('resize', later);
  } else {
    observer.disconnect();
    observer = null;
    document.removeEventListener('scroll', later, true);
    document.removeEventListener('contentvisibilityautostatechange', later, true);
    window.removeEventListener('resize', later);
  }
}
