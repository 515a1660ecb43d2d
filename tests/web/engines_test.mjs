// The browser's game in each engine: Debian's chromium, firefox-esr and
// WebKitGTK (engines.mjs). It starts with its first visit's message and
// plays; every line of the picture shows in a window too narrow for the
// frame; two tabs saving at once keep both entries with no Web Locks; a new
// build put in the old one's place runs at the next visit, with the old
// cache gone, and plays offline; the menu and every box carry what a screen
// reader needs (axe-core finds nothing), and on a phone every control they
// offer is big enough for a finger.
//   node engines_test.mjs SITE [ENGINE...]   (default: every engine)
// Every wait is for something the page shows or says, with a generous
// deadline: a busy machine makes it slower, never wrong.
import { createHash } from "node:crypto";
import { appendFileSync, cpSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ENGINES, runInEngines, serveSite } from "./engines.mjs";
import { answer, lowTable, menu, messageText, open, openGame, running, speed, still, stored, visible } from "./page.mjs";
import { check, waitFor } from "./wait.mjs";

const [site, ...chosen] = process.argv.slice(2);
const engines = chosen.length ? chosen : ENGINES;
const work = mkdtempSync(join(tmpdir(), "kestrix-engines-"));

// ------------------------------------------------------------------ helpers

const build = (page) => page.evaluate(() => document.documentElement.dataset.build);

// -------------------------------------------------------------------- tests
const tests = [];
const test = (name, body, options = {}) => tests.push({ name, body, options });

test("the first visit's message, then the car drives on Up", async (browser, url) => {
  const page = await open(browser, url);
  check((await messageText(page)) === "File not found.", "no start-up message for a missing table");
  await answer(page);
  await running(page, "the first game to run");
  await page.keyboard.down("ArrowUp");
  await waitFor("Up to drive the car", async () => (await speed(page)) > 0, 10000);
  await page.keyboard.up("ArrowUp");
});

// One-pixel lines at every phase against the screen's pixels, across and
// down, drawn where the game's frame goes while the game is paused.
test("every one-pixel line of the picture shows in a narrow window", async (browser, url) => {
  const page = await openGame(browser, url, { width: 420, height: 500 });
  await page.keyboard.press("p");
  await waitFor("the game to pause", () => still(page));
  const GAP = 7, across = [], down = [];
  for (let x = 2; x < 638; x += GAP) across.push(x);      // upright lines, rows 20 to 219
  for (let y = 262; y < 478; y += GAP) down.push(y);      // level lines, columns 20 to 619
  const scale = await page.evaluate((across, down) => {
    const image = new ImageData(640, 480);
    const d = image.data;
    for (let i = 3; i < d.length; i += 4) d[i] = 255;
    const white = (x, y) => d.fill(255, (y * 640 + x) * 4, (y * 640 + x) * 4 + 3);
    for (const x of across) for (let y = 20; y < 220; ++y) white(x, y);
    for (const y of down) for (let x = 20; x < 620; ++x) white(x, y);
    KX.show(image, 0, 480);
    return KX.screen.getBoundingClientRect().width * devicePixelRatio / 640;
  }, across, down);
  check(scale < 0.8, `the picture is at ${scale}x, not shrunk`);
  const shot = await page.shot("#screen");
  const sx = shot.width / 640, sy = shot.height / 480;
  const at = (x, y) => shot.pixels[(y * shot.width + x) * 4];
  // The brightest screen pixel a line's frame pixel falls in: each screen
  // pixel averages about 1/scale frame pixels, so a line shows at least at
  // half its share of one.
  const least = Math.floor(0.4 * 255 * Math.min(sx, sy));
  const lost = [];
  for (const x of across) {
    const y = Math.floor(120 * sy);
    const peak = Math.max(at(Math.floor(x * sx), y), at(Math.min(shot.width - 1, Math.floor((x + 1) * sx)), y));
    if (peak < least) lost.push(`column ${x}: ${peak}`);
  }
  for (const y of down) {
    const x = Math.floor(320 * sx);
    const peak = Math.max(at(x, Math.floor(y * sy)), at(x, Math.min(shot.height - 1, Math.floor((y + 1) * sy))));
    if (peak < least) lost.push(`row ${y}: ${peak}`);
  }
  check(lost.length === 0, `lines below ${least} of 255 at ${sx.toFixed(3)}x: ${lost.join(", ")}`);
});

// Outside a secure context there are no Web Locks: both tabs read the table
// before either writes (held there by the test), and both entries stay.
test("two tabs saving at once without Web Locks keep both entries", async (browser, url) => {
  const first = await open(browser, url);
  check(await first.evaluate(() => navigator.locks === undefined), "navigator.locks is still there");
  await answer(first);
  await first.evaluate(async (t) => KX.storeWrite(new TextEncoder().encode(t)), lowTable(-5));
  await first.reload();  // the game-over check reads the table at start-up
  await running(first, "the first tab's game");
  const second = await open(browser, url);
  await running(second, "the second tab's game");
  for (const [page, name] of [[first, "Tab One"], [second, "Tab Two"]]) {
    await page.bringToFront();
    await menu(page, "f", '[data-command="Quit"]');  // Quit: game over at once
    await waitFor("the name box", () => visible(page, "#hsEdit"), 90000);
    await page.type("#hsEdit", name);
    await page.keyboard.press("Enter");
    await waitFor("OK to be used", () => page.evaluate(() => document.querySelector("#hsOk").disabled));
  }
  for (const page of [first, second]) {
    await page.evaluate(() => {
      const read = KX.storeRead;
      let held = false;
      KX.storeRead = async function (...args) {
        const kind = await read.apply(KX, args);
        if (!held) {
          held = true;
          await new Promise((go) => { window.goOn = go; });
        }
        return kind;
      };
      document.querySelector("#hsClose").click();
    });
  }
  await waitFor("both tabs to read the table", async () =>
    (await first.evaluate(() => !!window.goOn)) && (await second.evaluate(() => !!window.goOn)));
  await Promise.all([first, second].map((p) => p.evaluate(() => window.goOn())));
  await waitFor("both games to end", async () => (await visible(first, "#ended")) && (await visible(second, "#ended")));
  const table = await stored(first);
  check(/Tab One\r\n/.test(table) && /Tab Two\r\n/.test(table), "an entry was lost:\n" + table);
}, { inject: "delete Navigator.prototype.locks;" });

// ------------------------------------------------------------ every reader
// axe-core from node_modules, put into the page as it stands.
const AXE = readFileSync(new URL("./node_modules/axe-core/axe.min.js", import.meta.url), "utf8");
const axeViolations = (page) => page.evaluate(async (source) => {
  if (!window.axe) (0, eval)(source);
  const { violations } = await axe.run(document);
  return violations.map((v) => `${v.id} (${v.nodes.map((n) => n.target.join(" ")).join(", ")})`);
}, AXE);
// The visible controls a finger might aim at, narrower or shorter than 44
// CSS pixels as shown.
const smallTargets = (page) => page.evaluate(() => {
  const controls = document.querySelectorAll("button, input, select, [role^=menuitem]");
  return [...controls].filter((e) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && !e.closest("[hidden], [inert]") && (r.width < 44 || r.height < 44);
  }).map((e) => `${e.id || e.textContent.trim() || e.getAttribute("aria-label")} ${Math.round(e.getBoundingClientRect().width)}x${Math.round(e.getBoundingClientRect().height)}`);
});

// The page with the menu open and with each box up, one after another; at
// each, `look(what)`.
async function everyBox(page, look) {
  const box = async (id, open, close) => {
    await open();
    await waitFor(`the ${id} box`, () => visible(page, "#" + id));
    await look(`the ${id} box`);
    await close();
    await waitFor(`the ${id} box to go`, async () => !(await visible(page, "#" + id)));
  };
  const escape = () => page.keyboard.press("Escape");
  await waitFor("a message box", () => visible(page, "#message"));
  await look("the first visit's message");
  await answer(page);
  await running(page, "the game");

  await page.click('.menu[data-access="f"] > button');
  await waitFor("the File menu", () => visible(page, '[data-command="NewGame"]'));
  await look("the File menu");
  await escape();
  // From the keyboard, into the Camera submenu: the focus goes with the
  // highlight.
  await page.keyboard.down("Alt");
  await page.keyboard.press("o");
  await page.keyboard.up("Alt");
  await page.keyboard.press("ArrowRight");
  await waitFor("the Camera submenu", () => visible(page, '[data-command="Camera1"]'));
  const focus = await page.evaluate(() => [document.activeElement.dataset.command, document.activeElement.classList.contains("active"),
                                           document.querySelector("#menuCamera").getAttribute("aria-expanded")]);
  check(focus.join() === "Camera1,true,true", `the focus in the submenu: ${focus}`);
  await look("the Options menu and its Camera submenu");
  await escape();

  await box("about", () => menu(page, "h", '[data-command="About"]'), () => page.click("#aboutOk"));
  await page.evaluate((t) => KX.storeWrite(new TextEncoder().encode(t)), lowTable(0));  // a table to show
  await box("hiscores", () => menu(page, "o", '[data-command="HiScores"]'), () => page.click("#hsClose"));
  // The table's box as a new entry has it, with the name to type.
  await box("hiscores", () => page.evaluate(() => KX.hiscoreOpen(1)), () => page.evaluate(() => KX.hiscoreClose()));
  await box("replayChooser", () => menu(page, "f", '[data-command="ChooseReplay"]'), escape);
  await box("replayShare", () => page.evaluate(() => { KX.replays.then((r) => r.share(new Uint8Array(8))); }), escape);
  await box("keys", () => menu(page, "o", '[data-command="Keys"]'),
            () => page.evaluate(() => document.querySelector("#keysCancel").click()));
}

test("the menu and every box say what they are to a screen reader", async (browser, url) => {
  const page = await open(browser, url);
  const found = [];
  await everyBox(page, async (what) => {
    for (const v of await axeViolations(page)) found.push(`${what}: ${v}`);
  });
  check(found.length === 0, "axe-core found:\n  " + found.join("\n  "));
});

test("on a phone, every control of the menu and the boxes takes a finger, and says what it is", async (browser, url) => {
  const page = await browser.newPage();
  await page.setViewport({ width: 393, height: 851, deviceScaleFactor: 2.75, isMobile: true, hasTouch: true });
  await page.goto(url);
  const found = [];
  await everyBox(page, async (what) => {
    for (const v of await smallTargets(page)) found.push(`${what}: ${v} is too small`);
    for (const v of await axeViolations(page)) found.push(`${what}: ${v}`);
  });
  check(found.length === 0, "on a phone:\n  " + found.join("\n  "));
}, { engines: ["chromium"] });

// Builds made from the one built: another stamp, another page.js.
function derive(name) {
  const stamp = readFileSync(join(site, "index.html"), "latin1").match(/data-build="(\w+)"/)[1];
  const other = createHash("sha256").update(name).digest("hex").slice(0, 16);
  const dir = join(work, name);
  cpSync(site, dir, { recursive: true });
  for (const f of ["index.html", "sw.js"])
    writeFileSync(join(dir, f), readFileSync(join(dir, f), "latin1").replaceAll(stamp, other), "latin1");
  appendFileSync(join(dir, "page.js"), `\n// ${name}\n`);
  return { dir, stamp: other };
}
// The service worker's caches, and for each file of one the hash of what it
// holds, against the build's own files.
const cacheNames = (page) => page.evaluate(async () => (await caches.keys()).join(" "));
async function cacheHolds(page, { dir, stamp }) {
  const held = await page.evaluate(async (name) => {
    const cache = await caches.open(name);
    const out = {};
    for (const request of await cache.keys()) {
      const bytes = await (await cache.match(request)).arrayBuffer();
      const hash = await crypto.subtle.digest("SHA-256", bytes);
      out[new URL(request.url).pathname] = [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, "0")).join("");
    }
    return out;
  }, "kestrix-" + stamp);
  // The installer's icon is the browser's to fetch, when it installs the game.
  for (const f of readdirSync(dir).filter((f) => f !== "sw.js" && f !== "icon-512.png")) {
    const want = createHash("sha256").update(readFileSync(join(dir, f))).digest("hex");
    check(held["/" + f] === want, `the cache's ${f} is not this build's`);
  }
  check(held["/"] === held["/index.html"], "the cache's page is not this build's");
}

test("a new build in the old one's place runs at the next visit, and offline", async (browser) => {
  const a = derive("build-a"), b = derive("build-b"), c = derive("build-c");
  // A host that lets the browser keep every file for an hour.
  const host = await serveSite(a.dir, { maxAge: 3600 });
  try {
    const page = await open(browser, host.url);
    await answer(page);
    await running(page, "build A");
    await waitFor("A's worker with A's files", async () =>
      (await page.evaluate(() => !!navigator.serviceWorker.controller)) && (await cacheNames(page)) === "kestrix-" + a.stamp);
    // B in A's place: the next visit runs B, and B's worker takes over.
    host.setRoot(b.dir);
    await page.reload();
    await waitFor("B to run", async () => (await build(page)) === b.stamp);
    await answer(page);
    await running(page, "build B");
    await waitFor("A's cache to go", async () => (await cacheNames(page)) === "kestrix-" + b.stamp);
    await cacheHolds(page, b);
    // C as the browser finds it when it looks for a new worker: its files
    // fetched past the browser's, which holds B's for the hour.
    host.setRoot(c.dir);
    await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).update());
    await waitFor("C's cache alone", async () => (await cacheNames(page)) === "kestrix-" + c.stamp);
    await cacheHolds(page, c);
    // The host gone: C from its cache, its stamp in the About box.
    host.stop();
    await page.reload();
    await waitFor("C to run offline", async () => (await build(page)) === c.stamp);
    await answer(page);
    await running(page, "build C offline");
    await menu(page, "h", '[data-command="About"]');
    await waitFor("About", () => visible(page, "#about"));
    const line = await page.evaluate(() => document.querySelector("#aboutBuild").textContent);
    check(line.includes(c.stamp), `the About box says "${line}"`);
    const version = await page.evaluate(() => document.querySelector("#aboutVersion").textContent);
    check(/^Version \d+\.\d+\.\d+$/.test(version), `the About box's version is "${version}"`);
  } finally {
    host.stop();
  }
});

// ------------------------------------------------------------------- runner
await runInEngines(site, tests, engines, work);
