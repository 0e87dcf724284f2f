// Where the notifications stand: in the page area, at the first place, searched from the bottom
// right, where they cover no control the player can reach. A notification over the button the
// player wants next (the skin page's Wear after an add, the chat's Send) would block it for seconds.
const CONTROLS = 'button, a[href], input, select, textarea, summary, [role="button"], [tabindex]:not([tabindex="-1"])';
const MARGIN = 20;
const GAP = 6;
const STEP = 8;

// The reachable controls as rectangles, cut to what their scrolling page shows; with a dialog open
// only the dialog's controls can be reached.
function controlRects(stack) {
  const root = document.querySelector('#modal-root .modal') || document;
  const page = document.getElementById('page')?.getBoundingClientRect();
  const rects = [];
  for (const node of root.querySelectorAll(CONTROLS)) {
    if (stack.contains(node)) continue;
    const r = node.getBoundingClientRect();
    const clip = page && node.closest('#page') ? page : { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    const rect = {
      left: Math.max(r.left, clip.left) - GAP,
      top: Math.max(r.top, clip.top) - GAP,
      right: Math.min(r.right, clip.right) + GAP,
      bottom: Math.min(r.bottom, clip.bottom) + GAP,
    };
    if (rect.right - rect.left > 2 * GAP && rect.bottom - rect.top > 2 * GAP) rects.push(rect);
  }
  return rects;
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
  const rects = controlRects(stack);
  const xs = [box.right - MARGIN - width, box.left + MARGIN, box.left + (box.right - box.left - width) / 2];
  let best = null;
  search: for (const x of xs) {
    for (let y = box.bottom - MARGIN - height; y >= box.top + MARGIN; y -= STEP) {
      const covered = overlap({ left: x, top: y, right: x + width, bottom: y + height }, rects);
      if (!best || covered < best.covered) best = { x, y, covered };
      if (!covered) break search;
    }
  }
  // Nowhere free: the place that covers the least.
  const { x, y } = best || { x: xs[0], y: box.bottom - MARGIN - height };
  Object.assign(stack.style, { left: Math.round(x) + 'px', top: Math.round(y) + 'px', width: width + 'px' });
}

// While notifications are shown, a page that changes, scrolls or resizes may bring a control under
// them: they move on the next frame.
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
    window.addEventListener('resize', later);
  } else {
    observer.disconnect();
    observer = null;
    document.removeEventListener('scroll', later, true);
    window.removeEventListener('resize', later);
  }
}
