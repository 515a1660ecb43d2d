// The browser's shelf of kept replays (webshelf.cpp): a database of its own
// beside the table's ("kestrix-replays"), so that the table's bytes and the
// database that holds them stay as they are. A record is { name, score,
// bytes }; its key grows with each one kept, so the newest has the highest.
// Which replays stay is the game's rule, not this module's.
import { cp1252Byte } from "./cp1252.js";
import { opener } from "./store.js";

const STORE = "replays";
const open = opener("kestrix-replays", (db) => db.createObjectStore(STORE, { autoIncrement: true }));

function done(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}
function finished(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = resolve;
    tx.onerror = tx.onabort = () => reject(tx.error);
  });
}
// A name back to the table's bytes: it came from them.
function nameBytes(name) {
  return Uint8Array.from([...name], (ch) => Math.max(cp1252Byte(ch), 0x3F));
}

let items = [];
let bytes = null;

export async function shelfPut(replay, name, score) {
  try {
    const tx = (await open()).transaction(STORE, "readwrite", { durability: "strict" });
    tx.objectStore(STORE).add({ name, score, bytes: replay.buffer });
    await finished(tx);
    return "";
  } catch (e) {
    return "Cannot keep the replay: " + (e && e.name);
  }
}

// The count of replays kept, each in shelfItems; -1 where they cannot be read.
export async function shelfList() {
  try {
    const store = (await open()).transaction(STORE).objectStore(STORE);
    const [keys, values] = await Promise.all([done(store.getAllKeys()), done(store.getAll())]);
    items = keys.map((key, i) => ({ key, name: nameBytes(String(values[i].name)), score: values[i].score | 0 }));
    return items.length;
  } catch (e) {
    items = [];
    return -1;
  }
}

// The replay's length, its bytes then in shelfBytes; -1 where there is none.
export async function shelfGet(key) {
  try {
    const value = await done((await open()).transaction(STORE).objectStore(STORE).get(key));
    bytes = value ? new Uint8Array(value.bytes) : null;
    return bytes ? bytes.length : -1;
  } catch (e) {
    return -1;
  }
}

export async function shelfRemove(key) {
  try {
    const tx = (await open()).transaction(STORE, "readwrite");
    tx.objectStore(STORE).delete(key);
    await finished(tx);
  } catch (e) {
    console.error("kept replays: " + (e && e.name));
  }
}

// Every replay gone: for the contract's cases.
export async function shelfClear() {
  const tx = (await open()).transaction(STORE, "readwrite");
  tx.objectStore(STORE).clear();
  await finished(tx);
}

// What the game calls of the shelf, put on its KX.
export function addShelfCalls(kx) {
  Object.defineProperty(kx, "shelfItems", { get: () => items, enumerable: true });
  Object.defineProperty(kx, "shelfBytes", { get: () => bytes, enumerable: true });
  return Object.assign(kx, { shelfPut, shelfList, shelfGet, shelfRemove });
}
