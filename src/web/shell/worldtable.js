// The world table, where the page is served by kestrix-server: File "World
// Table..." (the best 100: rank, name, score, date; Watch plays a run on the
// page, Download gives its replay; beside them, on a tab of its own, the
// daily challenge's table of each day, today's first, where Race starts the
// day's challenge against the chosen run as its ghost) and, after a game,
// "Send to World Table...", which asks the name and says the rank reached or the server's
// reason. A run that cannot be sent now (no network, the server away or
// busy) waits in the browser's storage (its own database, kestrix-outbox)
// and goes when the server answers again. A page served without a world
// table shows neither item. Nothing is ever sent unless the player sends it.
// Each run goes signed by the player's key (player.js), which holds the
// names it has sent runs under; File "Export Player Key..." and "Import
// Player Key..." take it to another browser or the desktop.
import { ask, makeBox as box, pushButton as button } from "./boxes.js";
import { command } from "./game.js";
import { pageCommands } from "./menu.js";
import { ReplayHeaderAt, WorldTableLimits } from "./numbers.js";
import * as player from "./player.js";
import { raceGhost } from "./replays.js";
import { opener } from "./store.js";

const $ = (id) => document.getElementById(id);
const NAME_KEY = "kestrix-world-name";
const MAX_NAME = WorldTableLimits.MaxName;
const RETRY_MS = 60000;
// The days of the challenge the box offers: the table's own most.
const LISTED_DAYS = 30;

// -------------------------------------------------------------- the server
async function call(path, options) {
  const response = await fetch(path, { cache: "no-store", ...options });
  let body = null;
  try {
    body = await response.clone().json();
  } catch (e) {
    // not JSON: a replay's bytes, or a host that is no world table
  }
  return { status: response.status, body, response };
}
async function answers() {
  try {
    const { status, body } = await call("api/health");
    return status === 200 && body && body.status === "ok";
  } catch (e) {
    return false;
  }
}
// The names `key` holds on this table, or null where it does not answer.
async function namesOf(key) {
  try {
    const { status, body } = await call("api/players/" + key);
    return status === 200 && body && Array.isArray(body.names) ? body.names : null;
  } catch (e) {
    return null;
  }
}
// A run as it goes, and as it waits: its replay, its name and, signed, the
// player's key and signature (a run kept before runs were signed has none).
// "sent" with the run's rank, "refused" with the server's reason (among
// them a name that is another player's, or a signature that does not hold),
// or "waits": the run is whole and goes later.
async function send({ bytes, name, player: key, signature }) {
  const headers = { "Content-Type": "application/octet-stream" };
  if (key && signature) Object.assign(headers, { "Kestrix-Key": key, "Kestrix-Signature": signature });
  try {
    const { status, body } = await call("api/runs?name=" + encodeURIComponent(name), {
      method: "POST", headers, body: bytes });
    if (status === 200 || status === 201) return { kind: "sent", rank: body.rank, score: body.score };
    if (status === 429 || status >= 500) return { kind: "waits" };
    return { kind: "refused", message: (body && body.error) || `The world table refused the run (${status})` };
  } catch (e) {
    return { kind: "waits" };
  }
}

// ---------------------------------------------------------------- outbox
const OUTBOX = "runs";
const openOutbox = opener("kestrix-outbox", (db) => db.createObjectStore(OUTBOX, { autoIncrement: true }));
function finished(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = resolve;
    tx.onerror = tx.onabort = () => reject(tx.error);
  });
}
async function waiting() {
  const store = (await openOutbox()).transaction(OUTBOX).objectStore(OUTBOX);
  const all = (request) => new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const [keys, values] = await Promise.all([all(store.getAllKeys()), all(store.getAll())]);
  return keys.map((key, i) => ({ key, ...values[i] }));
}
async function wait({ bytes, name, player: key, signature }) {
  const tx = (await openOutbox()).transaction(OUTBOX, "readwrite", { durability: "strict" });
  tx.objectStore(OUTBOX).add({ name, bytes: bytes.buffer, player: key, signature });
  await finished(tx);
}
async function drop(key) {
  const tx = (await openOutbox()).transaction(OUTBOX, "readwrite");
  tx.objectStore(OUTBOX).delete(key);
  await finished(tx);
}
let retry = 0;
// Sends what waits, oldest first, while the server takes it; where the page
// cannot sign, nothing goes.
async function sendWaiting() {
  clearTimeout(retry);
  let left = [];
  try {
    left = await waiting();
    for (const run of player.canSign() ? left.slice() : []) {
      const bytes = new Uint8Array(run.bytes);
      // A run that waited from before runs were signed is signed as it goes,
      // by this browser's player: it was theirs.
      const signed = run.signature ? run
        : { ...run, ...(await player.signRun(await player.makePlayerKey(), run.name, bytes)) };
      const result = await send({ ...signed, bytes });
      if (result.kind === "waits") break;
      if (result.kind === "refused") console.error("the world table refused a waiting run: " + result.message);
      await drop(run.key);
      left.shift();
    }
  } catch (e) {
    console.error("world table outbox: " + (e && e.name));
  }
  document.documentElement.dataset.worldWaiting = left.length;
  if (left.length > 0 && player.canSign()) retry = setTimeout(sendWaiting, RETRY_MS);
  return left.length;
}

// ----------------------------------------------------------------- boxes
// A row of the table, its columns padded to line up in a fixed-width font.
function pad(text, width) { return String(text).padEnd(width, "\u00A0"); }
const row = (rank, name, score, date) => `${pad(rank, 5)}${pad(name, MAX_NAME + 1)}${pad(score, 7)}${date}`;

const table = box("worldTable", "World Table");
// The classic table and the day's, each a tab: arrows go from one to the
// other, as tabs do, and the focus then goes on into the one shown.
const tabList = document.createElement("div");
tabList.id = "worldTabs";
tabList.setAttribute("role", "tablist");
tabList.setAttribute("aria-label", "World tables");
function panelOf(id, tabText) {
  const tab = document.createElement("button");
  tab.id = id + "Tab";
  tab.className = "worldTab";
  tab.textContent = tabText;
  tab.setAttribute("role", "tab");
  tab.setAttribute("aria-controls", id);
  const panel = document.createElement("div");
  panel.id = id;
  panel.setAttribute("role", "tabpanel");
  panel.setAttribute("aria-labelledby", tab.id);
  tabList.append(tab);
  return { tab, panel };
}
const classic = panelOf("worldClassic", "Classic");
const daily = panelOf("worldDaily", "Daily Challenge");
// A list of runs under its label and its columns' headings, which it is
// read with.
function runsList(id, columnsId, labelText, size) {
  const label = document.createElement("label");
  label.textContent = labelText;
  label.htmlFor = id;
  const columns = document.createElement("div");
  columns.id = columnsId;
  columns.className = "worldColumns";
  columns.textContent = row("Rank", "Name", "Score", "Date");
  const list = document.createElement("select");
  list.id = id;
  list.className = "worldList";
  list.size = size;
  list.setAttribute("aria-describedby", columns.id);
  return { parts: [label, columns, list], list };
}
const best = runsList("worldRuns", "worldColumns", "The best runs, each proven by playing its replay again", 12);
const runs = best.list;
classic.panel.append(...best.parts);
const daysLabel = document.createElement("label");
daysLabel.textContent = "The day of the challenge";
daysLabel.htmlFor = "worldDays";
const days = document.createElement("select");
days.id = "worldDays";
days.size = 4;
const dayRuns = runsList("worldDayRuns", "worldDayColumns", "Each player's best run of the day", 8);
const dayNote = document.createElement("p");
dayNote.id = "worldDayNote";
dayNote.setAttribute("role", "status");
daily.panel.append(daysLabel, days, ...dayRuns.parts, dayNote);
const note = document.createElement("p");
note.id = "worldNote";
table.body.append(tabList, classic.panel, daily.panel, note);
const watchButton = button(table.buttons, "Watch");
const raceButton = button(table.buttons, "Race");
const downloadButton = button(table.buttons, "Download");
const closeButton = button(table.buttons, "Close");
const sender = box("worldSend", "Send to World Table");
const runLine = document.createElement("p");
runLine.id = "worldRun";
const nameLabel = document.createElement("label");
nameLabel.textContent = `Your name on the World Table (1 to ${MAX_NAME} characters)`;
nameLabel.htmlFor = "worldName";
const nameInput = document.createElement("input");
nameInput.id = "worldName";
nameInput.maxLength = MAX_NAME;
nameInput.autocomplete = "nickname";
nameInput.style.font = "13px sans-serif";
// The names the player's key holds, offered as the name is typed.
const heldNames = document.createElement("datalist");
heldNames.id = "worldNames";
nameInput.setAttribute("list", heldNames.id);
const sendSays = document.createElement("p");
sendSays.id = "worldSays";
sendSays.setAttribute("role", "status");
sender.body.append(runLine, nameLabel, nameInput, heldNames, sendSays);
const sendButton = button(sender.buttons, "Send");
const sendCancel = button(sender.buttons, "Cancel");

const resultBox = box("worldResult", "World Table");
const resultText = document.createElement("p");
resultText.id = "worldResultText";
resultBox.body.append(resultText);
const resultOk = button(resultBox.buttons, "OK");

const replaceBox = box("playerReplace", "Import Player Key");
const replaceText = document.createElement("p");
replaceText.id = "playerReplaceText";
replaceBox.body.append(replaceText);
const replaceButton = button(replaceBox.buttons, "Replace");
const keepButton = button(replaceBox.buttons, "Keep Mine");

// The game's side: where a replay to watch waits.
let KX = null;

// This browser's player, for the table to mark the rows that are its own;
// null before its first run, or where the browser cannot sign.
async function ownKey() {
  try {
    return player.canSign() ? await player.playerKey() : null;
  } catch (e) {
    return null;
  }
}

// The runs into `list`, one an option, the player's (`mine`) marked; the
// first chosen.
function fillRuns(list, found, mine) {
  list.replaceChildren();
  for (const run of found || []) {
    const option = document.createElement("option");
    const own = mine !== null && run.player === mine.player;
    option.textContent = row(run.rank + ".", run.name, run.score, String(run.submitted).slice(0, 10)) +
      (own ? "\u00A0(yours)" : "");
    option.classList.toggle("mine", own);
    option.value = run.id;
    list.append(option);
  }
  list.selectedIndex = list.options.length ? 0 : -1;
}
// The runs `path` answers with, best first; null where the table does not
// answer.
async function runsAt(path) {
  try {
    const { status, body } = await call(path);
    return status === 200 && body && Array.isArray(body.runs) ? body.runs : null;
  } catch (e) {
    return null;
  }
}

// ------------------------------------------------- the day's challenge
// A day as the game counts it, in days since 1970-01-01 (UTC), from the
// table's "YYYY-MM-DD".
const dayNumber = (text) => Date.UTC(+text.slice(0, 4), +text.slice(5, 7) - 1, +text.slice(8, 10)) / 86400000;
const players = (n) => (n === 1 ? "1 player" : `${n} players`);
// While the box is up: its player, whether the days were asked for, and the
// last of the day's tables asked for.
const tableState = { mine: null, daysListed: false, dayAsked: 0 };

// Today's first, whether or not it has runs yet (its challenge is open),
// then the days the table holds runs of, newest first.
async function listDays() {
  tableState.daysListed = true;
  let found = [];
  try {
    const { status, body } = await call(`api/challenges?limit=${LISTED_DAYS}`);
    if (status === 200 && body && Array.isArray(body.days)) found = body.days;
  } catch (e) {
    // away: today's alone, and its runs say so
  }
  const today = new Date().toISOString().slice(0, 10);
  const held = found.find((d) => d.day === today);
  const option = (day, text) => Object.assign(document.createElement("option"),
    { value: day, textContent: `${day}\u00A0\u00A0${text}` });
  days.replaceChildren(option(today, "today" + (held ? ", " + players(held.players) : "")),
    ...found.filter((d) => d.day !== today && /^\d{4}-\d\d-\d\d$/.test(d.day))
      .map((d) => option(d.day, players(d.players))));
  days.selectedIndex = 0;
  await showDay();
}
// The chosen day's table; an answer for a day chosen before is dropped.
async function showDay() {
  const asked = ++tableState.dayAsked;
  fillRuns(dayRuns.list, [], tableState.mine);
  dayNote.textContent = "";
  enableButtons();
  const found = await runsAt(`api/challenges/${days.value}/runs?limit=${WorldTableLimits.Best}`);
  if (asked !== tableState.dayAsked) return;
  fillRuns(dayRuns.list, found, tableState.mine);
  dayNote.textContent = found === null ? "The World Table does not answer now."
    : found.length ? "" : "No runs of this day yet.";
  enableButtons();
}
days.onchange = showDay;

// ------------------------------------------------------------ the tabs
const onDaily = () => !daily.panel.hidden;
function showTab(which, focus) {
  for (const t of [classic, daily]) {
    const on = t === which;
    t.tab.setAttribute("aria-selected", String(on));
    t.tab.tabIndex = on ? 0 : -1;
    t.panel.hidden = !on;
  }
  if (focus) which.tab.focus();
  if (which === daily && !tableState.daysListed) listDays();
  enableButtons();
}
classic.tab.onclick = () => showTab(classic, true);
daily.tab.onclick = () => showTab(daily, true);
tabList.addEventListener("keydown", (e) => {
  const to = { ArrowLeft: onDaily() ? classic : daily, ArrowRight: onDaily() ? classic : daily,
               Home: classic, End: daily }[e.key];
  if (!to) return;
  e.preventDefault();
  showTab(to, true);
});

// The list in front and its chosen run's id, or null.
const front = () => (onDaily() ? dayRuns.list : runs);
const chosen = () => (front().selectedIndex >= 0 ? front().options[front().selectedIndex].value : null);
function enableButtons() {
  watchButton.disabled = downloadButton.disabled = chosen() === null;
  raceButton.disabled = !onDaily() || chosen() === null;
}

async function showTable() {
  await sendWaiting();
  const list = await runsAt(`api/runs?limit=${WorldTableLimits.Best}`);
  tableState.mine = await ownKey();
  tableState.daysListed = false;
  fillRuns(runs, list, tableState.mine);
  showTab(classic, false);
  const left = Number(document.documentElement.dataset.worldWaiting || 0);
  note.textContent = list === null ? "The World Table does not answer now."
    : left > 0 ? `${left} of your runs wait to be sent.` : "";
  downloadButton.onclick = () => {
    const id = chosen();
    if (id === null) return;
    const a = document.createElement("a");
    a.href = `api/runs/${id}.kxr`;
    a.download = "";
    document.body.append(a);
    a.click();
    a.remove();
  };
  runs.ondblclick = dayRuns.list.ondblclick = () => watchButton.click();
  const pick = (kind) => () => (chosen() === null ? null : { kind, id: chosen(), day: days.value });
  const choice = await ask(table, runs, [[watchButton, pick("watch")], [raceButton, pick("race")],
                                         [closeButton, () => null]]);
  if (choice === null) return 0;
  let bytes;
  try {
    const { status, response } = await call(`api/runs/${choice.id}.kxr`);
    if (status !== 200) throw new Error(String(status));
    bytes = new Uint8Array(await response.arrayBuffer());
  } catch (e) {
    await say("The World Table does not answer now.");
    return 0;
  }
  if (choice.kind === "watch") {
    KX.replayWaiting = bytes;
    return 1;  // the game watches it once this box has gone
  }
  // The game takes the race at its next look, once this box has gone.
  raceGhost(bytes, dayNumber(choice.day));
  return 0;
}

// The name last typed into HI SCORES, which the game keeps in its settings.
function hiscoreName() {
  try {
    const m = /^last_name=(.*)$/m.exec(localStorage.getItem("kestrix-settings") || "");
    return m ? m[1].replace(/\r$/, "").trim().slice(0, MAX_NAME) : "";
  } catch (e) {
    return "";
  }
}
function lastSent() {
  try { return localStorage.getItem(NAME_KEY) || ""; } catch (e) { return ""; }
}
// The day as the table writes it.
function today() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

async function sendRun(bytes) {
  // Unsigned, a run could go under anyone's name: none goes.
  if (!player.canSign()) {
    document.documentElement.dataset.worldSent = "insecure";
    await say(player.INSECURE);
    return;
  }
  const key = await ownKey();
  // The names the key holds, the last one sent first; a first run is
  // offered the name of HI SCORES.
  const held = (key && (await namesOf(key.player))) || [];
  const last = lastSent();
  const offered = [...held].sort((a, b) => (b === last) - (a === last));
  heldNames.replaceChildren(...offered.map((n) => Object.assign(document.createElement("option"), { value: n })));
  nameInput.value = offered[0] || (key ? last || hiscoreName() : hiscoreName() || last);
  // The replay's header holds the score its game reached (replay.h).
  const at = ReplayHeaderAt.Score;
  const score = bytes.length >= at + 4 ? new DataView(bytes.buffer, bytes.byteOffset).getInt32(at, true) : 0;
  runLine.textContent = `The run of ${score} points, ${today()}.`;
  sendSays.textContent = "";
  let name = null;
  while (true) {
    name = await ask(sender, nameInput, [[sendButton, () => nameInput.value.trim()], [sendCancel, () => null]]);
    if (name === null) return;
    if (name.length >= 1 && name.length <= MAX_NAME) break;
    sendSays.textContent = `A name is 1 to ${MAX_NAME} characters.`;
  }
  try { localStorage.setItem(NAME_KEY, name); } catch (e) { /* no storage: asked again next time */ }
  let run;
  try {
    run = { bytes, name, ...(await player.signRun(key || (await player.makePlayerKey()), name, bytes)) };
  } catch (e) {
    const why = `${e && e.name}: ${e && e.message}`;
    console.error("player key: " + why);
    document.documentElement.dataset.playerKeyError = why;
    document.documentElement.dataset.worldSent = "unsigned";
    await say("The run cannot be signed: this browser cannot keep a player key.");
    return;
  }
  await sendWaiting();
  let says;
  const result = await send(run);
  if (result.kind === "sent") says = `Your run of ${result.score} is ranked ${result.rank} on the World Table.`;
  else if (result.kind === "refused") says = result.message;
  else {
    try {
      await wait(run);
      says = "The World Table does not answer now. Your run waits, and goes when it answers again.";
    } catch (e) {
      says = "The World Table does not answer now, and the run cannot be kept to send later.";
    }
    await sendWaiting();
  }
  document.documentElement.dataset.worldSent = result.kind;
  await say(says);
}

function say(text) {
  resultText.textContent = text;
  return ask(resultBox, resultOk, [[resultOk, () => 0]]);
}

// ------------------------------------------------------------ the key file
const KEY_FILE = "kestrix-player.key";
async function exportKey() {
  if (!player.canSign()) return say(player.INSECURE);
  const key = await ownKey();
  if (!key) return say("There is no player key yet: it is made when you first send a run.");
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([await player.keyText(key)], { type: "text/plain" }));
  a.download = KEY_FILE;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  document.documentElement.dataset.playerKey = "exported";
}

// The file picked, until the game's box for it takes it.
const keyPicker = document.createElement("input");
keyPicker.type = "file";
keyPicker.id = "playerKeyFile";
keyPicker.accept = ".key,text/plain";
keyPicker.hidden = true;
document.body.append(keyPicker);
let picked = null;
keyPicker.addEventListener("change", async () => {
  const file = keyPicker.files[0];
  keyPicker.value = "";
  if (!file) return;
  // A key file is a few lines: anything far larger is not one.
  picked = file.size > WorldTableLimits.MaxKeyFile ? "" : await file.text();
  command("ImportPlayerKey");
});

async function importKey() {
  const text = picked;
  picked = null;
  if (text === null) return;
  if (!player.canSign()) return say(player.INSECURE);
  let key;
  try {
    key = await player.readKeyText(text);
  } catch (e) {
    return say(player.NOT_A_KEY);
  }
  const old = await ownKey();
  if (old && old.player !== key.player) {
    const names = await namesOf(old.player);
    replaceText.textContent = "Replace this browser's player key? " + (
      names === null ? "The World Table does not answer now to say which names it holds."
        : names.length ? `It holds ${names.join(", ")}: without it, this browser sends no more runs under them.`
          : "It holds no names on the World Table.");
    const replace = await ask(replaceBox, keepButton, [[replaceButton, () => true], [keepButton, () => false]]);
    if (!replace) return;
  }
  try {
    await player.replaceKey(key);
  } catch (e) {
    return say("This browser cannot keep the player key.");
  }
  document.documentElement.dataset.playerKey = "imported";
  const names = await namesOf(key.player);
  await say(names && names.length ? `The player key is in: it holds ${names.join(", ")}.` : "The player key is in.");
}

// ---------------------------------------------------------------- start-up
// The items appear only where the page's own site answers as a world table.
export async function install(kx) {
  KX = kx;
  if (!(await answers())) return;
  for (const item of document.querySelectorAll("[data-world-item]")) item.hidden = false;
  KX.worldTable = showTable;
  KX.worldSend = sendRun;
  KX.worldExportKey = exportKey;
  KX.worldImportKey = importKey;
  // The picker opens from the player's own click, as browsers ask; the
  // file then goes to the game's box.
  pageCommands.ImportPlayerKey = () => keyPicker.click();
  document.documentElement.dataset.world = "on";
  addEventListener("online", sendWaiting);
  sendWaiting();
}
