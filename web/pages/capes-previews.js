// The capes page's previews: rendered on the native side one request at a time, and kept for the
// program's lifetime, as many as the caller's limit allows.
import { api } from '../lib/shell.js';

export const STATIC_KEPT = 64;
export const ANIMATED_KEPT = 1;

const previews = {
  statics: new Map(),
  animated: new Map(),
  // Every preview request of the program runs after the one before it.
  chain: Promise.resolve(),
};

function remember(cache, limit, key, value) {
  if (limit !== null && cache.size >= limit) cache.delete(cache.keys().next().value);
  cache.set(key, value);
}

// A preview from its cache, or asked for in turn; skip() is asked once the request's turn has come.
export function preview(cape, animated, limit, skip) {
  const cache = animated ? previews.animated : previews.statics;
  const key = cape.asset + '|' + cape.layout + '|' + animated;
  if (cache.has(key)) return Promise.resolve(cache.get(key));
  const job = previews.chain.then(() => {
    if (skip?.()) return null;
    if (cache.has(key)) return cache.get(key);
    return api('cape_preview', { asset: cape.asset, layout: cape.layout, animated }).then((url) => {
      if (typeof url !== 'string') throw 'capes.previewError';
      remember(cache, limit, key, url);
      return url;
    });
  });
  previews.chain = job.catch(() => {});
  return job;
}

function decode(url) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = img.onerror = () => resolve();
    img.src = url;
  });
}

// The still previews kept so far, decoded, so that the page's first drawing shows them at once.
export function decodeStatics() {
  return Promise.all(Array.from(previews.statics.values(), decode));
}

export function paint(area, cape, url, animated) {
  area.classList.remove('is-loading');
  area.style.backgroundImage = 'url("' + url.replace(/["\\]/g, '\\$&') + '")';
  if (cape.layout !== 'minecraft') {
    area.style.backgroundSize = 'contain';
    area.style.backgroundPosition = 'center';
    return;
  }
  const gif = animated && /\.gif$/i.test(String(cape.asset || ''));
  area.style.backgroundSize = '640px ' + (gif && cape.width > 0 ? (640 * cape.height) / cape.width : 640) + 'px';
  area.style.backgroundPosition = '-10px -10px';
  area.classList.add('is-texture');
}
