// The content feed: news, partners and panoramas from the maker's content server, first from the
// native side's cache, then fresh from the network.
import { api, shell, state } from './shell.js';

const CONTENT_HOST = 'https://cdn.orbenna.com/';
const CONTENT_IMAGE = new RegExp(
  '^' + CONTENT_HOST.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&') + '.*\\.(png|jpe?g|webp|gif)(\\?.*)?$',
  'i',
);

export function applyContent(record, fromNetwork) {
  if (!record || typeof record !== 'object') return;
  const next = {
    news: Array.isArray(record.news) ? record.news : [],
    partners: Array.isArray(record.partners) ? record.partners : [],
    panorama: record.panorama && typeof record.panorama === 'object' ? record.panorama : null,
    panoramas: Array.isArray(record.panoramas) ? record.panoramas : [],
  };
  const changed = JSON.stringify(next) !== JSON.stringify(state.content);
  const wasLoading = state.contentLoading;
  state.content = next;
  if (fromNetwork) {
    state.contentLoading = false;
    state.contentFailed = false;
  }
  if (changed || fromNetwork || wasLoading !== state.contentLoading) contentChanged();
}

function contentChanged() {
  shell.drawQuickPlay?.();
  shell.refresh?.('content');
}

// A refresh that fails ends the loading and marks the feed as failed: without news from the cache the
// news then say that they could not be fetched, not that there are none.
export function loadContent() {
  return api('content_cached')
    .then(
      (r) => applyContent(r, false),
      () => {},
    )
    .then(() => api('content_refresh'))
    .then(
      (r) => applyContent(r, true),
      () => {
        state.contentLoading = false;
        state.contentFailed = true;
        contentChanged();
      },
    );
}

export function refreshContent() {
  return api('content_refresh').then(
    (r) => applyContent(r, true),
    () => {},
  );
}

// Every text anywhere in the feed that names an image on the maker's content host.
export function feedImageAddresses() {
  const found = [];
  const walk = (v) => {
    if (typeof v === 'string') {
      if (CONTENT_IMAGE.test(v)) found.push(v);
    } else if (Array.isArray(v)) {
      v.forEach(walk);
    } else if (v && typeof v === 'object') {
      Object.values(v).forEach(walk);
    }
  };
  walk(state.content);
  return found;
}
