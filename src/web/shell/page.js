// The page around the game: each job in a module of its own (the picture,
// the boxes, the menu, the table's storage and its file, the touch
// controls). The game itself (kestrix.js and its WebAssembly) calls in
// through KX and waits on its promises; the page calls the game through the
// few functions it exports (game.js). The numbers both share come from the
// game's C++ (numbers.js, made at build time).
import * as boxes from "./boxes.js";
import * as challenge from "./challenge.js";
import { text } from "./cp1252.js";
import * as dialogs from "./dialogs.js";
import * as keys from "./keys.js";
import { command, stat } from "./game.js";
import { closeMenus, speedCheck } from "./menu.js";
import * as picture from "./picture.js";
import * as replays from "./replays.js";
import { addShelfCalls } from "./shelf.js";
import * as store from "./store.js";
import * as tablefile from "./tablefile.js";
import * as worldtable from "./worldtable.js";
import "./touch.js";
import { compiled } from "./wasm.js";

const $ = (id) => document.getElementById(id);

// ------------------------------------------------------------- waiting
let wake = null;
let channel = null;
// One turn of the browser's event loop, without the clamp of a zero timeout.
function yieldNow() {
  if (!channel) channel = new MessageChannel();
  return new Promise((resolve) => {
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });
}
// Until an event wakes the game, or pollMs (for a pad, which has no events).
function waitEvent(pollMs) {
  return new Promise((resolve) => {
    let timer = 0;
    wake = () => { clearTimeout(timer); wake = null; resolve(); };
    if (pollMs > 0) timer = setTimeout(wake, pollMs);
  });
}

// What the game's C++ calls (its EM_JS functions) and the tests look at.
const KX = globalThis.KX = {
  trace: dialogs.trace,
  text,
  stat,
  // the picture
  screen: picture.screen,
  ctx: picture.ctx,
  present: picture.present,
  show: picture.show,
  windowText: picture.windowText,
  invalidate: picture.invalidate,
  get firstFrameAt() { return picture.firstFrameAt; },
  closed() { closeMenus(); $("ended").hidden = false; },
  speedCheck,
  // waiting
  yieldNow,
  waitEvent,
  wakeUp() { if (wake) wake(); },
  // the boxes
  modal: boxes.modal,
  message: dialogs.message,
  about: dialogs.about,
  hiscoreOpen: dialogs.hiscoreOpen,
  hiscoreRow: dialogs.hiscoreRow,
  hiscoreEntered: dialogs.hiscoreEntered,
  hiscoreNext: dialogs.hiscoreNext,
  hiscoreName: dialogs.hiscoreName,
  hiscoreClose: dialogs.hiscoreClose,
  get hsWaiting() { return dialogs.hsWaiting; },
  // the table's file and its storage
  download: tablefile.download,
  uploadLength: tablefile.uploadLength,
  uploadTake: tablefile.uploadTake,
};
store.addStoreCalls(KX);
addShelfCalls(KX);

// Replays (replays.js); the game's calls wait for KX.replays.
KX.replays = Promise.resolve(replays.install({ KX, $, setWatching: boxes.setWatching, command,
  WATCH_COMMAND: "WatchReplay" }));

// A daily challenge's end and the days' best runs (challenge.js).
challenge.install(KX);

// Options "Keys..." and "Sound", and the sounds themselves (keys.js).
keys.install(KX);

// The world table, where the page's own site is one (worldtable.js).
worldtable.install(KX);

$("again").onclick = () => location.reload();

// --------------------------------------------------------------- start-up
// kestrix.js instantiates what wasm.js has been compiling meanwhile.
globalThis.Module = {
  print: (line) => console.log(line),
  printErr: (line) => console.error(line),
  instantiateWasm(imports, receive) {
    compiled.then((module) => WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module)))
      .catch((e) => console.error("the game could not start: " + e));
    return {};
  },
};
picture.fit();
picture.invalidate();
// The game starts once KX is there for it to call.
const game = document.createElement("script");
game.src = "kestrix.js";
document.body.append(game);
// The worker keeps the site for play offline. It starts once the page has
// every file it fetches itself, so that it finds them in the browser's cache
// (the host only confirming each) instead of fetching them all again beside
// the page.
if ("serviceWorker" in navigator && location.protocol !== "file:")
  compiled.catch(() => {}).then(() => navigator.serviceWorker.register("sw.js")).catch(() => {});
