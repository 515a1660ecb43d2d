// Keeps every file of the game, so that after one visit it plays with the
// network gone. The cache is named after the build's stamp: a new build
// brings a new cache, and the old one goes once it has taken over.
const CACHE = "kestrix-@STAMP@";
const FILES = [@FILES@];

// Each file checked with the host, never taken from the browser's HTTP
// cache unasked: behind a host that lets it keep files, that could hand over
// the last build's kestrix.js, or half of a pair. What the page has just
// fetched the host confirms in a few bytes, and it comes from the HTTP cache;
// the rest comes whole. The page is one file under two names.
self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(CACHE).then(async (cache) => {
    await cache.addAll(FILES.filter((f) => f !== "index.html").map((f) => new Request(f, { cache: "no-cache" })));
    await cache.put("index.html", await cache.match("./"));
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
