// The player's key, which makes the names on a world table the player's own:
// an Ed25519 pair made in this browser the first time the player sends a run,
// kept in IndexedDB (its own database, kestrix-player) as the browser's key
// objects. Each run goes signed by it; the player can take it out as the
// same text file the desktop keeps, and put one in from there. Browsers do
// this only in a secure context (HTTPS, or a page from this computer).
import { opener } from "./store.js";

export const INSECURE = "Runs can be signed and sent only over HTTPS (or from this computer)";
export const NOT_A_KEY = "This is not a Kestrix player key";
const ED25519 = { name: "Ed25519" };
const KEY_BYTES = 32;
const HEADER = "# Kestrix player key. Keep this file private: whoever holds it can send runs under your names.";

export function canSign() { return !!(globalThis.isSecureContext && globalThis.crypto && crypto.subtle); }

// ------------------------------------------------------------- base64url
export function toBase64Url(bytes) {
  return btoa(String.fromCharCode(...new Uint8Array(bytes))).replace(/\+/g, "-").replace(/\//g, "_")
    .replace(/=+$/, "");
}
// The bytes, or null unless `text` is base64url of exactly `size` bytes.
export function fromBase64Url(text, size) {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length !== Math.ceil(size * 4 / 3)) return null;
  const binary = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return bytes.length === size && toBase64Url(bytes) === text ? bytes : null;
}

// --------------------------------------------------------------- storage
const openKeys = opener("kestrix-player", (db) => db.createObjectStore("keys"));
const KEY = "player";
function request(r) {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}
// The pair as kept, with its public key in base64url.
async function withName(pair) {
  const { x } = await crypto.subtle.exportKey("jwk", pair.publicKey);
  return { ...pair, player: x };
}
// Some engines cannot keep key objects in IndexedDB (WebKitGTK wraps each
// with a key from the desktop's keyring, which a session may lack): there
// the pair is kept as its JWK, what an export writes, in the same place.
async function unpack(kept) {
  if (!kept.jwk) return { privateKey: kept.privateKey, publicKey: kept.publicKey };
  const { d, x } = kept.jwk;
  return {
    privateKey: await crypto.subtle.importKey("jwk", { kty: "OKP", crv: "Ed25519", d, x }, ED25519, true, ["sign"]),
    publicKey: await crypto.subtle.importKey("jwk", { kty: "OKP", crv: "Ed25519", x }, ED25519, true, ["verify"]),
  };
}
// The player's key, or null before the first run sent.
export async function playerKey() {
  const kept = await request((await openKeys()).transaction("keys").objectStore("keys").get(KEY));
  return kept ? withName(await unpack(kept)) : null;
}
// Keeps `value` as the player's key; `replace` false keeps one already there
// (another tab's, made at the same moment). The one kept, as kept.
async function keepValue(value, replace) {
  const tx = (await openKeys()).transaction("keys", "readwrite", { durability: "strict" });
  const keys = tx.objectStore("keys");
  let kept = value;
  if (replace) keys.put(value, KEY);
  else {
    const get = keys.get(KEY);
    get.onsuccess = () => {
      if (get.result) kept = get.result;
      else keys.add(value, KEY);
    };
  }
  await new Promise((resolve, reject) => {
    tx.oncomplete = resolve;
    tx.onerror = tx.onabort = () => reject(tx.error);
  });
  return kept;
}
// Keeps `pair` as the player's key; the one kept, with its name.
async function keep(pair, replace) {
  let kept;
  try {
    kept = await keepValue({ privateKey: pair.privateKey, publicKey: pair.publicKey }, replace);
  } catch (e) {
    kept = await keepValue({ jwk: await crypto.subtle.exportKey("jwk", pair.privateKey) }, replace);
  }
  return withName(await unpack(kept));
}
// The player's key, made now if there is none yet.
export async function makePlayerKey() {
  const kept = await playerKey();
  if (kept) return kept;
  const { privateKey, publicKey } = await crypto.subtle.generateKey(ED25519, true, ["sign", "verify"]);
  return keep({ privateKey, publicKey }, false);
}
export function replaceKey(pair) { return keep({ privateKey: pair.privateKey, publicKey: pair.publicKey }, true); }

// --------------------------------------------------------------- signing
async function sha256Hex(bytes) {
  const hash = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(hash, (b) => b.toString(16).padStart(2, "0")).join("");
}
// What a run's signature covers: its name as the table shows it and its
// replay, by hash.
export async function signedMessage(name, bytes) {
  return new TextEncoder().encode(`kestrix run 1\n${name}\n${await sha256Hex(bytes)}`);
}
// The run's headers' values: the key and its signature, both base64url.
export async function signRun(key, name, bytes) {
  const signature = await crypto.subtle.sign(ED25519, key.privateKey, await signedMessage(name, bytes));
  return { player: key.player, signature: toBase64Url(signature) };
}

// ----------------------------------------------------------- the key file
export async function keyText(key) {
  const { d, x } = await crypto.subtle.exportKey("jwk", key.privateKey);
  return `${HEADER}\npublic: ${x}\nsecret: ${d}\n`;
}
// The pair a key file holds; throws NOT_A_KEY for anything else, a seed that
// does not give its public key among them.
export async function readKeyText(text) {
  const fields = {};
  for (const raw of text.split("\n")) {
    const line = raw.replace(/\r$/, "").trim();
    if (line === "" || line.startsWith("#")) continue;
    const m = /^(public|secret):\s*(\S+)$/.exec(line);
    if (!m || m[1] in fields) throw new Error(NOT_A_KEY);
    fields[m[1]] = m[2];
  }
  const x = fromBase64Url(fields.public || "", KEY_BYTES), seed = fromBase64Url(fields.secret || "", KEY_BYTES);
  if (!x || !seed) throw new Error(NOT_A_KEY);
  // The seed alone, as PKCS #8, so that the browser works out its public key
  // itself: it must be the file's.
  const pkcs8 = new Uint8Array([0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70,
                                0x04, 0x22, 0x04, 0x20, ...seed]);
  let privateKey;
  try {
    privateKey = await crypto.subtle.importKey("pkcs8", pkcs8, ED25519, true, ["sign"]);
  } catch (e) {
    throw new Error(NOT_A_KEY);
  }
  const given = (await crypto.subtle.exportKey("jwk", privateKey)).x;
  if (given !== fields.public) throw new Error(NOT_A_KEY);
  const publicKey = await crypto.subtle.importKey("raw", x, ED25519, true, ["verify"]);
  return { privateKey, publicKey, player: given };
}
