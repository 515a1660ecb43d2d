// The browser's game in Debian's chromium, end to end: the page served on
// 127.0.0.1, played through its keys, menu, dialogs, touch controls and a
// stubbed pad, its table kept across reloads and tabs, played offline, and
// its frames hashed against the x86-64 build's.
//   node browser_test.mjs SITE REPLAY_DIR NATIVE_REPLAY_LINES [SCREENSHOT_DIR]
// Every wait is for something the page shows or says, with a generous
// deadline: a busy machine makes it slower, never wrong.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { runInEngines } from "./engines.mjs";
import { keyboardVisit } from "./keyboard_visit.mjs";
import { answer, frames, lowTable, menu, messageText, open, openGame, running, speed, stored, visible } from "./page.mjs";
import { check, sleep, waitFor } from "./wait.mjs";

const [site, replayDir, nativeReplay, shots] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(join(tmpdir(), "kestrix-web-"));

// ------------------------------------------------------------------ helpers
function serve(folder) {
  return new Promise((resolve, reject) => {
    const server = spawn(process.execPath, [join(here, "../../scripts/serve.mjs"), folder, "0"]);
    server.stdout.on("data", (d) => {
      const m = /http:\/\/127\.0\.0\.1:\d+\//.exec(String(d));
      if (m) resolve({ url: m[0], stop: () => server.kill() });
    });
    server.on("exit", (code) => reject(new Error(`server ended (${code})`)));
  });
}

// At rest for half a second: a collision can swing a driven car's speed
// through 0 for a frame, but not hold it there.
async function stopped(page) {
  for (let i = 0; i < 5; ++i) {
    if ((await speed(page)) !== 0) return false;
    await sleep(100);
  }
  return true;
}
// The picture between the HUD's lines: the world only.
const worldHash = (page) => page.evaluate(() => {
  const d = KX.ctx.getImageData(0, 40, 640, 350).data;
  let h = 2166136261;
  for (let i = 0; i < d.length; i += 4) h = Math.imul(h ^ (d[i] | d[i + 1] << 8 | d[i + 2] << 16), 16777619);
  return h >>> 0;
});
async function store(page, text) {
  await page.evaluate(async (t) => KX.storeWrite(new TextEncoder().encode(t)), text);
}
async function upload(page, name, text) {
  const file = join(work, name);
  writeFileSync(file, text, "latin1");
  await page.click('.menu[data-access="f"] > button');
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('[data-command="Upload"]')]);
  await chooser.accept([file]);
}
// Holds the game still in its game-over sequence, then the entry dialog.
async function enterName(page, name) {
  await waitFor("the name box", () => visible(page, "#hsEdit"), 90000);
  await page.type("#hsEdit", name);
  await page.keyboard.press("Enter");
  await waitFor("OK to be used", () => page.$eval("#hsOk", (b) => b.disabled));
}

// -------------------------------------------------------------------- tests
const tests = [];
const test = (name, body, options = {}) => tests.push({ name, body, options });

test("a whole game: keys, pause, a bad and a good file, GAME OVER, the name kept after a reload", async (browser, url) => {
  const page = await open(browser, url + "?trace");
  check((await messageText(page)) === "File not found.", "no start-up message for a missing table");
  await answer(page);
  await running(page, "the first game to run");

  const atRest = await worldHash(page);
  await page.keyboard.down("ArrowUp");
  await waitFor("Up to drive the car", async () => (await speed(page)) > 0, 10000);
  await waitFor("the picture to change", async () => (await worldHash(page)) !== atRest, 10000);
  await page.keyboard.up("ArrowUp");
  if (shots) await page.screenshot({ path: join(shots, "desktop-playing.png") });

  await page.keyboard.press("p");
  await sleep(200);
  const paused = await frames(page);
  await sleep(500);
  check((await frames(page)) === paused, "P did not pause");
  await page.keyboard.press("Enter");
  await running(page, "Enter to resume");

  // A bad file: its message, and nothing stored.
  await upload(page, "bad.txt", "Ada\r\nlots\r\n");
  const bad = await messageText(page);
  check(/lots/.test(bad), `a bad file said: ${bad}`);
  await answer(page);
  check((await stored(page)) === null, "a bad file changed the table");
  // A good one becomes the table.
  await upload(page, "good.txt", lowTable(-5));
  await waitFor("the file to be stored", async () => (await stored(page)) === lowTable(-5));

  await waitFor("GAME OVER", () => page.lines.includes("window-text=GAME OVER"), 60000);
  await enterName(page, "Ada Lovelace");
  await page.click("#hsClose");
  await waitFor("the dialog to close", async () => !(await visible(page, "#hiscores")));
  check(/Ada Lovelace\r\n/.test(await stored(page)), "the name was not stored");
  if (shots) await page.screenshot({ path: join(shots, "desktop-after-game.png") });

  // File, "Save hiscore.txt": the stored bytes, byte for byte.
  const downloads = join(work, "downloads");
  const session = await browser.target().createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  await menu(page, "f", '[data-command="DownloadHiScores"]');
  const saved = join(downloads, "hiscore.txt");
  await waitFor("the download", () => existsSync(saved));
  await waitFor("the whole download", async () => readFileSync(saved, "latin1") === (await stored(page)));

  // After a reload, Hi Scores from the keyboard's menu shows it.
  await page.reload({ waitUntil: "load" });
  await running(page, "the game after a reload");
  await page.keyboard.down("Alt");
  await page.keyboard.press("o");
  await page.keyboard.up("Alt");
  await page.keyboard.press("ArrowUp");  // round to the last item
  await page.keyboard.press("Enter");
  await waitFor("Hi Scores", () => visible(page, "#hiscores"));
  check(!(await visible(page, "#hsEdit")) && (await page.$eval("#hsOk", (b) => b.disabled)),
        "Hi Scores is not in its viewing mode");
  const rows = await page.$$eval("#hiscores .cell", (cells) => cells.map((c) => c.textContent));
  check(rows.includes("Ada Lovelace"), "the name is gone after a reload: " + rows.join("|"));
  if (shots) await page.screenshot({ path: join(shots, "desktop-hiscores.png") });
  await page.click("#hsClose");
  await waitFor("the dialog to close", async () => !(await visible(page, "#hiscores")));

  // About from the keyboard: Escape leaves it open, Enter (its default
  // button) closes it. The speed switch shows its check mark.
  await page.keyboard.down("Alt");
  await page.keyboard.press("h");
  await page.keyboard.up("Alt");
  await page.keyboard.press("Enter");
  await waitFor("About", () => visible(page, "#about"));
  await page.keyboard.press("Escape");
  await sleep(200);
  check(await visible(page, "#about"), "Escape closed the About box");
  await page.keyboard.press("Enter");
  await waitFor("About to close", async () => !(await visible(page, "#about")));
  await menu(page, "o", "#speedItem");
  await waitFor("the check mark", () => page.$eval("#speedItem", (e) => e.classList.contains("checked")));
  await menu(page, "o", "#speedItem");
  await waitFor("the check mark to go", () => page.$eval("#speedItem", (e) => !e.classList.contains("checked")));

  // The game's keys never scroll or reach the browser.
  await page.evaluate(() => {
    window.notPrevented = [];
    addEventListener("keydown", (e) => { if (!e.defaultPrevented) notPrevented.push(e.key); });
  });
  for (const key of ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Space", "F1", "F2", "F3", "F4"])
    await page.keyboard.press(key);
  const leaked = await page.evaluate(() => window.notPrevented);
  check(leaked.length === 0, "keys reached the browser: " + leaked.join(" "));

  // The browser would offer to install it: manifest, icons, worker.
  const cdp = await page.createCDPSession();
  const { installabilityErrors } = await cdp.send("Page.getInstallabilityErrors");
  check(installabilityErrors.length === 0, "not installable: " + JSON.stringify(installabilityErrors));

  // Offline: the page and the game from the service worker's cache.
  await page.evaluate(() => navigator.serviceWorker.ready);
  await waitFor("the service worker to take the page", () => page.evaluate(() => !!navigator.serviceWorker.controller), 30000);
  await page.setOfflineMode(true);
  await page.reload({ waitUntil: "load" });
  await running(page, "the game to play offline");
  await page.setOfflineMode(false);
  check(!page.lines.some((l) => l.startsWith("pageerror")), page.lines.join("\n"));
});

test("a whole visit from the keyboard alone: message, play, name, Hi Scores, About, Quit", async (browser, url) => {
  const page = await open(browser, url);
  await keyboardVisit(page);
  check(!page.lines.some((l) => l.startsWith("pageerror")), page.lines.join("\n"));
});

test("a refused file leaves the table Quit's check reads; Enter in a composition enters nothing", async (browser, url) => {
  const page = await open(browser, url + "?trace");
  await answer(page);
  await store(page, lowTable(-5));
  await page.reload({ waitUntil: "load" });  // the game-over check reads the table at start-up
  await running(page, "the game");
  await upload(page, "bad.txt", "Ada\r\nlots\r\n");
  check(/lots/.test(await messageText(page)), "no message for a bad file");
  await answer(page);
  // Quit: a score of 0 beats the stored -5, whatever the refused file held.
  await menu(page, "f", '[data-command="Quit"]');
  await waitFor("the name box or the end", async () =>
    (await visible(page, "#hsEdit")) || (await visible(page, "#ended")), 90000);
  check(await visible(page, "#hsEdit"), "no name box for a score that beats the stored table");

  // An input method's Enter ends its composition, not the name.
  await page.type("#hsEdit", "Ad");
  for (const composing of [{ isComposing: true }, { keyCode: 229 }]) {
    await page.$eval("#hsEdit", (e, init) => {
      const enter = new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true, cancelable: true, ...init });
      if (init.keyCode) Object.defineProperty(enter, "keyCode", { value: init.keyCode });
      e.dispatchEvent(enter);
    }, composing);
  }
  await page.type("#hsEdit", "a");
  await page.keyboard.press("Enter");
  await waitFor("the name in the table", async () =>
    (await page.$$eval("#hiscores .cell", (cells) => cells.map((c) => c.textContent))).includes("Ada"));
  const rows = await page.$$eval("#hiscores .cell", (cells) => cells.map((c) => c.textContent));
  check(!rows.includes("Ad"), "a composition's Enter entered the name: " + rows.join("|"));
});

test("a held F-key chooses its camera preset once", async (browser, url) => {
  const page = await openGame(browser, url + "?trace");
  // Held: the browser repeats the key; then F3, whose command comes after
  // every one of F2's in the game's queue.
  await page.keyboard.down("F2");
  for (let i = 0; i < 40; ++i) await page.keyboard.down("F2");
  await page.keyboard.up("F2");
  await page.keyboard.press("F3");
  await waitFor("F3's command", () => page.lines.includes("command=5"));
  const presets = page.lines.filter((l) => l === "command=4").length;
  check(presets === 1, `F2 held chose its preset ${presets} times`);
});

test("a rebound key and the sound switched off are there again after a reload", async (browser, url) => {
  let page = await openGame(browser, url + "?trace");
  await menu(page, "o", '[data-command="Keys"]');
  await waitFor("the Keys box", () => visible(page, "#keys"));
  const throttle = "#keysTable tr:nth-child(2) td:nth-child(2) button";
  check((await page.$eval(throttle, (b) => b.textContent)) === "Up", "Throttle's key is not Up");
  await page.click(throttle);
  await page.keyboard.press("KeyJ");
  await waitFor("the clash's message", async () =>
    (await page.$eval("#keysMessage", (e) => e.textContent)).startsWith("J is already the key of Camera turn left."));
  await page.keyboard.press("KeyW");
  await waitFor("W on Throttle", async () => (await page.$eval(throttle, (b) => b.textContent)) === "W");
  await page.click("#keysOk");
  await waitFor("the Keys box to close", async () => !(await visible(page, "#keys")));
  await page.keyboard.press("KeyM");
  await waitFor("the sound off", () => page.$eval("#soundItem", (e) => !e.classList.contains("checked")));

  await page.reload({ waitUntil: "load" });
  await answer(page);
  await running(page, "the game after the reload");
  check(await page.$eval("#soundItem", (e) => !e.classList.contains("checked")), "the sound is on again");
  await page.keyboard.down("ArrowUp");
  await sleep(400);
  await page.keyboard.up("ArrowUp");
  check(await stopped(page), "Up still drives the car");
  await page.keyboard.down("KeyW");
  await waitFor("W to drive the car", async () => (await speed(page)) > 0);
  await page.keyboard.up("KeyW");
  check((await page.evaluate(() => KX.soundState())) === "none", "audio was opened with the sound off");
});

// A running audio context keeps the browser's audio service busy: it runs
// only while an effect sounds, and an effect that finds it suspended is heard
// from its first sample once it runs again.
test("the audio suspended after a second of quiet, in the pause and with the sound off; the next nitro heard whole", async (browser, url) => {
  const page = await openGame(browser, url);
  // Every effect the page starts: the audio's state then, and its offset.
  await page.evaluate(() => {
    window.effects = [];
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...args) {
      effects.push({ state: this.context.state, offset: args[1] ?? 0 });
      return start.apply(this, args);
    };
  });
  const state = () => page.evaluate(() => KX.soundState());
  const suspended = (what) => waitFor(what, async () => (await state()) === "suspended");
  const nitro = async (what) => {
    await waitFor("the car slow enough for a nitro", async () => (await speed(page)) <= 20);
    const before = await page.evaluate(() => effects.length);
    await page.keyboard.press("Control");
    const effect = await waitFor(`the nitro's sound ${what}`, () => page.evaluate((n) => effects[n], before));
    check(effect.state === "running" && effect.offset === 0, `the nitro ${what} began ${JSON.stringify(effect)}`);
  };

  await page.keyboard.press("Shift");
  await waitFor("a key to start the audio", async () => (await state()) === "running");
  await suspended("the audio suspended after a second of quiet");
  await nitro("after a second of quiet");
  await page.keyboard.press("p");
  await suspended("the audio suspended in the pause");
  await page.keyboard.press("Enter");
  await running(page, "Enter to resume");
  await nitro("after the pause");
  await page.keyboard.press("KeyM");
  await suspended("the audio suspended with the sound off");
  await page.keyboard.press("KeyM");
  await waitFor("the sound on", () => page.$eval("#soundItem", (e) => e.classList.contains("checked")));
  await nitro("with the sound on again");
});

test("pads without the standard mapping: known ones by their id, the others left alone", async (browser, url) => {
  // Firefox names a pad "vendor-product-name", Chromium "name (Vendor: v
  // Product: p)". The Xbox 360 pad's layout through Linux's joystick devices
  // is known; the same pad with another driver's counts, or a pad not in the
  // list, must not be read with a guessed layout.
  const pads = [
    { id: "45e-28e-Microsoft X-Box 360 pad", buttons: 11, axes: 8, known: true },
    { id: "Microsoft X-Box 360 pad (Vendor: 045e Product: 028e)", buttons: 11, axes: 8, known: true },
    { id: "45e-28e-Microsoft X-Box 360 pad", buttons: 15, axes: 6, known: false },
    { id: "USB Gamepad (Vendor: 0079 Product: 0006)", buttons: 12, axes: 5, known: false },
  ];
  for (const pad of pads) {
    const what = `${pad.id} with ${pad.buttons} buttons, ${pad.axes} axes`;
    const page = await browser.newPage();
    await page.evaluateOnNewDocument((p) => {
      const buttons = Array.from({ length: p.buttons }, () => ({ pressed: false, touched: false, value: 0 }));
      // Triggers rest at -1 on the joystick devices' axes.
      const axes = Array.from({ length: p.axes }, (_, i) => (i === 2 || i === 5 ? -1 : 0));
      window.stubPad = { id: p.id, index: 0, connected: true, mapping: "", timestamp: 0, axes, buttons };
      navigator.getGamepads = () => [window.stubPad, null, null, null];
    }, pad);
    await page.setViewport({ width: 1024, height: 768 });
    await page.goto(url, { waitUntil: "load" });
    await answer(page);
    await running(page, "the game with " + what);
    if (pad.known) {
      // The d-pad's hat up drives, the left trigger's axis reverses.
      await page.evaluate(() => { stubPad.axes[7] = -1; });
      await waitFor(`the hat to drive the car (${what})`, async () => (await speed(page)) > 0, 10000);
      await page.evaluate(() => { stubPad.axes[7] = 0; stubPad.axes[2] = 1; });
      await waitFor(`the trigger to reverse the car (${what})`, async () => (await speed(page)) < 0, 10000);
    } else {
      // What would drive the car on a standard pad: d-pad up, the right
      // trigger, the left stick pushed up.
      await page.evaluate(() => {
        stubPad.buttons[12 % stubPad.buttons.length] = { pressed: true, touched: true, value: 1 };
        stubPad.buttons[7] = { pressed: true, touched: true, value: 1 };
        stubPad.axes[1] = -1;
      });
      await running(page, "the game to read the pad");
      check((await speed(page)) === 0, `the car moved for ${what}`);
      const said = page.lines.filter((l) => l.startsWith("pad ignored") && l.includes(pad.id));
      check(said.length === 1, `${what} was reported ${said.length} times`);
    }
    await page.close();
  }
});

test("two tabs that each save keep both entries", async (browser, url) => {
  const first = await open(browser, url + "?trace");
  await answer(first);
  await store(first, lowTable(-5));
  await first.reload({ waitUntil: "load" });  // the game-over check reads the table at start-up
  await running(first, "the first tab's game");
  const second = await open(browser, url + "?trace");
  await running(second, "the second tab's game");
  for (const [page, name] of [[first, "Tab One"], [second, "Tab Two"]]) {
    await page.bringToFront();
    await menu(page, "f", '[data-command="Quit"]');  // Quit: game over at once
    await enterName(page, name);

  }
  // Both close at once: each save merges under the table's lock. (The DOM's
  // own click: a tab in the background draws nothing for the mouse to aim at.)
  await Promise.all([first, second].map((p) => p.$eval("#hsClose", (b) => b.click())));
  await waitFor("both games to end", async () => (await visible(first, "#ended")) && (await visible(second, "#ended")));
  const table = await stored(first);
  check(/Tab One\r\n/.test(table) && /Tab Two\r\n/.test(table), "an entry was lost:\n" + table);
});

test("without storage the game plays and says why its table is empty", async (browser, url) => {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => {
    Object.defineProperty(window, "indexedDB", { get() { throw new DOMException("blocked", "SecurityError"); } });
  });
  await page.goto(url, { waitUntil: "load" });
  check((await messageText(page)) === "File access denied.", "no message for blocked storage");
  await answer(page);
  await running(page, "the game without storage");
  // Hi Scores says why its table is empty; with nothing entered, Close has
  // nothing to lose and closes (the entry's case is the core's own rule).
  await menu(page, "o", '[data-command="HiScores"]');
  check((await messageText(page)) === "File access denied.", "Hi Scores said nothing of the storage");
  await answer(page);
  await waitFor("Hi Scores", () => visible(page, "#hiscores"));
  await page.click("#hsClose");
  await waitFor("the dialog to close", async () => !(await visible(page, "#hiscores")));
  await running(page, "the game after the dialog");
});

test("held keys are let go when the page loses the focus", async (browser, url) => {
  const page = await openGame(browser, url + "?trace");
  await page.keyboard.down("ArrowUp");
  await sleep(600);
  // The release never comes: the focus went elsewhere first.
  await page.evaluate(() => dispatchEvent(new FocusEvent("blur")));
  // Let go, the car rolls to a stop long before the game's ten seconds are
  // up; held, it would drive on.
  await waitFor("the car to stop", () => stopped(page), 20000);
  check(!page.lines.includes("window-text=GAME OVER"), "the car drove on until the game was over");
  await page.keyboard.up("ArrowUp");
});

test("touch controls drive the car on a phone-sized screen", async (browser, url) => {
  const page = await open(browser, url, { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  await waitFor("a message box", () => visible(page, "#message"));
  const ok = await page.$("#msgButtons button");
  await ok.tap();
  await running(page, "the game");
  check(await visible(page, "#touch"), "no touch controls");
  if (shots) await page.screenshot({ path: join(shots, "phone.png") });
  const box = await (await page.$('#touch button[data-key="Up"]')).boundingBox();
  await page.touchscreen.touchStart(box.x + box.width / 2, box.y + box.height / 2);
  await waitFor("the throttle to drive the car", async () => (await speed(page)) > 0, 10000);
  await page.touchscreen.touchEnd();
  await waitFor("the car to stop once let go", () => stopped(page), 20000);

  // Two fingers on the throttle: it is held until the last one lifts.
  const held = () => page.$eval('#touch button[data-key="Up"]', (b) => b.classList.contains("held"));
  const first = await page.touchscreen.touchStart(box.x + box.width / 3, box.y + box.height / 2);
  const second = await page.touchscreen.touchStart(box.x + (box.width * 2) / 3, box.y + box.height / 2);
  await waitFor("two fingers to drive the car", async () => (await speed(page)) > 0, 10000);
  await first.end();
  check(await held(), "lifting one of two fingers let the throttle go");
  await second.end();
  await waitFor("the throttle to be let go with no finger on it", async () => !(await held()));
  await waitFor("the car to stop once both are lifted", () => stopped(page), 20000);
});

test("a game controller drives the car", async (browser, url) => {
  const page = await browser.newPage();
  // A pad in the standard mapping, nothing held yet.
  await page.evaluateOnNewDocument(() => {
    const buttons = Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 }));
    window.stubPad = { id: "stub", index: 0, connected: true, mapping: "standard", timestamp: 0, axes: [0, 0, 0, 0], buttons };
    navigator.getGamepads = () => [window.stubPad, null, null, null];
  });
  await page.setViewport({ width: 1024, height: 768 });
  await page.goto(url, { waitUntil: "load" });
  await answer(page);
  await running(page, "the game");
  await page.evaluate(() => { stubPad.buttons[12] = { pressed: true, touched: true, value: 1 }; });
  await waitFor("the d-pad to drive the car", async () => (await speed(page)) > 0, 10000);
  // The left trigger, as an analog button, brakes and reverses.
  await page.evaluate(() => {
    stubPad.buttons[12] = { pressed: false, touched: false, value: 0 };
    stubPad.buttons[6] = { pressed: true, touched: true, value: 0.9 };
  });
  await waitFor("the trigger to reverse the car", async () => (await speed(page)) < 0, 10000);
});

test("the high-score store's contract holds for IndexedDB", async (browser) => {
  const contract = await serve(join(dirname(site), "contract"));
  try {
    const page = await browser.newPage();
    await page.goto(contract.url);
    const done = () => page.evaluate(() =>
      globalThis.Module && Module.lines.some((l) => /^\[  (PASSED|FAILED)  \]/.test(l)));
    await waitFor("the contract's cases", done, 120000);
    const lines = await page.evaluate(() => Module.lines);
    check(!lines.some((l) => l.startsWith("[  FAILED  ]")), lines.join("\n"));
    const ran = lines.find((l) => l.startsWith("[  PASSED  ]"));
    console.log(`   ${ran}`);
  } finally {
    contract.stop();
  }
});

test("the same scripted game hashes the same frames as on x86-64", async (browser) => {
  const expected = readFileSync(nativeReplay, "utf8").trim().split("\n");
  const replay = await serve(replayDir);
  try {
    const page = await browser.newPage();
    await page.goto(`${replay.url}?frames=${expected.length}`);
    await waitFor("the replay", () => page.evaluate(() => window.replayDone === true), 300000);
    const lines = await page.evaluate(() => Module.lines);
    check(lines.length === expected.length, `${lines.length} frames replayed of ${expected.length}`);
    const first = lines.findIndex((l, i) => l !== expected[i]);
    check(first < 0, `frame ${first + 1} differs from x86-64`);
    console.log(`   ${lines.length} frames identical`);
  } finally {
    replay.stop();
  }
});

// ------------------------------------------------------------------- runner
// Each test on the site as scripts/serve.mjs serves it, compressed, as a
// player's host would.
await runInEngines(site, tests, ["chromium"], work, serve);
