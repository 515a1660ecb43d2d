// Keeps every file of the game, so that after one visit it plays with the
// network gone. The cache is named after the build's stamp: a new build
// brings a new cache, and the old one goes once it has taken over.
const CACHE = "kestrix-@STAMP@";
// Each file the worker keeps, with the first half of the SHA-256 of this
// build's bytes of it.
const FILES = [@FILES@];

const hex = (digest) => [...new Uint8Array(digest, 0, 16)].map((b) => b.toString(16).padStart(2, "0")).join("");

// What the page has just fetched is taken from the browser's HTTP cache
// without asking the host again, but only if it is this build's file byte
// for byte: behind a host that lets the browser keep files, the HTTP cache
// may hold the last build's kestrix.js, or half of a pair. Anything else
// comes from the host.
async function keep(cache, [file, hash]) {
  const held = await fetch(file, { cache: "force-cache" }).catch(() => null);
  if (held && held.ok) {
    const copy = held.clone();
    if (hex(await crypto.subtle.digest("SHA-256", await held.arrayBuffer())) === hash)
      return cache.put(file, copy);
  }
  const fresh = await fetch(file, { cache: "reload" });
  if (!fresh.ok) throw new TypeError(`${file}: ${fresh.status}`);
  return cache.put(file, fresh);
}

// The page is checked with the host (a few bytes when it is the one the
// page came from) and kept under both its names. A failed install leaves no
// half-filled cache behind.
self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(CACHE).then(async (cache) => {
    const page = await fetch("./", { cache: "no-cache" });
    if (!page.ok) throw new TypeError(`./: ${page.status}`);
    await cache.put("./", page.clone());
    await cache.put("index.html", page);
    await Promise.all(FILES.map((f) => keep(cache, f)));
  }).catch(async (error) => {
    await caches.delete(CACHE);
    throw error;
  }).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith("kestrix-") && k !== CACHE)
                                    .map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

// The network first, checked with the host, so that a build put in the
// place of another runs at the next visit, all of its files together; the
// cache once the network is gone.
self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  const cached = () => caches.open(CACHE).then((c) => c.match(request, { ignoreSearch: true }));
  event.respondWith(fetch(request, { cache: "no-cache" })
    .then((response) => response.ok ? response : cached().then((hit) => hit || response))
    .catch(() => cached().then((hit) => hit || Response.error())));
});
