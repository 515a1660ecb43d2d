// Racing a ghost on the page, from the keyboard alone, in each engine
// (engines.mjs): a daily challenge played to its end keeps the best of
// today; File "Race Ghost..." then offers it first, Enter races it, and the
// picture shows the ghost: its line under the score and its car, in its own
// colour, which nothing of the world has.
//   node ghost_test.mjs SITE [ENGINE...]
// Every wait is for something the page shows, with a generous deadline.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ENGINES, runInEngines } from "./engines.mjs";
import { ghostPixels, openGame, running, visible } from "./page.mjs";
import { check, waitFor } from "./wait.mjs";

const [site, ...chosen] = process.argv.slice(2);
const engines = chosen.length ? chosen : ENGINES;
const work = mkdtempSync(join(tmpdir(), "kestrix-ghost-"));

async function menu(page, access, ...keys) {
  await page.keyboard.down("Alt");
  await page.keyboard.press(access);
  await page.keyboard.up("Alt");
  for (const k of keys) await page.keyboard.press(k);
}

const tests = [];
const test = (name, body, options = {}) => tests.push({ name, body, options });

test("File Race Ghost races the best of today", async (browser, url) => {
  const page = await openGame(browser, url);
  await menu(page, "f", "c");  // Daily Challenge: no key held, it ends by itself
  await waitFor("the challenge's end", () => visible(page, "#challengeEnd"), 120000);
  await page.keyboard.press("Escape");
  await waitFor("the end box to close", async () => !(await visible(page, "#challengeEnd")));
  check(ghostPixels(await page.shot("#screen")) === 0, "the ghost's colour before any ghost");

  await menu(page, "f", "g");
  await waitFor("the ghost chooser", () => visible(page, "#ghostChooser"));
  const rows = await page.evaluate(() => [...document.querySelectorAll("#ghostList option")].map((o) => o.textContent));
  check(rows.length === 2 && /^Your best of today {3}\d+$/.test(rows[0]) && rows[1] === "A replay file...",
        `the chooser's rows: ${JSON.stringify(rows)}`);
  await page.keyboard.press("Enter");
  await waitFor("the chooser to close", async () => !(await visible(page, "#ghostChooser")));
  await running(page, "the race");
  await waitFor("the ghost in the picture", async () => ghostPixels(await page.shot("#screen")) > 40);
});

await runInEngines(site, tests, engines, work);
