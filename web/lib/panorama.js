// The play page's background: the feed's panorama or panoramas, else three built-in ones, shown in
// a shuffled order on two layers that cross-fade every 8 seconds.
import { reducedMotion } from './dom.js';
import { contentImage, loadImage, state } from './shell.js';

export const BUILTIN_PANORAMAS = ['village', 'river', 'forest'].map((n) => 'img/panoramas/' + n + '.webp');
const PANORAMA_MS = 8000;

const pano = {
  key: null,
  plan: null,
  order: [],
  pos: 0,
  current: null,
  front: 0,
  timer: null,
  switches: 0,
  layers: null,
};

export function panoramaPlan() {
  const c = state.content;
  if (typeof c.panorama?.url === 'string' && c.panorama.url) {
    return { key: 'one:' + c.panorama.url, list: [c.panorama.url], remote: true };
  }
  const list = (c.panoramas || []).filter((u) => typeof u === 'string' && u);
  if (list.length) return { key: 'list:' + list.join('|'), list, remote: true };
  return { key: 'builtin', list: BUILTIN_PANORAMAS.slice(), remote: false };
}

// A uniform shuffle whose first image is not the one on screen, when there is a choice.
function shuffled(list, avoid) {
  const out = list.slice();
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  if (out.length >= 2 && out[0] === avoid) [out[0], out[1]] = [out[1], out[0]];
  return out;
}

export function stopPanorama() {
  clearInterval(pano.timer);
  pano.timer = null;
  pano.switches++;
}

function show(address, instant) {
  const n = ++pano.switches;
  const layers = pano.layers;
  const source = pano.plan.remote ? contentImage(address) : Promise.resolve(address);
  return source
    .then((src) => loadImage(src).then(() => src))
    .then((src) => {
      // A newer switch, or a new drawing of the page, has taken over meanwhile.
      if (n !== pano.switches || layers !== pano.layers) return;
      const back = layers[1 - pano.front];
      const front = layers[pano.front];
      back.style.backgroundImage = 'url("' + src.replace(/["\\]/g, '\\$&') + '")';
      const still = instant || reducedMotion();
      if (still) back.style.transition = front.style.transition = 'none';
      back.classList.add('is-front');
      front.classList.remove('is-front');
      if (still) {
        void back.offsetWidth;
        back.style.transition = front.style.transition = '';
      }
      pano.front = 1 - pano.front;
      pano.current = address;
    })
    .catch(() => {
      // The previous image stays.
    });
}

export function startPanorama(layers) {
  stopPanorama();
  const plan = panoramaPlan();
  const samePlan = plan.key === pano.key;
  pano.layers = layers;
  pano.front = 0;
  pano.plan = plan;
  if (!samePlan || !pano.order.length) {
    pano.key = plan.key;
    pano.order = shuffled(plan.list, pano.current);
    pano.pos = 0;
  }
  // A new drawing of the page shows what was on screen without a fade; a new plan starts still too.
  show(samePlan && pano.current ? pano.current : pano.order[pano.pos], true);
  if (plan.list.length < 2) return;
  pano.timer = setInterval(() => {
    if (document.visibilityState !== 'visible' || !document.hasFocus()) return;
    if (++pano.pos >= pano.order.length) {
      pano.order = shuffled(pano.plan.list, pano.current);
      pano.pos = 0;
    }
    show(pano.order[pano.pos], false);
  }, PANORAMA_MS);
}

// Restarts the rotation when the feed brought a new plan while the page is shown.
export function restartIfPlanChanged() {
  if (panoramaPlan().key !== pano.key && pano.layers?.[0].isConnected) startPanorama(pano.layers);
}
