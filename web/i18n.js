// The English and Polish text tables and the look-up. English is the source: a key missing from
// the Polish table, or empty there, shows the English text; a key missing from both shows itself.
(function () {
  'use strict';

  var en = {
    'titlebar.community': 'Community',
    'titlebar.minimize': 'Minimize',
    'titlebar.maximize': 'Maximize',
    'titlebar.restore': 'Restore',
    'titlebar.close': 'Close',

    'nav.play': 'Play',
    'nav.servers': 'Servers',
    'nav.skin': 'Skins',
    'nav.capes': 'Capes',
    'nav.settings': 'Settings',
    'nav.about': 'About',
    'friends.title': 'Friends',
    'nav.soon': 'This page is on its way.',

    'common.cancel': 'Cancel',
    'common.close': 'Close',
    'common.delete': 'Delete',
    'common.ok': 'OK',
    'common.save': 'Save',

    'settings.language': 'Language',
    'settings.language.en': 'English',
    'settings.language.pl': 'Polski',
    'settings.appearance': 'Appearance',
    'settings.appearance.system': 'System',
    'settings.appearance.light': 'Light',
    'settings.appearance.dark': 'Dark',

    'account.success': 'Signed in as {name}.',
    'account.pick.title': 'Choose a profile',
    'account.tile.none': 'No account',
    'account.tile.choose': 'Choose a profile',
    'account.tile.playing': 'Playing as',
    'profiles.type.microsoft': 'Microsoft account',
    'profiles.type.offline': 'Offline profile',

    'install.checking': 'Checking files…',
    'install.downloading': 'Downloading…',
    'install.installing': 'Installing…',
    'install.assets': 'Preparing game assets…',
    'install.done.installed': 'Marvolt {version} installed.',
    'install.done.repaired': 'Marvolt {version} repaired.',
    'install.done.offline': 'Offline: using the installed Marvolt {version}.',
    'toast.update.available': 'A new version is available: {version}.',
    'toast.update.current': 'You are up to date.',

    'play.launch': 'Launch {version}',
    'play.button.install': 'Install',
    'play.status.installed': 'Marvolt {version} · build {build}',
    'play.status.notinstalled': 'Marvolt is not installed yet.',
    'play.status.update': 'Update {version} is available',
    'play.sub.running': 'The game is running.',
    'play.error.title': 'The last game job failed',

    'quickplay.title': 'Quick Play',
    'quickplay.empty': 'Save a server to play it in one click.',
    'quickplay.add': 'Add server',

    'news.title': 'News',
    'news.empty.title': 'No news yet',
    'news.empty.body': 'Fresh news from Marvolt will show up here.',

    'about.version': 'Launcher version {version}',
    'about.log': 'Launcher log'
  };

  var pl = {
    'titlebar.community': 'Społeczność',
    'titlebar.minimize': 'Minimalizuj',
    'titlebar.maximize': 'Maksymalizuj',
    'titlebar.restore': 'Przywróć',
    'titlebar.close': 'Zamknij',

    'nav.play': 'Graj',
    'nav.servers': 'Serwery',
    'nav.skin': 'Skiny',
    'nav.capes': 'Peleryny',
    'nav.settings': 'Ustawienia',
    'nav.about': 'O programie',
    'friends.title': 'Znajomi',
    'nav.soon': 'Ta strona jest w drodze.',

    'common.cancel': 'Anuluj',
    'common.close': 'Zamknij',
    'common.delete': 'Usuń',
    'common.ok': 'OK',
    'common.save': 'Zapisz',

    'settings.language': 'Język',
    'settings.language.en': 'English',
    'settings.language.pl': 'Polski',
    'settings.appearance': 'Wygląd',
    'settings.appearance.system': 'Systemowy',
    'settings.appearance.light': 'Jasny',
    'settings.appearance.dark': 'Ciemny',

    'account.success': 'Zalogowano jako {name}.',
    'account.pick.title': 'Wybierz profil',
    'account.tile.none': 'Brak konta',
    'account.tile.choose': 'Wybierz profil',
    'account.tile.playing': 'Grasz jako',
    'profiles.type.microsoft': 'Konto Microsoft',
    'profiles.type.offline': 'Profil offline',

    'install.checking': 'Sprawdzam pliki…',
    'install.downloading': 'Pobieram…',
    'install.installing': 'Instaluję…',
    'install.assets': 'Przygotowuję zasoby gry…',
    'install.done.installed': 'Zainstalowano Marvolt {version}.',
    'install.done.repaired': 'Naprawiono Marvolt {version}.',
    'install.done.offline': 'Offline: używam zainstalowanego Marvolt {version}.',
    'toast.update.available': 'Dostępna jest nowa wersja: {version}.',
    'toast.update.current': 'Masz najnowszą wersję.',

    'play.launch': 'Uruchom {version}',
    'play.button.install': 'Zainstaluj',
    'play.status.installed': 'Marvolt {version} · wydanie {build}',
    'play.status.notinstalled': 'Marvolt nie jest jeszcze zainstalowany.',
    'play.status.update': 'Dostępna aktualizacja {version}',
    'play.sub.running': 'Gra jest uruchomiona.',
    'play.error.title': 'Ostatnie zadanie gry nie powiodło się',

    'quickplay.title': 'Szybka gra',
    'quickplay.empty': 'Zapisz serwer, aby grać na nim jednym kliknięciem.',
    'quickplay.add': 'Dodaj serwer',

    'news.title': 'Aktualności',
    'news.empty.title': 'Brak aktualności',
    'news.empty.body': 'Tutaj pojawią się świeże wieści o Marvolt.',

    'about.version': 'Wersja launchera {version}',
    'about.log': 'Dziennik launchera'
  };

  var tables = { en: en, pl: pl };
  var current = 'en';

  function own(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  }

  function t(key, values) {
    var text = own(tables[current], key);
    if (!text) text = own(en, key);
    if (text === undefined || text === null) text = key;
    return String(text).replace(/\{(\w+)\}/g, function (_, name) {
      var v = values ? values[name] : undefined;
      return v === undefined || v === null ? '' : String(v);
    });
  }

  function setLang(code) {
    current = Object.prototype.hasOwnProperty.call(tables, code) ? code : 'en';
    document.documentElement.setAttribute('lang', current);
    return current;
  }

  window.i18n = Object.freeze({
    t: t,
    setLang: setLang,
    get lang() { return current; },
    languages: Object.freeze(Object.keys(tables)),
    tables: tables
  });
})();
