// The browser's game measured in headless chromium, for bench/perf.sh: one
// line "name=value" for each row.
//   node bench/web_perf.mjs SITE_URL
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium } from "../tests/web/chromium.mjs";

const url = process.argv[2];
const profile = mkdtempSync(join(tmpdir(), "kestrix-perf-"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const browser = await launchChromium(profile);
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1024, height: 768 });
  const net = await page.createCDPSession();
  await net.send("Network.enable");
  let bytes = 0;
  net.on("Network.loadingFinished", (e) => { bytes += e.encodedDataLength; });

  // First visit: everything the page fetches, as sent (gzipped).
  await page.goto(url, { waitUntil: "networkidle0" });
  console.log(`first-visit-bytes=${bytes}`);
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

  // The renderer's processor time, from the browser's own account of it.
  const system = await browser.target().createCDPSession();
  const rendererCpu = async () => {
    const { processInfo } = await system.send("SystemInfo.getProcessInfo");
    return processInfo.filter((p) => p.type === "renderer").reduce((s, p) => s + p.cpuTime, 0);
  };
  const stats = () => page.evaluate(() => [KX.stat("Frames"), KX.stat("WorkMs")]);
  const measure = async (seconds) => {
    const [f0, w0] = await stats();
    const c0 = await rendererCpu();
    const t0 = Date.now();
    await sleep(seconds * 1000);
    const [f1, w1] = await stats();
    const c1 = await rendererCpu();
    const wall = (Date.now() - t0) / 1000;
    return { fps: (f1 - f0) / wall, workMs: (w1 - w0) / Math.max(1, f1 - f0), cpu: (100 * (c1 - c0)) / wall };
  };
  await sleep(1000);
  const playing = await measure(5);
  console.log(`frames-per-second=${playing.fps.toFixed(1)}`);
  console.log(`work-per-frame-ms=${playing.workMs.toFixed(3)}`);
  console.log(`cpu-playing=${playing.cpu.toFixed(1)}`);
  await page.keyboard.press("p");
  await sleep(500);
  const paused = await measure(5);
  console.log(`cpu-paused=${paused.cpu.toFixed(1)}`);
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
