// The three browser engines the page is played in, from Debian's archive,
// each behind the same few calls: Chromium and Firefox through puppeteer-core
// (Firefox over WebDriver BiDi), WebKit through WebKitWebDriver and
// selenium-webdriver, in an X server of its own (WebKitGTK has no headless
// mode). Nothing is downloaded: every browser and driver is the system's.
// Also a small static server the tests can swap, stop and make cache-happy.
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { existsSync, readdirSync, rmSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve, sep } from "node:path";
import { inflateSync } from "node:zlib";
import puppeteer from "puppeteer-core";
import { Builder, By, Key } from "selenium-webdriver";
import { launchChromium } from "./chromium.mjs";

export const ENGINES = ["chromium", "firefox", "webkit"];

// ----------------------------------------------------------------- serving
const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".wasm": "application/wasm",
  ".png": "image/png", ".webmanifest": "application/manifest+json",
};
// `root` can change between requests (a new build put in the old one's
// place); `maxAge` makes the browser keep what it fetched, as many hosts do;
// each file goes with a tag of its bytes, which the browser may ask about
// instead of fetching the file again;
// `inject` is a script put at the head of every page, for what the engine's
// driver has no init scripts for.
export function serveSite(root, { maxAge = 0, inject = "" } = {}) {
  const state = { root: resolve(root) };
  const server = createServer(async (req, res) => {
    let path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (path.endsWith("/")) path += "index.html";
    const file = normalize(join(state.root, path));
    if (!file.startsWith(state.root + sep)) return res.writeHead(403).end();
    let body;
    try {
      body = await readFile(file);
    } catch {
      return res.writeHead(404).end("not found");
    }
    if (inject && extname(file) === ".html")
      body = Buffer.from(String(body).replace("<head>", `<head><script>${inject}</script>`));
    const headers = { "Content-Type": TYPES[extname(file)] || "application/octet-stream",
                      "Cache-Control": maxAge ? `max-age=${maxAge}` : "no-cache",
                      "ETag": `"${createHash("sha256").update(body).digest("hex").slice(0, 24)}"` };
    if ((req.headers["if-none-match"] || "").split(/\s*,\s*/).includes(headers.ETag))
      return res.writeHead(304, headers).end();
    res.writeHead(200, { ...headers, "Content-Length": body.length });
    res.end(req.method === "HEAD" ? undefined : body);
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done({
    url: `http://127.0.0.1:${server.address().port}/`,
    setRoot(dir) { state.root = resolve(dir); },
    // The host gone: nothing answers any more, kept connections included.
    stop() { server.close(); server.closeAllConnections(); },
  })));
}

// ------------------------------------------------------------- the engines
// `chromiumArgs`: more of Chromium's flags, for a test that needs them.
export async function launch(engine, profile, chromiumArgs = []) {
  if (engine === "chromium") {
    // Tabs in the background keep their timers: the two-tab tests play both.
    return wrapPuppeteer(await launchChromium(profile, [
      "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows", ...chromiumArgs]));
  }
  if (engine === "firefox") {
    return wrapPuppeteer(await puppeteer.launch({
      browser: "firefox",
      executablePath: process.env.KESTRIX_FIREFOX || "/usr/bin/firefox-esr",
      headless: true,
      userDataDir: profile,
      protocolTimeout: 60000,
      extraPrefsFirefox: {
        // Background tabs' timers as a foreground tab's.
        "dom.min_background_timeout_value": 4,
        "dom.timeout.enable_budget_timer_throttling": false,
        // None of the browser's own traffic on a machine without the internet.
        "network.connectivity-service.enabled": false, "network.captive-portal-service.enabled": false,
        "app.update.disabledForTesting": true, "browser.safebrowsing.update.enabled": false,
      },
    }));
  }
  if (engine === "webkit") return launchWebKit();
  throw new Error(`no engine ${engine}`);
}

// Puppeteer's browser with the calls the WebKit side also has, and its
// DevTools target (Chromium's downloads are set through it). Its pages are
// puppeteer's, each keeping what the page says on its console and its
// uncaught errors in `lines`: the game's trace, and what went wrong.
function wrapPuppeteer(browser) {
  return {
    async newPage() {
      const page = await browser.newPage();
      page.lines = [];
      page.on("console", (m) => page.lines.push(m.text()));
      page.on("pageerror", (e) => page.lines.push("pageerror: " + e.message));
      page.shot = async (selector) => decodePng(Buffer.from(await (await page.$(selector)).screenshot()));
      return page;
    },
    target: () => browser.target(),
    close: () => browser.close(),
  };
}

// ------------------------------------------------------------------ WebKit
// The display Xvfb found free, as it says on the descriptor it was given.
function displayOf(xvfb) {
  return new Promise((done, fail) => {
    let text = "";
    xvfb.stdio[3].on("data", (d) => { text += d; const m = /^(\d+)\n/.exec(text); if (m) done(":" + m[1]); });
    xvfb.on("exit", (code) => fail(new Error(`Xvfb ended (${code})`)));
  });
}

// WebKitGTK's own small browser, in the library's folder for this machine's
// architecture.
function miniBrowser() {
  for (const dir of readdirSync("/usr/lib")) {
    const path = join("/usr/lib", dir, "webkit2gtk-4.1/MiniBrowser");
    if (existsSync(path)) return path;
  }
  throw new Error("no MiniBrowser: install webkit2gtk-driver");
}

async function launchWebKit() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                     { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const display = await displayOf(xvfb);
  // Port 0 is not taken: a free one is found by asking the system for one.
  const port = await new Promise((done) => {
    const s = createServer().listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => done(p)); });
  });
  const driverProcess = spawn(process.env.KESTRIX_WEBKIT_DRIVER || "/usr/bin/WebKitWebDriver",
                              [`--port=${port}`], { env: { ...process.env, DISPLAY: display },
                                                    stdio: "ignore" });
  const stopAll = () => { driverProcess.kill(); xvfb.kill(); };
  let driver;
  try {
    // Ready once it answers; it says nothing to show it.
    const ended = new Promise((_, fail) => driverProcess.on("exit", (code) => fail(new Error(`WebKitWebDriver ended (${code})`))));
    ended.catch(() => {});
    for (let ready = false; !ready;) {
      ready = await Promise.race([ended, fetch(`http://127.0.0.1:${port}/status`).then(() => true, () => false)]);
      if (!ready) await new Promise((r) => setTimeout(r, 100));
    }
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({
      browserName: "MiniBrowser",
      "webkitgtk:browserOptions": {
        binary: process.env.KESTRIX_MINIBROWSER || miniBrowser(),
        args: ["--automation"],
      },
    }).build();
    await driver.manage().setTimeouts({ script: 60000, pageLoad: 60000 });
  } catch (e) {
    stopAll();
    throw e;
  }
  // One session, a window a page: each call switches to its page's window,
  // one call at a time.
  let queue = Promise.resolve();
  let current = await driver.getWindowHandle();
  // Windows with no page in them: the first, and those of closed pages.
  const free = [current];
  const inWindow = (handle, body) => {
    const run = queue.then(async () => {
      if (current !== handle) { await driver.switchTo().window(handle); current = handle; }
      return body();
    });
    queue = run.catch(() => {});
    return run;
  };
  return {
    async newPage() {
      let handle = free.pop();
      if (!handle) {
        handle = await inWindow(current, async () => {
          await driver.switchTo().newWindow("window");  // a tab would be hidden, and slowed
          return (current = await driver.getWindowHandle());
        });
      }
      // Closed, a page leaves its window blank for the next one: a game left
      // running in every window a test opened would starve the others.
      const close = () => inWindow(handle, () => driver.get("about:blank")).then(() => { free.push(handle); });
      return webKitPage(driver, (body) => inWindow(handle, body), close);
    },
    async close() {
      try { await driver.quit(); } finally { stopAll(); }
    },
  };
}

const KEYS = { ArrowUp: Key.ARROW_UP, ArrowDown: Key.ARROW_DOWN, ArrowLeft: Key.ARROW_LEFT,
               ArrowRight: Key.ARROW_RIGHT, Enter: Key.ENTER, Escape: Key.ESCAPE, Space: " ", Tab: Key.TAB,
               Alt: Key.ALT, Control: Key.CONTROL, Shift: Key.SHIFT, F1: Key.F1, F2: Key.F2,
               F3: Key.F3, F4: Key.F4, F8: Key.F8, F10: Key.F10 };
const keyOf = (key) => KEYS[key] ?? key;

// The calls of a puppeteer page the tests use, over WebDriver.
function webKitPage(driver, run, close) {
  const page = {
    close,
    goto: (url) => run(() => driver.get(url)),
    reload: () => run(() => driver.navigate().refresh()),
    // A function of the page's, run there; its promise is waited for.
    evaluate: (fn, ...args) => run(async () => {
      const answer = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         Promise.resolve().then(() => (${fn}).apply(null, Array.from(arguments).slice(0, -1)))
           .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`,
        ...args);
      if (answer.error) throw new Error(answer.error);
      return answer.value;
    }),
    click: (selector) => run(async () => (await driver.findElement(By.css(selector))).click()),
    type: (selector, text) => run(async () => (await driver.findElement(By.css(selector))).sendKeys(text)),
    bringToFront: () => run(() => {}),
    keyboard: {
      down: (key) => run(() => driver.actions().keyDown(keyOf(key)).perform()),
      up: (key) => run(() => driver.actions().keyUp(keyOf(key)).perform()),
      press: (key) => run(() => driver.actions().keyDown(keyOf(key)).keyUp(keyOf(key)).perform()),
    },
    // The window's outer size, made to give the page the size asked for.
    setViewport: ({ width, height }) => run(async () => {
      for (let tries = 0; tries < 3; ++tries) {
        const [w, h] = await driver.executeScript("return [innerWidth, innerHeight]");
        if (w === width && h === height) return;
        const rect = await driver.manage().window().getRect();
        await driver.manage().window().setRect({ width: rect.width + width - w, height: rect.height + height - h });
      }
    }),
    // The whole view, cut to the element: WebKitGTK's element shots lose
    // their last rows.
    shot: (selector) => run(async () => {
      const r = await driver.executeScript(
        "const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round);",
        await driver.findElement(By.css(selector)));
      const view = decodePng(Buffer.from(await driver.takeScreenshot(), "base64"));
      const [left, top, width, height] = r;
      const pixels = Buffer.alloc(width * height * 4);
      for (let y = 0; y < height; ++y)
        view.pixels.copy(pixels, y * width * 4, ((top + y) * view.width + left) * 4, ((top + y) * view.width + left + width) * 4);
      return { width, height, pixels };
    }),
  };
  return page;
}

// ------------------------------------------------------------ screenshots
// A PNG's pixels (8 bits a channel, grey, RGB or RGBA, not interlaced), as
// width, height and RGBA bytes: enough for what the browsers write.
export function decodePng(png) {
  let at = 8, width = 0, height = 0, kind = 0;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at), type = png.toString("latin1", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error("an unusual PNG");
      kind = body[9];
    } else if (type === "IDAT") {
      data.push(body);
    }
    at += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[kind];
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(width * height * 4);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? line[i - channels] : 0, b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predicted = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      line[i] = (line[i] + predicted) & 255;
    }
    for (let x = 0; x < width; ++x) {
      const s = x * channels, d = (y * width + x) * 4;
      if (channels <= 2) pixels.fill(line[s], d, d + 3);
      else line.copy(pixels, d, s, s + 3);
      pixels[d + 3] = channels === 4 ? line[s + 3] : channels === 2 ? line[s + 1] : 255;
    }
    previous = line;
  }
  return { width, height, pixels };
}

// Every browser test's launch and close: runs each test in each engine (or
// in the engines its options name), in a browser of its own on a fresh
// profile (with the Chromium flags its options add), with the site on a
// server of its own, made by `serve(site, options)`; the body is given the
// browser and the site's address, and both are closed after it, whatever
// happened. Under KESTRIX_WEB_TEST only the tests whose names hold it. Exits
// with 1 if any test failed.
export async function runInEngines(site, tests, engines, work, serve = serveSite) {
  let failed = 0;
  try {
    const only = process.env.KESTRIX_WEB_TEST;
    for (const engine of engines) {
      for (const [n, t] of tests.entries()) {
        if (only && !t.name.includes(only)) continue;
        if (t.options.engines && !t.options.engines.includes(engine)) continue;
        const start = Date.now();
        const server = await serve(site, t.options);
        let browser;
        try {
          browser = await launch(engine, join(work, `${engine}-${n}`), t.options.chromiumArgs);
          await t.body(browser, server.url);
          console.log(`PASS ${engine}: ${t.name} (${((Date.now() - start) / 1000).toFixed(1)} s)`);
        } catch (e) {
          ++failed;
          console.log(`FAIL ${engine}: ${t.name}: ${e.stack}`);
        } finally {
          if (browser) await browser.close().catch(() => {});
          server.stop();
        }
      }
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}
