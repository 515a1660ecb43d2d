// The world table, where the page is served by kestrix-server: File "World
// Table..." (the best 100: rank, name, score, date; Watch plays a run on the
// page, Download gives its replay) and, after a game, "Send to World
// Table...", which asks the name and says the rank reached or the server's
// reason. A run that cannot be sent now (no network, the server away or
// busy) waits in the browser's storage (its own database, kestrix-outbox)
// and goes when the server answers again. A page served without a world
// table shows neither item. Nothing is ever sent unless the player sends it.
import { ask, makeBox as box, pushButton as button } from "./boxes.js";
import { opener } from "./store.js";

const $ = (id) => document.getElementById(id);
const NAME_KEY = "kestrix-world-name";
const MAX_NAME = 24;
const RETRY_MS = 60000;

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
// "sent" with the run's rank, "refused" with the server's reason, or "waits":
// the run is whole and goes later.
async function send(bytes, name) {
  try {
    const { status, body } = await call("api/runs?name=" + encodeURIComponent(name), {
      method: "POST", headers: { "Content-Type": "application/octet-stream" }, body: bytes });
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
async function wait(bytes, name) {
  const tx = (await openOutbox()).transaction(OUTBOX, "readwrite", { durability: "strict" });
  tx.objectStore(OUTBOX).add({ name, bytes: bytes.buffer });
  await finished(tx);
}
async function drop(key) {
  const tx = (await openOutbox()).transaction(OUTBOX, "readwrite");
  tx.objectStore(OUTBOX).delete(key);
  await finished(tx);
}
let retry = 0;
// Sends what waits, oldest first, while the server takes it.
async function sendWaiting() {
  clearTimeout(retry);
  let left = [];
  try {
    left = await waiting();
    for (const run of left.slice()) {
      const result = await send(new Uint8Array(run.bytes), run.name);
      if (result.kind === "waits") break;
      if (result.kind === "refused") console.error("the world table refused a waiting run: " + result.message);
      await drop(run.key);
      left.shift();
    }
  } catch (e) {
    console.error("world table outbox: " + (e && e.name));
  }
  document.documentElement.dataset.worldWaiting = left.length;
  if (left.length > 0) retry = setTimeout(sendWaiting, RETRY_MS);
  return left.length;
}

// ----------------------------------------------------------------- boxes
const table = box("worldTable", "World Table");
const runsLabel = document.createElement("label");
runsLabel.textContent = "The best runs, each proven by playing its replay again";
runsLabel.htmlFor = "worldRuns";
const runs = document.createElement("select");
runs.id = "worldRuns";
runs.size = 12;
const note = document.createElement("p");
note.id = "worldNote";
table.body.append(runsLabel, runs, note);
const watchButton = button(table.buttons, "Watch");
const downloadButton = button(table.buttons, "Download");
const closeButton = button(table.buttons, "Close");

const sender = box("worldSend", "Send to World Table");
const nameLabel = document.createElement("label");
nameLabel.textContent = `Your name on the World Table (1 to ${MAX_NAME} characters)`;
nameLabel.htmlFor = "worldName";
const nameInput = document.createElement("input");
nameInput.id = "worldName";
nameInput.maxLength = MAX_NAME;
nameInput.autocomplete = "nickname";
nameInput.style.font = "13px sans-serif";
const sendSays = document.createElement("p");
sendSays.id = "worldSays";
sendSays.setAttribute("role", "status");
sender.body.append(nameLabel, nameInput, sendSays);
const sendButton = button(sender.buttons, "Send");
const sendCancel = button(sender.buttons, "Cancel");

const resultBox = box("worldResult", "World Table");
const resultText = document.createElement("p");
resultText.id = "worldResultText";
resultBox.body.append(resultText);
const resultOk = button(resultBox.buttons, "OK");

// The game's side: where a replay to watch waits.
let KX = null;

function pad(text, width) { return String(text).padEnd(width, "\u00A0"); }

async function showTable() {
  await sendWaiting();
  let list = null;
  try {
    const { status, body } = await call("api/runs?limit=100");
    if (status === 200 && body) list = body.runs;
  } catch (e) {
    // away: said below
  }
  runs.replaceChildren();
  for (const run of list || []) {
    const option = document.createElement("option");
    option.textContent = `${pad(run.rank + ".", 5)}${pad(run.name, 26)}${pad(run.score, 6)}${String(run.submitted).slice(0, 10)}`;
    option.value = run.id;
    runs.append(option);
  }
  runs.selectedIndex = runs.options.length ? 0 : -1;
  const left = Number(document.documentElement.dataset.worldWaiting || 0);
  note.textContent = list === null ? "The World Table does not answer now."
    : left > 0 ? `${left} of your runs wait to be sent.` : "";
  watchButton.disabled = downloadButton.disabled = runs.options.length === 0;
  const chosen = () => (runs.selectedIndex >= 0 ? runs.options[runs.selectedIndex].value : null);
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
  runs.ondblclick = () => watchButton.click();
  const id = await ask(table, runs, [[watchButton, chosen], [closeButton, () => null]]);
  if (id === null) return 0;
  try {
    const { status, response } = await call(`api/runs/${id}.kxr`);
    if (status !== 200) throw new Error(String(status));
    KX.replayWaiting = new Uint8Array(await response.arrayBuffer());
    return 1;  // the game watches it once this box has gone
  } catch (e) {
    await say("The World Table does not answer now.");
    return 0;
  }
}

async function sendRun(bytes) {
  nameInput.value = localStorage.getItem(NAME_KEY) || "";
  sendSays.textContent = "";
  let name = null;
  while (true) {
    name = await ask(sender, nameInput, [[sendButton, () => nameInput.value.trim()], [sendCancel, () => null]]);
    if (name === null) return;
    if (name.length >= 1 && name.length <= MAX_NAME) break;
    sendSays.textContent = `A name is 1 to ${MAX_NAME} characters.`;
  }
  try { localStorage.setItem(NAME_KEY, name); } catch (e) { /* no storage: asked again next time */ }
  await sendWaiting();
  let says;
  const result = await send(bytes, name);
  if (result.kind === "sent") says = `Your run of ${result.score} is ranked ${result.rank} on the World Table.`;
  else if (result.kind === "refused") says = result.message;
  else {
    try {
      await wait(bytes, name);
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

// ---------------------------------------------------------------- start-up
// The items appear only where the page's own site answers as a world table.
export async function install(kx) {
  KX = kx;
  if (!(await answers())) return;
  for (const item of document.querySelectorAll("[data-world-item]")) item.hidden = false;
  KX.worldTable = showTable;
  KX.worldSend = sendRun;
  document.documentElement.dataset.world = "on";
  addEventListener("online", sendWaiting);
  sendWaiting();
}
