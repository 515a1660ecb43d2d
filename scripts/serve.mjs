#!/usr/bin/env node
// Serves a folder of static files on 127.0.0.1: the browser's game for a
// player (./run.sh --web) and for the tests. Files go compressed where the
// browser takes it (brotli, else gzip), and each with a tag of its bytes, so
// that the browser can ask whether what it holds is still the file (a few
// bytes when it is), as any real host would send them.
//   node scripts/serve.mjs FOLDER [PORT]   (PORT 0 or none: a free one)
// Prints "Kestrix is at http://127.0.0.1:PORT/" once it listens.
import { createServer } from "node:http";
import { readdirSync, readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve, sep } from "node:path";
import { createHash } from "node:crypto";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

const root = resolve(process.argv[2] || ".");
const port = Number(process.argv[3] || 0);
const types = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript",
  ".wasm": "application/wasm", ".png": "image/png", ".webmanifest": "application/manifest+json",
  ".json": "application/json", ".txt": "text/plain", ".css": "text/css",
};

// Each file's compressed bytes by its tag and encoding, made once, as a host
// that keeps them compressed sends them. Brotli at its best (a fifth smaller
// than gzip for the WebAssembly) takes half a second for it, so the
// folder's files are packed before the first request.
const packed = new Map();
const tagOf = (body) => createHash("sha256").update(body).digest("base64url").slice(0, 22);
function pack(body, tag, encoding) {
  const key = `${tag}-${encoding}`;
  if (!packed.has(key)) {
    packed.set(key, encoding === "br"
      ? brotliCompressSync(body, { params: { [constants.BROTLI_PARAM_QUALITY]: 11,
                                             [constants.BROTLI_PARAM_SIZE_HINT]: body.length } })
      : gzipSync(body, { level: 9 }));
  }
  return packed.get(key);
}
for (const entry of readdirSync(root, { withFileTypes: true })) {
  if (!entry.isFile() || extname(entry.name) === ".png") continue;
  const body = readFileSync(join(root, entry.name));
  pack(body, tagOf(body), "br");
}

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
  const accepted = req.headers["accept-encoding"] || "";
  const encoding = extname(file) === ".png" ? ""
                   : /\bbr\b/.test(accepted) ? "br" : /\bgzip\b/.test(accepted) ? "gzip" : "";
  const tag = tagOf(body);
  headers.ETag = `"${tag}${encoding ? "-" + encoding : ""}"`;
  if ((req.headers["if-none-match"] || "").split(/\s*,\s*/).includes(headers.ETag)) {
    res.writeHead(304, headers).end();
    return;
  }
  if (encoding) {
    body = pack(body, tag, encoding);
    headers["Content-Encoding"] = encoding;
  }
  headers["Content-Length"] = body.length;
  res.writeHead(200, headers);
  res.end(req.method === "HEAD" ? undefined : body);
});
server.listen(port, "127.0.0.1", () => {
  console.log(`Kestrix is at http://127.0.0.1:${server.address().port}/`);
});
