// Questions about the start-up record that several pages ask: the chosen profile, whether an account
// is missing, whether the game is there, which release is installed.
import { state } from './shell.js';

export function settings() {
  return state.boot?.settings || {};
}

// The profile named by `last`; without one nothing is chosen (the page never guesses).
export function chosenProfile() {
  const profiles = state.boot?.profiles;
  if (!Array.isArray(profiles)) return null;
  return profiles.find((p) => p.name === state.boot.last) || null;
}

export function accountMissing() {
  const p = chosenProfile();
  return !p || (p.online && !state.boot?.account);
}

// The player identity used for skins: the chosen profile while the account is not missing.
export function identity() {
  return accountMissing() ? null : chosenProfile();
}

// The account's uuid for a signed-in online profile, else null.
export function accountUuid(p) {
  return p?.online && state.boot?.account ? state.boot.account.uuid : null;
}

export function gamePresent() {
  return !!state.boot?.game?.present;
}

// The game is there, but the launcher would not start it as it stands (its program changed, or is no longer
// the player's alone): a repair places it anew.
export function gameNeedsRepair() {
  return !!state.boot?.game?.repair;
}

export function installedRecord() {
  return state.install.installed || state.boot?.install?.installed || null;
}

export function savedServers() {
  return Array.isArray(state.boot?.servers) ? state.boot.servers : [];
}
