// Replays in the browser. In each engine (engines.mjs): every replay of the
// corpus, opened through a link that carries it, plays to its recorded score
// with every second matched, marked as a replay, leaving the table alone;
// damaged ones show the reader's or the player's message at the right second
// and nothing else. In Chromium: a game played on the page, which enters the
// table, is kept and offered by rank and name, watched from there, shared as
// a link that plays it, saved as a download that the desktop's checker plays
// to the same score and the chooser takes back in as a file, and let go with
// the table's entries.
//   node replays_test.mjs SITE CORPUS VERIFIER [ENGINE...]
// VERIFIER is the x86-64 build's replay checker (replay_verify, or kestrix
// with --verify). Every wait is for something the page shows or says.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ENGINES, runInEngines } from "./engines.mjs";
import { lowTable, menu, messageText, open, running, still, stored, visible } from "./page.mjs";
import { check, waitFor } from "./wait.mjs";

const [site, corpus, verifier, ...chosen] = process.argv.slice(2);
const engines = chosen.length ? chosen : ENGINES;
const work = mkdtempSync(join(tmpdir(), "kestrix-replays-"));

// ------------------------------------------------------------------ helpers

// A message can wait for a replay played before it.
const MESSAGE_MS = 120000;
// OK to the message shown; the next one may follow at once.
async function answer(page) {
  const text = await messageText(page, MESSAGE_MS);
  await page.click("#msgButtons button");
  await waitFor(`"${text}" to go`, async () =>
    !(await visible(page, "#message")) || (await messageText(page, MESSAGE_MS)) !== text);
}

// The marks of watching as the page set them, recorded as they happen: a
// short replay may be over before the test looks.
const MARKS = `addEventListener("DOMContentLoaded", () => {
  window.replayMarks = [];
  new MutationObserver(() => {
    const badge = document.querySelector("#replayBadge");
    const mark = { title: document.title, badge: !!badge && !badge.hidden,
                   hiscores: !document.querySelector("#hiscores").hidden };
    const last = window.replayMarks[window.replayMarks.length - 1];
    if (!last || JSON.stringify(last) !== JSON.stringify(mark)) window.replayMarks.push(mark);
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
});`;

// How the last replay went, once the page reports the `count`th.
async function replayResult(page, count, ms) {
  await waitFor(`replay ${count} to end`, () =>
    page.evaluate((n) => Number(document.documentElement.dataset.replayCount || 0) >= n, count), ms);
  return page.evaluate(() => {
    const d = document.documentElement.dataset;
    return { how: d.replay, score: Number(d.replayScore), frames: Number(d.replayFrames),
             seconds: Number(d.replaySeconds), message: d.replayMessage };
  });
}

// A replay's header: score, frames and seconds; and where each second's
// chunk starts and its payload begins.
function header(bytes) {
  const b = Buffer.from(bytes);
  const h = { score: b.readInt32LE(8), frames: b.readUInt32LE(12), seconds: b.readUInt32LE(16), chunks: [] };
  // Format 2 (a daily challenge) adds the day after the camera preset.
  let at = 20 + 1 + b[20] + 8 + 4 + 20 + 1 + 1 + (b.readUInt16LE(4) === 2 ? 4 : 0);
  const varint = () => {
    let v = 0, shift = 0;
    for (;;) {
      const byte = b[at++];
      v += (byte & 0x7F) * 2 ** shift;
      shift += 7;
      if (byte < 0x80) return v;
    }
  };
  while (at < b.length) {
    const start = at;
    varint();
    const checksum = at;
    at += 4;
    const length = varint();
    h.chunks.push({ start, checksum, payload: at, length });
    at += length;
  }
  return h;
}
// A chunk's payload code by code, as the game writes it (least significant
// bit first): 0 a frame on time; 1, two bits of kind, then a late or early
// frame's gamma-coded delta, 16 key bits, or an item (a seed with 64 bits).
// Each code with the bit it starts at; a delta with its last bit, key bits
// with their first.
function codes(payload) {
  let pos = 0;
  const bit = () => (payload[pos >> 3] >> (pos++ & 7)) & 1;
  const skip = (n) => { pos += n; };
  const out = [];
  while (pos < payload.length * 8) {
    const at = pos;
    if (!bit()) { out.push({ kind: "frame", at }); continue; }
    const kind = bit() | (bit() << 1);
    if (kind === 0 || kind === 2) {
      let zeros = 0;
      while (pos < payload.length * 8 && !bit()) ++zeros;
      out.push({ kind: "delta", at, zeros, last: pos + zeros - 1 });
      skip(zeros);
    } else if (kind === 1) {
      out.push({ kind: "keys", at, keys: pos });
      skip(16);
    } else {
      const item = bit() | (bit() << 1) | (bit() << 2) | (bit() << 3);
      if (item === 9) skip(64);
      out.push({ kind: "item", at, item });
    }
  }
  return out;
}
// A copy of the replay with one bit of the first code that `pick` finds
// turned over, from its second second on (the first holds the start); the
// second it is in.
function damaged(bytes, pick) {
  const h = header(bytes);
  for (let i = 1; i < h.chunks.length; ++i) {
    const c = h.chunks[i];
    const found = codes(bytes.subarray(c.payload, c.payload + c.length)).map(pick).find((b) => b !== undefined);
    if (found === undefined) continue;
    const out = Buffer.from(bytes);
    out[c.payload + (found >> 3)] ^= 1 << (found & 7);
    return { bytes: out, second: i + 1 };
  }
  throw new Error("no such code in the replay");
}
const linkOf = (url, bytes) => url + "#replay=" + Buffer.from(bytes).toString("base64url");
const replays = readdirSync(corpus).filter((f) => f.endsWith(".kxr")).sort()
  .map((f) => ({ name: f, bytes: readFileSync(join(corpus, f)) }));

// -------------------------------------------------------------------- tests
const tests = [];
const test = (name, body, options = {}) => tests.push({ name, body, options });

test("each corpus replay through a link plays to its recorded score, every second matched", async (browser, url) => {
  check(replays.length > 0, `no replays in ${corpus}`);
  for (const { name, bytes } of replays) {
    const h = header(bytes);
    const page = await open(browser, linkOf(url, bytes));
    // The page starts as it always does: the first visit's message first.
    check((await messageText(page, MESSAGE_MS)) === "File not found.", `${name}: no start-up message`);
    await answer(page);
    const r = await replayResult(page, 1, 60000 + h.frames * 50);
    check(r.how === "matched", `${name}: ${r.how}: ${r.message}`);
    check(r.score === h.score && r.frames === h.frames && r.seconds === h.seconds,
          `${name}: score ${r.score}, ${r.frames} frames, ${r.seconds} seconds; recorded ` +
          `${h.score}, ${h.frames}, ${h.seconds}`);
    const marks = await page.evaluate(() => window.replayMarks);
    check(marks.some((m) => m.title === "Kestrix - Replay" && m.badge), `${name}: never marked as a replay`);
    check(marks.every((m) => !m.hiscores), `${name}: the name box opened`);
    const last = marks[marks.length - 1];
    check(last.title === "Kestrix" && !last.badge, `${name}: still marked after the replay`);
    check(await page.evaluate(() => location.hash === ""), `${name}: the link's replay stays in the address`);
    // Then the page's own game starts, and the table was never written.
    await running(page, `${name}: the game after the replay`);
    check((await stored(page)) === null, `${name}: the table was written`);
    await page.close?.();
  }
}, { inject: MARKS });

// Paused by P, a watched game waits; Enter goes on to its end, Esc ends it
// at once, with no message.
test("a watched replay pauses on P, goes on with Enter and ends on Esc", async (browser, url) => {
  const { name, bytes } = replays[0];
  const h = header(bytes);
  for (const c of [{ key: "Enter", how: "matched" }, { key: "Escape", how: "stopped" }]) {
    const page = await open(browser, linkOf(url, bytes));
    await answer(page);  // the first visit's message
    await waitFor("the replay", () => visible(page, "#replayBadge"));
    // P once the replay's frames run: pressed the moment the badge showed,
    // it went unseen in Chromium in two full runs of the suite in three
    // (never in a run of this file alone), and the pause was waited for in
    // vain.
    await running(page, "the replay's frames");
    await page.keyboard.press("p");
    await waitFor("the replay to pause", async () => (await still(page)) && (await visible(page, "#replayBadge")));
    check(await page.evaluate(() => !document.documentElement.dataset.replayCount), `${name}: ended while paused`);
    await page.keyboard.press(c.key);
    const r = await replayResult(page, 1, 60000 + h.frames * 50);
    check(r.how === c.how, `${c.key}: the replay ${r.how}: ${r.message}`);
    if (c.how === "matched") check(r.score === h.score && r.frames === h.frames, `${c.key}: ${JSON.stringify(r)}`);
    check(!(await visible(page, "#message")), `${c.key}: a message after the replay`);
    check(!(await visible(page, "#replayBadge")) && (await page.evaluate(() => document.title)) === "Kestrix",
          `${c.key}: still marked as a replay`);
    await running(page, `${c.key}: the game after the replay`);
    await page.close?.();
  }
}, { inject: MARKS });

// A link pasted into the open page plays there, the page not loaded again;
// while it plays its status shows beside the badge, keys that are not the
// viewer's (Shift, X, a function key) leave it playing while P still
// pauses, and Esc ends it; played again the same way, the stop button over
// the picture (a finger's size) ends it too.
test("a pasted link plays without a reload; only Esc or the stop button ends it", async (browser, url) => {
  const { name, bytes } = replays[0];
  const page = await open(browser, url);
  await answer(page);  // the first visit's message
  await running(page, "the game");
  await page.evaluate(() => { window.stayed = true; });
  const count = async () => page.evaluate(() => Number(document.documentElement.dataset.replayCount || 0));
  for (const [round, end] of [[1, "Escape"], [2, "#replayStop"]]) {
    await page.evaluate((hash) => { location.hash = hash; }, "#replay=" + Buffer.from(bytes).toString("base64url"));
    await waitFor(`${name}: round ${round}: the replay to play`, async () =>
      (await visible(page, "#replayBadge")) &&
      (await page.evaluate(() => /score -?\d+ of -?\d+ {3}second \d+ of \d+ {3}1x/.test(
        document.querySelector("#replayStatus").textContent))));
    check(await page.evaluate(() => window.stayed === true), "the page was loaded again");
    check(await page.evaluate(() => location.hash === ""), "the link's replay stays in the address");
    check(await visible(page, "#replayLine"), "no status line while watching");
    if (end === "Escape") {
      for (const key of ["Shift", "x", "F8"]) await page.keyboard.press(key);
      await page.keyboard.press("p");
      await waitFor("P to pause it, after the other keys", () =>
        page.evaluate(() => document.documentElement.dataset.replayPaused === "1"));
      check((await count()) === round - 1, "a key other than Esc ended the watching");
      check(await visible(page, "#replayBadge"), "a key other than Esc ended the watching");
      await page.keyboard.press("Escape");
    } else {
      const size = await page.evaluate(() => {
        const r = document.querySelector("#replayStop").getBoundingClientRect();
        return Math.min(r.width, r.height);
      });
      check(size >= 44, `the stop button is ${size} px`);
      await page.click(end);
    }
    const r = await replayResult(page, round, 60000);
    check(r.how === "stopped", `${end}: the replay ${r.how}: ${r.message}`);
    check(!(await visible(page, "#replayBadge")) && !(await visible(page, "#replayStop")) &&
          !(await visible(page, "#replayLine")), `${end}: still marked as a replay`);
    await running(page, `${end}: the game after the replay`);
  }
  await page.close?.();
});

// One byte of a key change, of a tick and of a checksum, each caught in the
// second that holds it; a file that is not a replay, or cut short, refused
// before anything plays.
test("damaged replays show their message and nothing else", async (browser, url) => {
  const { bytes } = replays[0];
  const h = header(bytes);
  const checksum = Buffer.from(bytes);
  checksum[h.chunks[1].checksum] ^= 0x40;
  const cases = [
    { what: "a changed checksum", bytes: checksum, second: 2 },
    // A late frame's delta one millisecond off: the last bit of its gamma code.
    // Every later frame's tick moves with it: the reader may find a second's
    // turn out of place in a later second, never an earlier one.
    { what: "a changed tick", orLater: true,
      ...damaged(bytes, (c) => (c.kind === "delta" && c.zeros > 0 ? c.last : undefined)) },
    { what: "a changed key change", ...damaged(bytes, (c) => (c.kind === "keys" ? c.keys : undefined)) },
    { what: "not a replay", bytes: Buffer.from("hello, world"), message: "This is not a Kestrix replay." },
    { what: "a replay cut short", bytes: bytes.subarray(0, 30), message: "The replay is damaged or cut short." },
    { what: "a link that is not base64url", link: url + "#replay=%%%", message: "This is not a Kestrix replay." },
  ];
  for (const c of cases) {
    const page = await open(browser, c.link ?? linkOf(url, c.bytes));
    await answer(page);  // the first visit's message
    const text = await messageText(page, MESSAGE_MS);
    if (c.message) {
      check(text === c.message, `${c.what}: "${text}"`);
    } else {
      const found = text.match(/^The replay (?:is damaged|differs from this game) at second (\d+)\.$/);
      const at = found ? Number(found[1]) : 0;
      check(c.orLater ? at >= c.second : at === c.second, `${c.what}: "${text}", not at second ${c.second}`);
    }
    const r = await replayResult(page, 1, 1000);
    check(r.how === "differs" && r.message + "." === text, `${c.what}: reported ${r.how}, "${r.message}"`);
    await answer(page);
    const marks = await page.evaluate(() => window.replayMarks);
    check(marks.every((m) => !m.hiscores), `${c.what}: the name box opened`);
    check(!(await page.evaluate(() => document.title.includes("Replay"))), `${c.what}: still marked as a replay`);
    await running(page, `${c.what}: the game after the message`);
    check((await stored(page)) === null, `${c.what}: the table was written`);
    await page.close?.();
  }
}, { inject: MARKS });

// A game that enters the table (a table of negative scores) ends by its
// countdown, after the keys of play: a drive, a turn, a nitro, a pause, a
// camera preset.
test("a game played on the page is kept, watched, shared, saved, checked on the desktop and watched from its file", async (browser, url) => {
  const page = await open(browser, url);
  await answer(page);
  await page.evaluate(async (t) => KX.storeWrite(new TextEncoder().encode(t)), lowTable(-5));
  await page.reload();  // the game-over check reads the table at start-up
  await running(page, "the game");
  check(await page.evaluate(() => document.querySelector('[data-command="SaveReplay"]').classList.contains("disabled")),
        "Save Replay offered before a game has ended");
  await page.keyboard.down("ArrowUp");
  await waitFor("Up to drive", () => page.evaluate(() => KX.stat("CarSpeed") > 0), 10000);
  await page.keyboard.down("ArrowLeft");
  await running(page, "a turn");
  await page.keyboard.up("ArrowLeft");
  await page.keyboard.press("Control");
  await page.keyboard.press("F2");
  await page.keyboard.up("ArrowUp");
  await page.keyboard.press("p");
  await waitFor("the pause", () => still(page));
  await page.keyboard.press("Enter");
  await running(page, "the game after the pause");
  await waitFor("the name box at the game's end", () => visible(page, "#hsEdit"), 120000);
  await page.type("#hsEdit", "Replayer");
  await page.keyboard.press("Enter");
  await waitFor("OK to be used", () => page.evaluate(() => document.querySelector("#hsOk").disabled));
  await page.click("#hsClose");
  await waitFor("Save Replay to be offered", () =>
    page.evaluate(() => !document.querySelector('[data-command="SaveReplay"]').classList.contains("disabled")));
  const played = await page.evaluate(() => KX.stat("LastScore"));

  // Kept: offered by rank and name, and watched from there.
  const offered = async () => {
    await menu(page, "f", '[data-command="ChooseReplay"]');
    await waitFor("the chooser", () => visible(page, "#replayChooser"));
    return page.evaluate(() => [...document.querySelectorAll("#replayList option")].map((o) => o.textContent));
  };
  const items = await offered();
  check(items.length === 2 && items[0] === `1. Replayer   ${played}` && items[1] === "A replay file...",
        `the chooser offers ${JSON.stringify(items)}`);
  await page.click("#replayChooser .replayButtons button");  // OK, on the first
  const kept = await replayResult(page, 1, 180000);
  check(kept.how === "matched" && kept.score === played, `the kept game: ${JSON.stringify(kept)}`);

  // Shared: the link, on the clipboard or shown to copy, plays the game.
  await menu(page, "f", '[data-command="ShareReplay"]');
  await waitFor("the share box", () => visible(page, "#replayShare"));
  const link = await page.evaluate(() => KX.replayLink);
  const box = await page.evaluate(() => document.querySelector("#replayShare .replayBody").textContent);
  check(/no server sees it/.test(box), `the share box says "${box}"`);
  await page.keyboard.press("Enter");
  await waitFor("the share box to close", async () => !(await visible(page, "#replayShare")));
  const other = await open(browser, link);  // the table reads: no message first
  const shared = await replayResult(other, 1, 180000);
  check(shared.how === "matched" && shared.score === played, `the shared link: ${JSON.stringify(shared)}`);
  await other.close();

  // Saved: a download named by its score and the day, which the desktop's
  // checker plays to the same score with every second matched.
  const downloads = join(work, "downloads");
  const session = await page.target().createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  await menu(page, "f", '[data-command="SaveReplay"]');
  const d = new Date();
  const file = join(downloads, `kestrix-${played}-${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-` +
                    `${String(d.getDate()).padStart(2, "0")}.kxr`);
  await waitFor(`the download ${file}`, () => existsSync(file) && readdirSync(downloads).every((f) => !f.endsWith(".crdownload")));
  const out = execFileSync(verifier, verifier.endsWith("kestrix") ? ["--verify", file] : [file], { encoding: "utf8" });
  check(out.includes(`score ${played}\n`) && /every second matched/.test(out), `the desktop's check says:\n${out}`);

  // The saved file, taken back in through the chooser's "A replay file...".
  await offered();
  await page.evaluate(() => { const l = document.querySelector("#replayList"); l.selectedIndex = l.options.length - 1; });
  const [picker] = await Promise.all([page.waitForFileChooser(), page.click("#replayChooser .replayButtons button")]);
  await picker.accept([file]);
  const fromFile = await replayResult(page, 2, 180000);
  check(fromFile.how === "matched" && fromFile.score === played, `the saved file: ${JSON.stringify(fromFile)}`);

  // Let go with the entry: a reset table keeps no replays.
  await menu(page, "o", '[data-command="HiScores"]');
  await waitFor("HI SCORES", () => visible(page, "#hiscores"));
  await page.click("#hsReset");
  await page.click("#hsClose");
  await waitFor("HI SCORES to close", async () => !(await visible(page, "#hiscores")));
  await waitFor("the kept replay to go", async () => {
    const left = await offered();
    await page.click("#replayChooser .replayButtons button:last-child");  // Cancel
    await waitFor("the chooser to close", async () => !(await visible(page, "#replayChooser")));
    return left.length === 1;
  });
  check(/^Replayer\r\n/.test(await stored(page)) === false, "the entry is still in the table");
}, { engines: ["chromium"] });

// ------------------------------------------------------------------- runner
await runInEngines(site, tests, engines, work);
