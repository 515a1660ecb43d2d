#!/usr/bin/env node
// Serves a folder of static files on 127.0.0.1: the browser's game for a
// player (./run.sh --web) and for the tests. Files go gzipped where the
// browser takes it, and each with a tag of its bytes, so that the browser
// can ask whether what it holds is still the file (a few bytes when it is),
// as any real host would send them.
//   node scripts/serve.mjs FOLDER [PORT]   (PORT 0 or none: a free one)
// Prints "Kestrix is at http://127.0.0.1:PORT/" once it listens.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve, sep } from "node:path";
import { createHash } from "node:crypto";
import { gzipSync } from "node:zlib";

const root = resolve(process.argv[2] || ".");
const port = Number(process.argv[3] || 0);
const types = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript",
  ".wasm": "application/wasm", ".png": "image/png", ".webmanifest": "application/manifest+json",
  ".json": "application/json", ".txt": "text/plain", ".css": "text/css",
};

// Each file's gzipped bytes by its tag, made once, as a host that keeps them
// compressed sends them.
const zipped = new Map();

const server = createServer(async (req, res) => {
  let path = decodeURIComponent(new URL(req.url, "http://x").pathname);
  if (path.endsWith("/")) path += "index.html";
  // Only what is inside the folder: no ".." climbs out of it.
  const file = normalize(join(root, path));
  if (file !== root && !file.startsWith(root + sep)) {
    res.writeHead(403).end();
    return;
  }
  let body;
  try {
    body = await readFile(file);
  } catch {
    res.writeHead(404).end("not found");
    return;
  }
  const headers = { "Content-Type": types[extname(file)] || "application/octet-stream",
                    "Cache-Control": "no-cache", "Vary": "Accept-Encoding" };
  const gzip = /\bgzip\b/.test(req.headers["accept-encoding"] || "") && extname(file) !== ".png";
  headers.ETag = `"${createHash("sha256").update(body).digest("base64url").slice(0, 22)}${gzip ? "-gz" : ""}"`;
  if ((req.headers["if-none-match"] || "").split(/\s*,\s*/).includes(headers.ETag)) {
    res.writeHead(304, headers).end();
    return;
  }
  if (gzip) {
    if (!zipped.has(headers.ETag)) zipped.set(headers.ETag, gzipSync(body, { level: 9 }));
    body = zipped.get(headers.ETag);
    headers["Content-Encoding"] = "gzip";
  }
  headers["Content-Length"] = body.length;
  res.writeHead(200, headers);
  res.end(req.method === "HEAD" ? undefined : body);
});
server.listen(port, "127.0.0.1", () => {
  console.log(`Kestrix is at http://127.0.0.1:${server.address().port}/`);
});
