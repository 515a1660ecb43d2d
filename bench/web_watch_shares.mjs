// What watching a replay through a link costs in each engine: the share of a
// core that the whole browser (every process it started, the WebKit side's
// X server and driver included) takes over a blank page's, with each
// replay's link opened in a fresh profile, measured from the first visit's
// message answered, beside the page's own game with its car driving. A
// replay that spun its watcher would show as a core's worth; one refused
// shows its message and waits.
//   node bench/web_watch_shares.mjs SITE_DIR SECONDS REPLAY.kxr...
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { ENGINES, launch, serveSite } from "../tests/web/engines.mjs";
import { answer, visible } from "../tests/web/page.mjs";
import { sleep, waitFor } from "../tests/web/wait.mjs";

const [site, seconds, ...replays] = process.argv.slice(2);
const hz = 100;  // the kernel's clock ticks in /proc's figures (getconf CLK_TCK)

// Processor time of every process below this one, in seconds.
function treeSeconds() {
  const parent = new Map();
  const ticks = new Map();
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parent.set(Number(pid), Number(fields[1]));
      ticks.set(Number(pid), Number(fields[11]) + Number(fields[12]));
    } catch {
      // gone meanwhile
    }
  }
  const below = (pid) => { for (let p = parent.get(pid); p; p = parent.get(p)) if (p === process.pid) return true; return false; };
  let sum = 0;
  for (const [pid, t] of ticks) if (below(pid)) sum += t;
  return sum / hz;
}
async function share(ms) {
  const c0 = treeSeconds();
  const t0 = Date.now();
  await sleep(ms);
  return (100 * (treeSeconds() - c0)) / ((Date.now() - t0) / 1000);
}

const host = await serveSite(site);
try {
  for (const engine of ENGINES) {
    const profile = mkdtempSync(join(tmpdir(), `kestrix-shares-${engine}-`));
    const browser = await launch(engine, profile);
    try {
      const blankPage = await browser.newPage();
      await blankPage.goto("about:blank");
      await sleep(1000);
      const blank = await share(Number(seconds) * 1000);
      await blankPage.close();
      const row = [`${engine}: blank ${blank.toFixed(1)} %`];
      // The page's own game with the car driving in circles, for scale: a
      // watched game that drives shows the same frames.
      const game = await browser.newPage();
      await game.goto(host.url);
      await answer(game);  // the first visit's message
      await sleep(500);
      await game.keyboard.down("ArrowUp");
      await game.keyboard.down("ArrowLeft");
      await sleep(500);
      const driving = await share(Number(seconds) * 1000);
      await game.keyboard.up("ArrowLeft");
      await game.keyboard.up("ArrowUp");
      await game.close();
      row.push(`playing, driving ${(driving - blank).toFixed(1)} % above`);
      for (const file of replays) {
        const page = await browser.newPage();
        await page.goto(host.url + "#replay=" + readFileSync(file).toString("base64url"));
        // The first visit's message; then the replay, or its refusal's
        // message, which answer() would wait on for ever.
        await waitFor("the first visit's message", () => visible(page, "#message"));
        await page.click("#msgButtons button");
        await sleep(500);
        const watching = await share(Number(seconds) * 1000);
        row.push(`${basename(file)} ${(watching - blank).toFixed(1)} % above`);
        await page.close();
      }
      console.log(row.join(", "));
    } finally {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    }
  }
} finally {
  host.stop();
}
