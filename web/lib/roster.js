// The compact friends roster beside the play and friends pages. Below a window width of 1100 pixels
// it shows initials only, and its notes shrink to a mark whose text is the tooltip.
import { el, initialOf } from './dom.js';
import { sortedFriends, subscribe } from './friends-store.js';
import { t } from './i18n.js';

// `open(person)` is called when a friend is clicked; the answer is the dispose operation.
export function mountRoster(box, open) {
  const count = el('span', { class: 'roster-count', text: '—' });
  const list = el('ul', { class: 'roster-list' });
  const status = el('p', { class: 'roster-status', role: 'status' });
  box.replaceChildren(
    el('h2', { class: 'roster-head' }, [el('span', { text: t('friends.friends') }), count]),
    list,
    status,
  );
  let lastKey = null;
  const note = (node, text) => {
    node.textContent = text;
    node.title = text;
  };
  const unsubscribe = subscribe({
    draw(data) {
      note(status, '');
      const friends = sortedFriends(data);
      count.textContent = String(friends.length);
      const key = JSON.stringify(friends.map((f) => [f.uuid, f.name, !!f.online]));
      if (key === lastKey) return;
      lastKey = key;
      const focused = list.contains(document.activeElement) ? document.activeElement.dataset.uuid : null;
      if (!friends.length) {
        const empty = el('li', { class: 'roster-empty muted' });
        note(empty, t('friends.roster_empty'));
        list.replaceChildren(empty);
        return;
      }
      list.replaceChildren(
        ...friends.map((f) => {
          const state = t(f.online ? 'friends.online' : 'friends.offline');
          const name = String(f.name || '');
          const b = el(
            'button',
            {
              type: 'button',
              class: 'roster-friend' + (f.online ? ' is-online' : ''),
              'data-uuid': f.uuid,
              title: name + ' · ' + state,
              'aria-label': name + ' · ' + state,
              onclick: () => open(f),
            },
            [
              el('span', { class: 'avatar', 'aria-hidden': 'true', text: initialOf(name) }),
              el('span', { class: 'roster-text' }, [
                el('span', { class: 'roster-name', text: name }),
                el('span', { class: 'roster-state', text: state }),
              ]),
            ],
          );
          return el('li', {}, [b]);
        }),
      );
      if (focused) list.querySelector('[data-uuid="' + CSS.escape(focused) + '"]')?.focus();
    },
    fail() {
      note(status, t('friends.error'));
    },
  });
  return () => {
    unsubscribe();
    box.replaceChildren();
  };
}
