// The page's side of replays: the last game's replay as a download or as a
// link that carries it in the address's fragment (never sent to a server),
// the chooser that offers the table's kept games (shelf.js keeps them), and the
// marks and controls of a game being watched: its status line, the Replay
// menu's items and a stop button, each pressing the viewer's key for it (the
// game's player reads them as it reads the keyboard). The game
// (webreplay.cpp) decides, and words what the page shows; it calls in
// through what install() returns, which the page keeps as KX.replays.
import { ask, makeBox as box, pushButton as button } from "./boxes.js";
import { touch } from "./game.js";
import { pageCommands } from "./menu.js";
import { vk } from "./numbers.js";

// A replay in a link: "#replay=" and the bytes in base64url, without padding.
const LINK = "#replay=";

// A press and its release, which the game takes at its next reading.
function tap(key) {
  touch(key, true);
  touch(key, false);
}

function toBase64Url(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// Anything that is not base64url gives no bytes, which the game's reader
// refuses with its own message.
function fromBase64Url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return new Uint8Array(0);
  const binary = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The viewer's controls: the stop button over the picture and the Replay
// menu's items, each pressing its key. Returns the speed items, which the
// status checks.
function addViewerControls($) {
  $("replayStop").addEventListener("click", () => tap(vk.Escape));
  pageCommands.StopReplay = () => tap(vk.Escape);
  for (const item of document.querySelectorAll("[data-watch][data-key]"))
    pageCommands[item.dataset.command] = () => tap(vk[item.dataset.key]);
  const speedItems = [...document.querySelectorAll("[data-watch][data-speed]")];
  for (const item of speedItems)
    pageCommands[item.dataset.command] = () => tap(vk.Digit1 + Number(item.dataset.speed));
  return speedItems;
}

// The picker of a replay file, whose bytes go to `take`: the game's
// watching, or a ghost's race.
function makeFilePicker(take) {
  const fileInput = document.createElement("input");
  fileInput.type = "file";
  fileInput.accept = ".kxr,application/octet-stream";
  fileInput.hidden = true;
  document.body.append(fileInput);
  fileInput.addEventListener("change", async () => {
    const file = fileInput.files[0];
    fileInput.value = "";
    if (!file) return;
    take(new Uint8Array(await file.arrayBuffer()));
  });
  return () => fileInput.click();
}

// A run's replay raced as a ghost in `day`'s challenge (days since
// 1970-01-01): the game copies the bytes, or says why it will not race them.
export function raceGhost(bytes, day) {
  if (typeof _kx_race_ghost !== "function") return;
  const at = _malloc(Math.max(bytes.length, 1));
  HEAPU8.set(bytes, at);
  _kx_race_ghost(at, bytes.length, day);
  _free(at);
}

// The chooser of a game to watch (or a ghost to race): the rows as the game
// words them (the kept games by rank and name, then a file); the index of
// the row chosen, or -1.
function makeChooser(id, listId, caption, question, size) {
  const chooser = box(id, caption);
  const label = document.createElement("label");
  label.textContent = question;
  const list = document.createElement("select");
  list.id = listId;
  label.htmlFor = list.id;
  list.size = size;
  chooser.body.append(label, list);
  const chooseOk = button(chooser.buttons, "OK");
  const chooseCancel = button(chooser.buttons, "Cancel");
  return async (rows) => {
    list.replaceChildren();
    for (const row of rows) {
      const option = document.createElement("option");
      option.textContent = row;
      list.append(option);
    }
    list.selectedIndex = 0;
    const choice = () => list.selectedIndex;
    list.ondblclick = () => chooseOk.click();
    return ask(chooser, list, [[chooseOk, choice], [chooseCancel, () => -1]]);
  };
}

// The share box: the link on the clipboard, or shown to be copied by hand.
function makeSharer(KX) {
  const sharer = box("replayShare", "Share Replay");
  const shareText = document.createElement("p");
  const shareLink = document.createElement("input");
  shareLink.id = "replayLink";
  shareLink.readOnly = true;
  shareLink.spellcheck = false;
  shareLink.setAttribute("aria-label", "The replay's link");
  sharer.body.append(shareText, shareLink);
  const shareOk = button(sharer.buttons, "OK");
  return async (bytes) => {
    const link = location.href.split("#")[0] + LINK + toBase64Url(bytes);
    KX.replayLink = link;  // for the tests
    let copied = false;
    try {
      await navigator.clipboard.writeText(link);
      copied = true;
    } catch (e) {
      // Refused (no permission, no focus, no secure context): by hand.
    }
    const where = "The replay travels in the link itself, after its #: no server sees it.";
    shareText.textContent = copied ? "The link to this replay is on the clipboard. " + where
      : "Copy this link to share the replay. " + where;
    shareLink.hidden = copied;
    shareLink.value = link;
    const shown = ask(sharer, copied ? shareOk : shareLink, [[shareOk, () => 0]]);
    if (!copied) shareLink.select();
    await shown;
  };
}

// Save and Share have a game to give once one has ended.
function ready() {
  for (const item of document.querySelectorAll("[data-replay-item]")) {
    item.classList.remove("disabled");
    item.removeAttribute("aria-disabled");
  }
  // Games ended on this page, for the tests.
  const d = document.documentElement.dataset;
  d.gamesEnded = Number(d.gamesEnded || 0) + 1;
}

function download(bytes, name) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// The replay in the address the page was opened with, or one pasted into it
// since; the address then goes back to the plain game's, so that a reload
// plays.
function linked(KX) {
  if (!location.hash.startsWith(LINK)) return -1;
  KX.replayWaiting = fromBase64Url(location.hash.slice(LINK.length));
  history.replaceState(null, "", location.href.split("#")[0]);
  return KX.replayWaiting.length;
}

// The marks of a watched game: the tab's title, a badge by the menu and the
// status line beside it, and the stop button over the picture; of the menu
// only Stop Replay and the Replay menu act meanwhile.
function addWatchingMarks({ KX, $, setWatching }, speedItems) {
  const title = document.title;
  KX.replayWatching = (on, hint) => {
    setWatching(on);
    // Only the watching's items act while a replay plays, and only then.
    for (const item of document.querySelectorAll(".item[data-command]")) {
      const off = item.hasAttribute("data-watch") ? !on : on || item.classList.contains("disabled");
      if (off) item.setAttribute("aria-disabled", "true"); else item.removeAttribute("aria-disabled");
    }
    document.title = on ? "Kestrix - Replay" : title;
    $("replayBadge").hidden = $("replayLine").hidden = $("replayStop").hidden = !on;
    if (on) $("replayHint").textContent = hint;
    else $("replayStatus").textContent = "";
  };
  KX.replayStatus = (status, speed, paused) => {
    $("replayStatus").textContent = status;
    for (const item of speedItems) {
      const on = Number(item.dataset.speed) === speed;
      item.classList.toggle("checked", on);
      item.setAttribute("aria-checked", String(on));
    }
    document.documentElement.dataset.replayPaused = paused ? "1" : "0";
  };
  // How the last replay went, for the tests: "matched", "stopped" or
  // "differs", with the score, the frames and the seconds checked.
  KX.replayResult = (matched, stopped, score, frames, seconds, message) => {
    const d = document.documentElement.dataset;
    d.replayScore = score;
    d.replayFrames = frames;
    d.replaySeconds = seconds;
    d.replayMessage = message;
    d.replayCount = Number(d.replayCount || 0) + 1;
    d.replay = matched ? "matched" : stopped ? "stopped" : "differs";
  };
}

export function install({ KX, $, setWatching, command, WATCH_COMMAND }) {
  const speedItems = addViewerControls($);
  const pickFile = makeFilePicker((bytes) => {
    KX.replayWaiting = bytes;
    command(WATCH_COMMAND);
  });
  let ghostDay = 0;
  const pickGhost = makeFilePicker((bytes) => raceGhost(bytes, ghostDay));
  const pickGhostFile = (day) => {
    ghostDay = day;
    pickGhost();
  };
  const choose = makeChooser("replayChooser", "replayList", "Watch Replay", "Watch the game of", 11);
  const chooseGhost = makeChooser("ghostChooser", "ghostList", "Race Ghost", "Race the ghost of", 2);
  KX.raceGhost = raceGhost;
  const share = makeSharer(KX);
  const replays = { ready, download, share, choose, pickFile, chooseGhost, pickGhostFile,
                    linked: () => linked(KX) };
  // A link pasted into the open page plays as one it was opened with (after
  // the replay being watched, if one is).
  addEventListener("hashchange", () => {
    if (replays.linked() >= 0) command(WATCH_COMMAND);
  });
  addWatchingMarks({ KX, $, setWatching }, speedItems);
  return replays;
}
