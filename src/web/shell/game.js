// The page's calls into the game. They only record what happened (a command,
// a touch, keys let go) and wake the game's loop, which takes it at its next
// look at the messages: none of them ever waits.
import { TMenuCommand, TWebCommand, TStat } from "./numbers.js";

const ready = (f) => typeof globalThis[f] === "function";

// A menu item's command by its name (TMenuCommand's, then the browser's own).
export function command(name) {
  const n = TMenuCommand[name] ?? TWebCommand[name];
  if (n === undefined) throw new Error("no command " + name);
  if (ready("_kx_command")) _kx_command(n);
}
export function clearKeys() { if (ready("_kx_clear_keys")) _kx_clear_keys(); }
export function touch(key, down) { if (ready("_kx_touch")) _kx_touch(key, down ? 1 : 0); }
// For bench/perf.sh and the tests: a counter by its name (TStat's).
export function stat(name) { return ready("_kx_stat") ? _kx_stat(TStat[name]) : 0; }
// A run raced as the ghost of its day's challenge (`day` in days since
// 1970-01-01): the replay's bytes go into the game's memory for the call,
// which takes a copy. False where this build of the game has no ghosts.
export function raceGhost(bytes, day) {
  if (!ready("_kx_race_ghost") || !ready("_malloc")) return false;
  const at = _malloc(bytes.length);
  HEAPU8.set(bytes, at);
  _kx_race_ghost(at, bytes.length, day);
  _free(at);
  return true;
}
