// The text look-up. English is the source: a key missing from the current table, or empty there,
// shows the English text; a key missing from both shows itself.
import en from '../i18n/en.js';
import pl from '../i18n/pl.js';

export const tables = { en, pl };
export const languages = Object.freeze(Object.keys(tables));

let current = 'en';

export function lang() {
  return current;
}

export function t(key, values) {
  let text = Object.hasOwn(tables[current], key) ? tables[current][key] : undefined;
  if (!text) text = Object.hasOwn(en, key) ? en[key] : undefined;
  if (text === undefined || text === null) text = key;
  return String(text).replace(/\{(\w+)\}/g, (_, name) => {
    const v = values ? values[name] : undefined;
    return v === undefined || v === null ? '' : String(v);
  });
}

// Selects a language ("en" for a code without a table) and marks the page with it.
export function setLang(code) {
  current = Object.hasOwn(tables, code) ? code : 'en';
  document.documentElement.setAttribute('lang', current);
  return current;
}
