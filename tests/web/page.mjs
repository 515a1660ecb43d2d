// What the browser tests read from the game's page, the same in every engine
// (a puppeteer page or engines.mjs's WebKit page): the game's own figures
// through KX, what the page shows, and the table in its storage.
import { sleep, waitFor } from "./wait.mjs";

// A new page at `url`, its window giving the page the size asked for.
export async function open(browser, url, viewport = { width: 1024, height: 768 }) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  await page.goto(url);
  return page;
}

// A new page at `url` past its first visit's message, its game running.
export async function openGame(browser, url, viewport) {
  const page = await open(browser, url, viewport);
  await answer(page);
  await running(page, "the game");
  return page;
}

// Frames the game has run; 0 until its WebAssembly has started.
export const frames = (page) => page.evaluate(() => {
  try { return KX.stat("Frames"); } catch { return 0; }
});
export const speed = (page) => page.evaluate(() => KX.stat("CarSpeed"));
// No frame run for a third of a second: a paused game, or a paused replay.
export async function still(page) {
  const f = await frames(page);
  await sleep(300);
  return (await frames(page)) === f;
}

// Shown: there, and neither it nor a box around it hidden.
export const visible = (page, sel) => page.evaluate((s) => {
  const e = document.querySelector(s);
  return !!e && !e.closest("[hidden]") && !e.hidden;
}, sel);

// The game goes on: twenty frames more than when it was first asked.
export async function running(page, what) {
  const f = await frames(page);
  await waitFor(what, async () => (await frames(page)) > f + 20);
}

export async function messageText(page, ms = 60000) {
  await waitFor("a message box", () => visible(page, "#message"), ms);
  return page.evaluate(() => document.querySelector("#msgText").textContent);
}
// OK to the message shown, and it goes.
export async function answer(page) {
  await waitFor("a message box", () => visible(page, "#message"));
  await page.click("#msgButtons button");
  await waitFor("the message box to close", async () => !(await visible(page, "#message")));
}

// An item of a menu, by clicks.
export async function menu(page, top, item) {
  await page.click(`.menu[data-access="${top}"] > button`);
  await page.click(item);
}

// The table as the page's storage holds it, or null.
export const stored = (page) => page.evaluate(async () => {
  const kind = await KX.storeRead();
  return kind === 0 ? new TextDecoder("windows-1252").decode(KX.storeBytes) : null;
});
// Ten ranks, every score `score`: any game's final score above it beats it.
export const lowTable = (score) => Array.from({ length: 10 }, (_, i) => `low${i + 1}\r\n${score}\r\n`).join("");

// The ghost's colour (90, 170, 200) at any shade, as the screen shows it:
// green and blue well above red. The world's blues have no green, its
// greens no blue, its car is white and its blocks and targets red and yellow.
export function ghostPixels(shot) {
  let n = 0;
  for (let i = 0; i < shot.pixels.length; i += 4) {
    const [r, g, b] = [shot.pixels[i], shot.pixels[i + 1], shot.pixels[i + 2]];
    if (g > r + 40 && b > r + 60 && g > 60 && b > 80) ++n;
  }
  return n;
}
