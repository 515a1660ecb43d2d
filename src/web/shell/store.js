// hiscore.txt in the browser: its bytes in IndexedDB (one object store,
// "files", the bytes under the file's name), read and written for the game's
// TIndexedDbStore, which waits on these promises. Answers are the game's
// store error kinds (TStoreError), with the system-like error number of an
// input/output error above them, times 16.
import { TStoreError } from "./numbers.js";

export const STORE_CHANGED = -1;  // not an error: the file changed since it was read

function sameBytes(a, b) {
  if (a === null || b === null) return a === b;
  if (a.byteLength !== b.byteLength) return false;
  const x = new Uint8Array(a), y = new Uint8Array(b);
  return x.every((v, i) => v === y[i]);
}

// Opens the database `name` at its first use and keeps it; a failed open is
// tried again at the next. `upgrade(db)` makes its object store.
export function opener(name, upgrade) {
  let database = null;
  return () => {
    if (!database) {
      database = new Promise((resolve, reject) => {
        const request = indexedDB.open(name, 1);
        request.onupgradeneeded = () => upgrade(request.result);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
        request.onblocked = () => reject(new DOMException("blocked", "InvalidStateError"));
      });
      database.catch(() => { database = null; });
    }
    return database;
  };
}
const open = opener("kestrix", (db) => db.createObjectStore("files"));
// Opened while the game itself loads (index.html runs this module as soon as
// it arrives): reading the table is the first thing the game waits for, and
// a new visitor's browser makes the database first.
open().catch(() => {});
function storeError(e) {
  const name = e && e.name;
  if (name === "QuotaExceededError") return TStoreError.Io | (28 << 4);  // no space left
  if (name === "SecurityError" || name === "InvalidStateError" || name === "UnknownError" ||
      typeof indexedDB === "undefined") return TStoreError.AccessDenied;
  return TStoreError.Io | (5 << 4);  // an input/output error
}

// What the game calls of the store (webstore.cpp), put on its KX.
export function addStoreCalls(kx) {
  Object.defineProperty(kx, "storeBytes", { get: () => storeBytes, enumerable: true });
  return Object.assign(kx, { storeRead, storeWrite, storeSwap, storeForget, storeLock, storeUnlock });
}

// The bytes of the last read, until the game takes them.
export let storeBytes = null;
// What an update's read found, whole, under the number the update gave it
// (the bytes, null where there was no file, undefined where the read
// failed), until its swap: any other read may come between the two.
const snapshots = new Map();
// Reads the file; a `snapshot` number other than 0 keeps what was found
// under it for storeSwap.
export async function storeRead(snapshot = 0) {
  storeBytes = null;
  let seen = undefined;
  const keep = () => { if (snapshot) snapshots.set(snapshot, seen); };
  try {
    const db = await open();
    const value = await new Promise((resolve, reject) => {
      const get = db.transaction("files").objectStore("files").get("hiscore.txt");
      get.onsuccess = () => resolve(get.result);
      get.onerror = () => reject(get.error);
    });
    seen = value === undefined ? null : value;
    keep();
    if (value === undefined) return TStoreError.NotFound;
    storeBytes = new Uint8Array(value);
    return TStoreError.None;
  } catch (e) {
    keep();
    return storeError(e);
  }
}
// Puts the bytes; given what the file was expected to hold (a snapshot),
// only if it still holds that, in the same transaction: else nothing is
// written and the answer is STORE_CHANGED, for the update to start again
// from what another tab wrote.
export async function storeWrite(bytes, expected) {
  try {
    const db = await open();
    return await new Promise((resolve, reject) => {
      // Strict: on disk before the save is reported done.
      const tx = db.transaction("files", "readwrite", { durability: "strict" });
      const files = tx.objectStore("files");
      let changed = false;
      if (expected === undefined) {
        files.put(bytes.buffer, "hiscore.txt");
      } else {
        const get = files.get("hiscore.txt");
        get.onsuccess = () => {
          changed = !sameBytes(get.result === undefined ? null : get.result, expected);
          if (!changed) files.put(bytes.buffer, "hiscore.txt");
        };
      }
      tx.oncomplete = () => resolve(changed ? STORE_CHANGED : TStoreError.None);
      tx.onerror = tx.onabort = () => reject(tx.error);
    });
  } catch (e) {
    return storeError(e);
  }
}
// An update's write: against what its own read found.
export function storeSwap(bytes, snapshot) {
  const expected = snapshots.get(snapshot);
  snapshots.delete(snapshot);
  return storeWrite(bytes, expected);
}
// An update that ends without its swap (its merge failed).
export function storeForget(snapshot) { snapshots.delete(snapshot); }

// The table's lock across tabs: read, merge and write under it, as the
// desktop's games hold their folder's lock. Where the page has no Web Locks
// (plain http away from this machine is no secure context) the writes
// against what was read keep the tabs' entries instead.
let release = null;
export function storeLock(ms) {
  if (!navigator.locks) return Promise.resolve(TStoreError.None);
  return new Promise((resolve) => {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), ms);
    navigator.locks.request("kestrix-hiscore.txt", { signal: abort.signal }, () => {
      clearTimeout(timer);
      resolve(TStoreError.None);
      return new Promise((r) => { release = r; });
    }).catch((e) => {
      clearTimeout(timer);
      resolve(e && e.name === "AbortError" ? TStoreError.Busy : TStoreError.None);
    });
  });
}
export function storeUnlock() { if (release) { release(); release = null; } }
