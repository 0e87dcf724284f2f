// Starting the game: in its main menu from the play page, or straight onto a server from Quick Play,
// the servers page and a friend's row.
import { t } from './i18n.js';
import { accountMissing, chosenProfile, gamePresent } from './profile.js';
import { api, dropToast, noticeFor, shell, state, toast } from './shell.js';

// The "starting" notice stays until the game's state says it stopped: a hidden window may hold
// its timers back, and the notice must not greet the player who comes back.
let launchedNotice = null;

export function gameStopped() {
  dropToast(launchedNotice);
  launchedNotice = null;
}

// The start may take a while (the game's files are checked, or another start of the launcher goes
// through them): the play page shows it under way until the answer, whatever started it.
function launch(req) {
  state.launching = state.launching || { waitingFor: null };
  shell.refresh('game');
  return api('launch', { req }).then(
    () => {
      // The game's state redraws the page: until it comes, the button stays off.
      state.launching = null;
      dropToast(launchedNotice);
      launchedNotice = toast('success', t('toast.launched'));
      return true;
    },
    (e) => {
      state.launching = null;
      shell.refresh('game');
      const notice = toast('error', e);
      // A refusal may come from a state the page does not see, such as a game executable that went
      // away: the start-up record says again what is there, and the play page follows it. A game
      // that is missing makes the refusal a pointer to the install.
      shell
        .refreshBoot()
        .then(() => {
          if (!gamePresent()) noticeFor('install', notice);
          shell.refresh('install');
        })
        .catch(() => {});
      return false;
    },
  );
}

// Answers whether the game was started.
export function launchMenu() {
  return launch({ mode: 'menu', profile: chosenProfile()?.name ?? null, address: null, server_name: null });
}

export function playServer(name, address) {
  if (accountMissing()) return shell.openAccount();
  if (!gamePresent()) {
    shell.go('play');
    return noticeFor('install', toast('warning', t('play.status.notinstalled')));
  }
  if (state.gameRunning) return toast('warning', t('play.sub.running'));
  return launch({ mode: 'server', profile: chosenProfile()?.name ?? null, address, server_name: name });
}

// Joining a friend skips the checks of Quick Play: the friends page offers it only for friends who
// play on a server.
export function joinFriend(friend) {
  return launch({
    mode: 'server',
    profile: chosenProfile()?.name ?? null,
    address: friend.server,
    server_name: friend.name,
  });
}
