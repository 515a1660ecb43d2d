// The browser's game measured in headless chromium, for bench/perf.sh: one
// line "name=value" for each row.
//   node bench/web_perf.mjs SITE_URL [REPLAY]   (REPLAY: a .kxr to watch)
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium } from "../tests/web/chromium.mjs";

const site = new URL(process.argv[2]);
const profile = mkdtempSync(join(tmpdir(), "kestrix-perf-"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every byte the host sends, headers and all, whoever asked for it: the page
// or its service worker (which the page's own account of its requests leaves
// out).
let wire = 0;
const proxy = createServer((client) => {
  const host = connect(Number(site.port), site.hostname);
  host.on("data", (d) => { wire += d.length; });
  client.pipe(host).pipe(client);
  client.on("error", () => host.destroy());
  host.on("error", () => client.destroy());
});
await new Promise((r) => proxy.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${proxy.address().port}${site.pathname}`;

// When the game first shows something: its first frame or its first box.
const watchFirstPicture = () => {
  new MutationObserver((changes, observer) => {
    if (changes.some((c) => c.target.classList.contains("modal") && !c.target.hidden)) {
      window.firstBoxAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ["hidden"] });
};
const firstPicture = (page) => page.waitForFunction(() => {
  const frame = typeof KX === "object" && KX.firstFrameAt;
  const times = [frame, window.firstBoxAt].filter((t) => t > 0);
  return times.length ? Math.min(...times) : 0;
}, { timeout: 60000 }).then((h) => h.jsonValue());

const browser = await launchChromium(profile);
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1024, height: 768 });
  await page.evaluateOnNewDocument(watchFirstPicture);
  const net = await page.createCDPSession();
  await net.send("Network.enable");
  let bytes = 0;
  net.on("Network.loadingFinished", (e) => { bytes += e.encodedDataLength; });

  // A new visitor (a fresh profile): navigation to the game's first picture
  // (its first-visit message); everything the visit moves (gzipped), the
  // page's own fetches and then all of it, the service worker's install
  // included.
  await page.goto(url, { waitUntil: "networkidle0" });
  console.log(`first-visit-picture-ms=${(await firstPicture(page)).toFixed(0)}`);
  await page.evaluate(() => navigator.serviceWorker.ready);
  await sleep(500);
  console.log(`first-visit-page-bytes=${bytes}`);
  console.log(`first-visit-bytes=${wire}`);
  await page.waitForSelector("#message:not([hidden]) button");
  await page.click("#msgButtons button");  // no table yet: the game says so first
  await page.evaluate(() => KX.storeWrite(new TextEncoder().encode(
    Array.from({ length: 10 }, () => "............\r\n0\r\n").join(""))));

  // Navigation to the first frame, from the network with a table stored.
  await net.send("Network.setCacheDisabled", { cacheDisabled: true });
  await net.send("Network.setBypassServiceWorker", { bypass: true });
  await page.goto(url, { waitUntil: "load" });
  const first = await page.waitForFunction(() => KX.firstFrameAt, { timeout: 60000 });
  console.log(`first-frame-ms=${(await first.jsonValue()).toFixed(0)}`);
  await net.send("Network.setCacheDisabled", { cacheDisabled: false });
  await net.send("Network.setBypassServiceWorker", { bypass: false });

  // The renderer's processor time, from the browser's own account of it; and
  // every process of the browser's, for the share above a blank tab's.
  const system = await browser.target().createCDPSession();
  const cpuTime = async (type) => {
    const { processInfo } = await system.send("SystemInfo.getProcessInfo");
    return processInfo.filter((p) => !type || p.type === type).reduce((s, p) => s + p.cpuTime, 0);
  };
  const stats = (p) => p.evaluate(() => [KX.stat("Frames"), KX.stat("WorkMs")]);
  const measure = async (p, seconds, type = "renderer") => {
    const [f0, w0] = p ? await stats(p) : [0, 0];
    const c0 = await cpuTime(type);
    const t0 = Date.now();
    await sleep(seconds * 1000);
    const [f1, w1] = p ? await stats(p) : [0, 0];
    const c1 = await cpuTime(type);
    const wall = (Date.now() - t0) / 1000;
    return { fps: (f1 - f0) / wall, workMs: (w1 - w0) / Math.max(1, f1 - f0), cpu: (100 * (c1 - c0)) / wall };
  };
  // The whole browser's share and, over the same seconds, its audio
  // service's (a process of its own, from the page's first sound on).
  const browserShare = async (seconds) => {
    const take = async () => {
      const { processInfo } = await system.send("SystemInfo.getProcessInfo");
      const sum = (list) => list.reduce((s, p) => s + p.cpuTime, 0);
      return [sum(processInfo), sum(processInfo.filter((p) => p.type.includes("AudioService")))];
    };
    const [all0, audio0] = await take();
    const t0 = Date.now();
    await sleep(seconds * 1000);
    const [all1, audio1] = await take();
    const wall = (Date.now() - t0) / 1000;
    return { cpu: (100 * (all1 - all0)) / wall, audio: (100 * (audio1 - audio0)) / wall };
  };
  await sleep(1000);
  const playing = await measure(page, 5);
  console.log(`frames-per-second=${playing.fps.toFixed(1)}`);
  console.log(`work-per-frame-ms=${playing.workMs.toFixed(3)}`);
  console.log(`cpu-playing=${playing.cpu.toFixed(1)}`);
  await page.keyboard.press("p");
  await sleep(500);
  const paused = await measure(page, 5);
  console.log(`cpu-paused=${paused.cpu.toFixed(1)}`);
  // A game of its own for the car driving in circles (Up and Left held),
  // well inside its first ten seconds: the frame a watched game shows.
  await page.reload({ waitUntil: "load" });
  await page.waitForFunction(() => KX.stat("Frames") > 90, { timeout: 60000 });
  await page.keyboard.down("ArrowUp");
  await page.keyboard.down("ArrowLeft");
  await sleep(500);
  const driving = await measure(page, 5);
  console.log(`cpu-driving=${driving.cpu.toFixed(1)}`);
  await page.keyboard.up("ArrowLeft");
  await page.keyboard.up("ArrowUp");
  // The same driving in the day's challenge with a ghost beside (the
  // corpus's run of that day, as the World Table's Race hands it over),
  // from the race's second second.
  const ghost = readFileSync(new URL("../tests/replays/race-2025-03-14.kxr", import.meta.url));
  await page.waitForFunction(() => typeof KX.raceGhost === "function", { timeout: 60000 });
  await page.evaluate((bytes) => KX.raceGhost(new Uint8Array(bytes), Date.UTC(2025, 2, 14) / 86400000),
                      [...ghost]);
  await page.waitForFunction(() => KX.stat("Racing") === 1, { timeout: 60000 });
  await page.keyboard.down("ArrowUp");
  await page.keyboard.down("ArrowLeft");
  await sleep(1000);
  const racing = await measure(page, 5);
  console.log(`cpu-racing-ghost=${racing.cpu.toFixed(1)}`);
  await page.keyboard.up("ArrowLeft");
  await page.keyboard.up("ArrowUp");
  if (process.argv[3]) {
    // A replay's link pasted into the page, watched at 1x from its second
    // second, beside the driving row: a recorded game drives too.
    const link = "#replay=" + readFileSync(process.argv[3]).toString("base64url");
    await page.evaluate((hash) => { location.hash = hash; }, link);
    await page.waitForSelector("#replayBadge:not([hidden])", { timeout: 60000 });
    await sleep(1000);
    const watching = await measure(page, 5);
    console.log(`cpu-watching=${watching.cpu.toFixed(1)}`);
  }
  await page.close();

  // The whole browser's share while playing, above its share with a blank
  // tab of the same size: the desktop's window and a phone's (a Pixel 5's
  // screen), touch controls and all.
  const sizes = {
    desktop: { width: 1024, height: 768 },
    phone: { width: 393, height: 851, deviceScaleFactor: 2.75, isMobile: true, hasTouch: true },
  };
  for (const [name, viewport] of Object.entries(sizes)) {
    const tab = await browser.newPage();
    await tab.setViewport(viewport);
    await sleep(1000);
    const blank = await browserShare(5);
    // A game's first second gone by: ten seconds and the last five's ticks
    // are left of it.
    const started = async () => {
      for (let tries = 0; ; ++tries) {
        const state = await tab.evaluate(() => [(() => { try { return KX.stat("Frames"); } catch { return 0; } })(),
                                                document.querySelector("#message").hidden ? "" : document.querySelector("#msgText").textContent]);
        if (state[0] > 90) break;
        if (tries === 300) throw new Error(`the game did not start on the ${name}'s page: ${state}`);
        await sleep(200);
      }
    };
    await tab.goto(url);
    await started();
    await sleep(1000);
    const play = await measure(tab, 5, null);
    console.log(`cpu-above-blank-${name}=${(play.cpu - blank.cpu).toFixed(1)}`);
    // A new game, its sound started by a key that drives nothing (Shift),
    // the car at rest (two of the last five seconds' ticks sound in it);
    // then paused; then paused with the sound switched off by M. The audio
    // service's own share beside each.
    await tab.reload({ waitUntil: "load" });
    await started();
    await tab.keyboard.press("Shift");
    await sleep(1000);
    for (const [row, key] of [["sound", ""], ["paused", "p"], ["paused-muted", "m"]]) {
      if (key) {
        await tab.keyboard.press(key);
        await sleep(1500);
      }
      const f0 = await tab.evaluate(() => KX.stat("Frames"));
      const share = await browserShare(5);
      const f1 = await tab.evaluate(() => KX.stat("Frames"));
      console.log(`cpu-above-blank-${name}-${row}=${(share.cpu - blank.cpu).toFixed(1)}`);
      console.log(`cpu-audio-service-${name}-${row}=${share.audio.toFixed(1)}`);
      console.log(`audio-${name}-${row}=${await tab.evaluate(() => KX.soundState())}, ${f1 - f0} frames`);
    }
    // The sound on again: the profile keeps the switch for the next page.
    await tab.keyboard.press("m");
    await tab.waitForFunction(() => document.querySelector("#soundItem").classList.contains("checked"));
    await tab.close();
  }
} finally {
  await browser.close();
  proxy.close();
  rmSync(profile, { recursive: true, force: true });
}
