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
