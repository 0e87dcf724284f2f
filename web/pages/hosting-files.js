// The hosting page's console, file browser and editor of one server. `v` is the page's view kit
// (hosting.js): body, newView, current, button, field, read, action, showServer.
import { el } from '../lib/dom.js';

const UPLOAD_LIMIT = 16 * 1024 * 1024;

function bytesToBase64(buffer) {
  const bytes = new Uint8Array(buffer);
  let out = '';
  for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(out);
}

function consoleText(answer) {
  if (Array.isArray(answer?.lines)) {
    return answer.lines
      .map((l) => {
        if (typeof l === 'string') return l;
        if (l && typeof l === 'object')
          return String(l.message !== undefined ? l.message : l.text !== undefined ? l.text : '');
        return '';
      })
      .join('\n');
  }
  if (typeof answer?.output === 'string') return answer.output;
  if (typeof answer?.content === 'string') return answer.content;
  return 'Brak wpisów.';
}

export function showConsole(v, id) {
  const view = v.newView();
  const log = el('pre', { class: 'log hosting-console', tabindex: '0' });
  const reload = () =>
    v.read('console', id).then((answer) => {
      if (!v.current(view)) return;
      log.textContent = consoleText(answer) || 'Brak wpisów.';
      log.scrollTop = log.scrollHeight;
    });
  const command = v.field('Polecenie', { type: 'text', spellcheck: 'false' });
  v.body.append(
    el('h2', { text: 'Konsola' }),
    log,
    el('div', { class: 'button-row' }, [v.button('Odśwież', reload)]),
    el('div', { class: 'hosting-form' }, [
      command.node,
      v.button('Wyślij polecenie', () =>
        v.action('console', { command: command.input.value }, id).then(() => {
          command.input.value = '';
          return reload();
        }),
      ),
    ]),
    v.button('Wróć', () => v.showServer(id)),
  );
  return reload();
}

export function showFiles(v, id, path) {
  const view = v.newView();
  return v.action('files', { action: 'list', path }, id).then((answer) => {
    if (!v.current(view)) return;
    const entries = Array.isArray(answer?.files)
      ? answer.files
      : Array.isArray(answer?.entries)
        ? answer.entries
        : Array.isArray(answer)
          ? answer
          : [];
    const base = path.replace(/\/+$/, '');
    const dir = v.field('Ścieżka katalogu', { type: 'text', spellcheck: 'false' });
    dir.input.value = path;
    const list = el('div', { class: 'hosting-files' });
    for (const e of entries) {
      if (!e || typeof e !== 'object') continue;
      const full = typeof e.path === 'string' ? e.path : base + '/' + e.name;
      const isDir = e.isDirectory === true || e.type === 'directory';
      list.appendChild(
        v.button((isDir ? '📁 ' : '') + String(e.name || full), () =>
          isDir ? showFiles(v, id, full) : showEditor(v, id, full, false),
        ),
      );
    }
    const target = v.field('Nowy plik lub katalog', { type: 'text', spellcheck: 'false' });
    target.input.value = base + '/';
    const picker = el('input', { type: 'file', class: 'file-input' });
    v.body.append(
      el('h2', { text: 'Pliki' }),
      el('div', { class: 'hosting-form' }, [
        dir.node,
        v.button('Otwórz katalog', () => showFiles(v, id, dir.input.value)),
      ]),
      list,
      el('div', { class: 'hosting-form' }, [
        target.node,
        v.button('Utwórz katalog', () =>
          v.action('files', { action: 'mkdir', path: target.input.value }, id).then(() => showFiles(v, id, path)),
        ),
        picker,
        v.button('Wyślij plik', () => {
          const file = picker.files?.[0];
          if (!file) throw 'Wybierz plik.';
          if (file.size > UPLOAD_LIMIT) throw 'Limit pliku: 16 MiB.';
          return file
            .arrayBuffer()
            .then((buffer) =>
              v.action('files', { action: 'upload', path: target.input.value, base64: bytesToBase64(buffer) }, id),
            )
            .then(() => showFiles(v, id, path));
        }),
        v.button('Utwórz plik', () => showEditor(v, id, target.input.value, true)),
      ]),
      v.button('Wróć', () => v.showServer(id)),
    );
  });
}

// The download goes through the web view's own download of a file named after the path's last
// segment; the temporary address is released after 10 seconds.
function download(v, id, path) {
  return v.action('files', { action: 'download', path }, id).then((file) => {
    const raw = atob(typeof file?.base64 === 'string' ? file.base64 : '');
    const bytes = Uint8Array.from(raw, (c) => c.charCodeAt(0));
    const address = URL.createObjectURL(new Blob([bytes]));
    const link = el('a', { href: address, download: path.split('/').pop() || 'plik', class: 'offscreen' });
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(address), 10000);
  });
}

export function showEditor(v, id, path, isNew) {
  const view = v.newView();
  const content = isNew ? Promise.resolve({ content: '' }) : v.action('files', { action: 'read', path }, id);
  return content.then((answer) => {
    if (!v.current(view)) return;
    const area = el('textarea', { class: 'field hosting-editor', rows: 16, spellcheck: 'false', 'aria-label': path });
    area.value = typeof answer?.content === 'string' ? answer.content : '';
    const destination = v.field('Nowa ścieżka', { type: 'text', spellcheck: 'false' });
    destination.input.value = path;
    const confirmPath = v.field('Aby usunąć, wpisz pełną ścieżkę', { type: 'text', spellcheck: 'false' });
    const factor = v.field('Kod 2FA (jeśli wymagany)', { type: 'password', autocomplete: 'one-time-code' });
    v.body.append(
      el('h2', { text: path }),
      area,
      el('div', { class: 'button-row' }, [
        v.button('Zapisz', () => v.action('files', { action: 'write', path, content: area.value }, id), 'primary'),
        v.button('Pobierz plik', () => download(v, id, path)),
      ]),
      el('div', { class: 'hosting-form' }, [
        destination.node,
        v.button('Przenieś / zmień nazwę', () =>
          v
            .action('files', { action: 'rename', path, destination: destination.input.value }, id)
            .then(() => showFiles(v, id, '/')),
        ),
      ]),
      el('div', { class: 'hosting-form' }, [
        confirmPath.node,
        factor.node,
        v.button(
          'Usuń plik',
          () => {
            if (confirmPath.input.value !== path) throw 'Ścieżka nie pasuje.';
            const input = { action: 'delete', path, confirmed: true };
            if (factor.input.value) input.factorCode = factor.input.value;
            return v.action('files', input, id).then(() => showFiles(v, id, '/'));
          },
          'danger',
        ),
      ]),
      v.button('Wróć do plików', () => showFiles(v, id, '/')),
    );
  });
}
