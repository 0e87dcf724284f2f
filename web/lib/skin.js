// Player skins: the skin of a profile (fetched once, failures retried after 20 seconds) and its
// pixel-exact drawing as a full figure, a bust or a face.
import { el } from './dom.js';
import { t } from './i18n.js';
import { accountUuid } from './profile.js';
import { api, loadImage, state } from './shell.js';

export const DEFAULT_SKIN = 'img/steve.png';
const SKIN_RETRY_MS = 20000;

export function skinKey(p) {
  if (!p) return '';
  return accountUuid(p) || String(p.username || '').toLowerCase();
}

function defaultSkin() {
  return loadImage(DEFAULT_SKIN).then((img) => ({ img, slim: false, real: false }));
}

const inflight = new Map();

// The skin of a profile as { img, slim, real }; the default skin when there is none.
export function profileSkin(p) {
  if (!p) return defaultSkin();
  const key = skinKey(p);
  const memo = state.skins.get(key);
  let fetched;
  if (memo && (memo.ok || Date.now() - memo.at < SKIN_RETRY_MS)) {
    fetched = Promise.resolve(memo);
  } else if (inflight.has(key)) {
    fetched = inflight.get(key);
  } else {
    fetched = api('skin_get', { name: p.username, uuid: accountUuid(p) })
      .then(
        (skin) => ({ ok: true, skin, at: Date.now() }),
        (error) => ({ ok: false, error, at: Date.now() }),
      )
      .then((entry) => {
        inflight.delete(key);
        state.skins.set(key, entry);
        return entry;
      });
    inflight.set(key, fetched);
  }
  return fetched.then((entry) => {
    if (!entry.ok || typeof entry.skin?.data_url !== 'string') return defaultSkin();
    return loadImage(entry.skin.data_url).then((img) => ({ img, slim: !!entry.skin.slim, real: true }), defaultSkin);
  });
}

// kind: "full" (16×32), "bust" (16×18) or "face" (8×8), scaled up by a whole factor.
export function paintSkin(canvas, img, slim, kind, scale) {
  const w = kind === 'face' ? 8 : 16;
  const h = kind === 'face' ? 8 : kind === 'bust' ? 18 : 32;
  scale = Math.max(1, Math.floor(scale || 1));
  canvas.width = w * scale;
  canvas.height = h * scale;
  const ctx = canvas.getContext('2d');
  ctx.imageSmoothingEnabled = false;
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  ctx.clearRect(0, 0, w, h);
  const modern = img.naturalHeight >= 64 || img.height >= 64;
  const arm = slim ? 3 : 4;
  const rows = kind === 'bust' ? 10 : 12;

  const piece = (sx, sy, sw, sh, tx, ty, mirror) => {
    if (!mirror) {
      ctx.drawImage(img, sx, sy, sw, sh, tx, ty, sw, sh);
      return;
    }
    ctx.save();
    ctx.translate(tx + sw, ty);
    ctx.scale(-1, 1);
    ctx.drawImage(img, sx, sy, sw, sh, 0, 0, sw, sh);
    ctx.restore();
  };

  if (kind === 'face') {
    piece(8, 8, 8, 8, 0, 0);
    piece(40, 8, 8, 8, 0, 0);
    return;
  }
  const full = kind === 'full';
  // Base layer first, then every overlay, so that no overlay hides under a neighbouring base piece.
  piece(8, 8, 8, 8, 4, 0);
  piece(20, 20, 8, rows, 4, 8);
  piece(44, 20, arm, rows, 4 - arm, 8);
  if (modern) piece(36, 52, arm, rows, 12, 8);
  else piece(44, 20, arm, rows, 12, 8, true);
  if (full) {
    piece(4, 20, 4, 12, 4, 20);
    if (modern) piece(20, 52, 4, 12, 8, 20);
    else piece(4, 20, 4, 12, 8, 20, true);
  }
  piece(40, 8, 8, 8, 4, 0);
  if (modern) {
    piece(20, 36, 8, rows, 4, 8);
    piece(44, 36, arm, rows, 4 - arm, 8);
    piece(52, 52, arm, rows, 12, 8);
    if (full) {
      piece(4, 36, 4, 12, 4, 20);
      piece(4, 52, 4, 12, 8, 20);
    }
  }
}

// A canvas that shows the default skin at once and the profile's own when it arrives; the default
// never paints over a real one. `current` says whether the canvas still wants the answer.
export function skinCanvas(p, kind, scale, props, current = () => true) {
  const canvas = el('canvas', { width: 8, height: 8, 'aria-hidden': 'true', ...props });
  loadImage(DEFAULT_SKIN).then(
    (img) => canvas.dataset.real || paintSkin(canvas, img, false, kind, scale),
    () => {},
  );
  if (p) {
    profileSkin(p).then(
      (s) => {
        if (!s.real || !current()) return;
        canvas.dataset.real = '1';
        paintSkin(canvas, s.img, s.slim, kind, scale);
      },
      () => {},
    );
  }
  return canvas;
}

export function faceCanvas(p, scale) {
  return skinCanvas(p, 'face', scale, { class: 'face' });
}

// A library card's figure: its own image, else the default skin.
export function paintFigure(card, canvas, scale) {
  return loadImage(card.data_url).then(
    (img) => paintSkin(canvas, img, !!card.slim, 'full', scale),
    () => loadImage(DEFAULT_SKIN).then((img) => paintSkin(canvas, img, false, 'full', scale)),
  );
}

// floor((height − 40) ÷ 32) between 4 and 10; 360 pixels until the stage has been laid out.
export function stageFactor(height) {
  return Math.max(4, Math.min(10, Math.floor(((height > 0 ? height : 360) - 40) / 32)));
}

// The preview of the skin page's stage: the selected card's figure, or the hint to select one.
export function paintStage(stage, card) {
  if (!card) {
    stage.replaceChildren(el('p', { class: 'stage-hint', text: t('skins.select') }));
    return;
  }
  const f = stageFactor(stage.clientHeight);
  const canvas = el('canvas', {
    class: 'stage-figure',
    width: 16 * f,
    height: 32 * f,
    'data-scale': f,
    role: 'img',
    'aria-label': card.name,
  });
  stage.replaceChildren(canvas);
  paintFigure(card, canvas, f).catch(() => {});
}
