// The world table in the browser, on the page kestrix-server serves beside
// its table. In Chromium: a game played on the page is sent under a name,
// ranked, listed on the page's World Table and watched from there to its
// score; a run sent while the server is away waits in the page's outbox and
// goes at the next visit once the server is back; over HTTPS, the server's
// own, the page is a secure context that its service worker takes, and a run
// is sent and ranked. In Firefox and WebKit: the table's box opens from the
// keyboard alone and lists the runs. In each engine, from the keyboard: the
// day's challenge tab beside the classic table, its days and a day's runs,
// and Race handing the run's replay and day to the game, which races it as
// the day's ghost. A page served by a plain host (no world table) shows
// neither item.
//   node world_test.mjs SITE SERVER CORPUS [ENGINE...]
import { spawn, spawnSync } from "node:child_process";
import { X509Certificate, createHash, generateKeyPairSync, sign } from "node:crypto";
import { chmodSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ENGINES, runInEngines } from "./engines.mjs";
import { answer, ghostPixels, open, visible } from "./page.mjs";
import { check, waitFor } from "./wait.mjs";
import { signedTests } from "./world_signed.mjs";

const [site, serverProgram, corpus, ...chosen] = process.argv.slice(2);
const engines = chosen.length ? chosen : ENGINES;
const work = mkdtempSync(join(tmpdir(), "kestrix-world-"));

// A world table serving the site, on `port` (0: any), its runs in `data`;
// `more`: more of its options; `under`: a command it runs under.
async function startServer(data, port = 0, more = [], under = []) {
  const args = ["--data", data, "--listen", `127.0.0.1:${port}`, "--site", site, "--rate-limit", "0", ...more];
  // A group of its own: a server run under another program (faketime forks
  // it) stops with that program, not after the test.
  const child = spawn(under[0] ?? serverProgram, [...under.slice(1), ...(under.length ? [serverProgram] : []), ...args],
                      { stdio: ["ignore", "pipe", "pipe"], detached: true });
  let out = "", log = "";
  child.stdout.on("data", (d) => { out += d; });
  child.stderr.on("data", (d) => { log += d; });
  const address = /^Kestrix is at (https?:\/\/\S+\/)/m;
  await waitFor("the world table's address", () => address.test(out) || child.exitCode !== null, 20000);
  check(child.exitCode === null, `the server stopped: ${log}`);
  const url = out.match(address)[1];
  return {
    url,
    port: Number(new URL(url).port),
    async stop() {
      const gone = () => { try { process.kill(-child.pid, 0); return false; } catch { return true; } };
      if (!gone()) process.kill(-child.pid, "SIGTERM");
      await new Promise((done) => (child.exitCode !== null ? done() : child.on("exit", done)));
      await waitFor("the world table's processes to end", gone, 20000);
    },
  };
}

// A self-signed certificate for 127.0.0.1 (its key readable by its owner
// alone, as the server asks), and the flag that has Chromium trust its
// public key, that one and no other: the page is a secure context, as under
// a certificate a browser knows, where its service worker may register.
function certificate(dir) {
  const cert = join(dir, "fullchain.pem"), key = join(dir, "privkey.pem");
  const made = spawnSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                     "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                                     "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert]);
  check(made.status === 0, `openssl: ${made.stderr}`);
  chmodSync(key, 0o600);
  const spki = new X509Certificate(readFileSync(cert)).publicKey.export({ type: "spki", format: "der" });
  return { cert, key, trust: `--ignore-certificate-errors-spki-list=${createHash("sha256").update(spki).digest("base64")}` };
}
const tls = certificate(work);

const shown = (page, sel) => visible(page, sel);
// axe-core from node_modules, over the page as it stands.
const AXE = readFileSync(new URL("./node_modules/axe-core/axe.min.js", import.meta.url), "utf8");
const axeViolations = (page) => page.evaluate(async (source) => {
  if (!window.axe) (0, eval)(source);
  const { violations } = await axe.run(document);
  return violations.map((v) => `${v.id} (${v.nodes.map((n) => n.target.join(" ")).join(", ")})`);
}, AXE);
const itemShown = (page, command) => page.evaluate((c) => !document.querySelector(`[data-command="${c}"]`).hidden, command);
const data = (page, key) => page.evaluate((k) => document.documentElement.dataset[k], key);

async function openWorld(browser, url) {
  const page = await open(browser, url);
  await answer(page);  // the first visit's "File not found."
  await waitFor("the world table's items", () => data(page, "world").then((v) => v === "on"), 20000);
  return page;
}

// The `count`th game on the page has ended (by its countdown, with the car
// standing: ten seconds of play, longer on a busy machine).
async function gameOver(page, count) {
  await waitFor(`game ${count} to end`, () => data(page, "gamesEnded").then((n) => Number(n || 0) >= count), 300000);
}
async function send(page, name) {
  await page.click('.menu[data-access="f"] > button');
  await page.click('[data-command="SendToWorld"]');
  await waitFor("the name box", () => shown(page, "#worldName"));
  await page.evaluate(() => { document.querySelector("#worldName").value = ""; });
  await page.type("#worldName", name);
  await page.keyboard.press("Enter");
  await waitFor("the World Table's answer", () => shown(page, "#worldResultText"), 30000);
  const said = await page.evaluate(() => document.querySelector("#worldResultText").textContent);
  await page.keyboard.press("Enter");
  await waitFor("the answer to close", async () => !(await shown(page, "#worldResultText")));
  return said;
}
// The World Table's rows, its box left open.
async function worldRows(page) {
  await page.click('.menu[data-access="f"] > button');
  await page.click('[data-command="WorldTable"]');
  await waitFor("the World Table", () => shown(page, "#worldRuns"));
  return page.evaluate(() => [...document.querySelectorAll("#worldRuns option")].map((o) => o.textContent));
}

// File "World Table..." from the keyboard alone: Alt+F, the arrows to the
// item (at most once round the menu), Enter.
async function worldByKeys(page) {
  await page.keyboard.down("Alt");
  await page.keyboard.press("f");
  await page.keyboard.up("Alt");
  const items = await page.evaluate(() => document.querySelectorAll('.menu[data-access="f"] .item').length);
  for (let i = 0; i < items; ++i) {
    const active = await page.evaluate(() => document.querySelector(".item.active")?.dataset.command);
    if (active === "WorldTable") break;
    await page.keyboard.press("ArrowDown");
  }
  await page.keyboard.press("Enter");
  await waitFor("the World Table", () => shown(page, "#worldRuns"), 20000);
}

// The corpus's challenge runs on a table in `data`, each sent signed by a
// player of its own while its day is open: the server started for each
// under faketime at noon of the run's day.
const CHALLENGE_RUNS = [["2025-03-14", "race-2025-03-14.kxr", "March Player"],
                        ["2026-12-31", "race-2026-12-31.kxr", "Year End"]];
async function fileChallengeRuns(data) {
  for (const [day, file, name] of CHALLENGE_RUNS) {
    const server = await startServer(data, 0, [], ["faketime", "-m", "--exclude-monotonic", `${day} 12:00:00`]);
    try {
      const bytes = readFileSync(join(corpus, file));
      const { publicKey, privateKey } = generateKeyPairSync("ed25519");
      const player = publicKey.export({ type: "spki", format: "der" }).subarray(-32).toString("base64url");
      const message = `kestrix run 1\n${name}\n${createHash("sha256").update(bytes).digest("hex")}`;
      const response = await fetch(`${server.url}api/runs?name=${encodeURIComponent(name)}`, {
        method: "POST", body: bytes,
        headers: { "Content-Type": "application/octet-stream", "Kestrix-Key": player,
                   "Kestrix-Signature": sign(null, Buffer.from(message), privateKey).toString("base64url") } });
      check(response.status === 201 || response.status === 200, `${file}: ${response.status} ${await response.text()}`);
    } finally {
      await server.stop();
    }
  }
}
let challengeTable = null;  // filed once, for every engine
const keyboardFocus = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent);
const options = (page, sel) => page.evaluate((s) => [...document.querySelectorAll(`${s} option`)].map((o) => o.textContent), sel);

const tests = [
  ["a game played on the page is sent, ranked, listed and watched from the World Table", ["chromium"], async (browser) => {
    const data1 = join(work, "sent");
    let server = await startServer(data1);
    const page = await openWorld(browser, server.url);
    check(await itemShown(page, "WorldTable"), "World Table not offered");
    await gameOver(page, 1);
    const said = await send(page, "Web Player");
    check(/ranked 1 on the World Table/.test(said), `the answer: "${said}"`);

    const rows = await worldRows(page);
    check(rows.length === 1 && /^1\.\s+Web Player\s+0\s+\d{4}-\d\d-\d\d\s\(yours\)$/.test(rows[0]), `the table: ${JSON.stringify(rows)}`);
    await page.keyboard.press("Enter");  // Watch, on the first
    await waitFor("the run watched to its end", () => data(page, "replay").then((v) => v === "matched"), 120000);

    // Sent while the server is away: it waits, and goes at the next visit.
    const port = server.port;
    await server.stop();
    const ended = Number(await data(page, "gamesEnded"));
    await page.click('.menu[data-access="f"] > button');
    await page.click('[data-command="NewGame"]');
    await gameOver(page, ended + 1);
    const waits = await send(page, "Away Player");
    check(/waits/.test(waits), `with the server away: "${waits}"`);
    check((await data(page, "worldWaiting")) === "1", "the run does not wait");
    server = await startServer(data1, port);
    await page.reload();
    await waitFor("the waiting run to go", () => data(page, "worldWaiting").then((v) => v === "0"), 30000);
    // The table shows a player's best run only: the player's runs list it.
    const runs = await (await fetch(server.url + "api/runs")).json();
    const player = await (await fetch(`${server.url}api/players/${runs.runs[0].player}`)).json();
    check(player.runs.some((r) => r.name === "Away Player"), `the player's runs: ${JSON.stringify(player)}`);
    await server.stop();
  }],
  ["over HTTPS, the server's own: a secure page its service worker takes, a game sent and ranked", ["chromium"], async (browser) => {
    const server = await startServer(join(work, "https"), 0, ["--tls-cert", tls.cert, "--tls-key", tls.key]);
    try {
      check(server.url.startsWith("https://127.0.0.1:"), `the address: ${server.url}`);
      const page = await openWorld(browser, server.url);
      check(await page.evaluate(() => isSecureContext), "not a secure context");
      await waitFor("the service worker to install", () => page.evaluate(() => Promise.race([
        navigator.serviceWorker.ready.then(() => true), new Promise((r) => setTimeout(() => r(false), 1000))])));
      check((await page.evaluate(() => caches.keys())).some((k) => k.startsWith("kestrix-")), "nothing cached");
      await gameOver(page, 1);
      const said = await send(page, "Secure Player");
      check(/ranked 1 on the World Table/.test(said), `the answer: "${said}"`);

      // Reloaded, the page is the worker's, and the table comes through it.
      await page.reload();
      await answer(page);  // no table kept yet: "File not found." again
      await waitFor("the service worker to take the page", () => page.evaluate(() => !!navigator.serviceWorker.controller), 30000);
      await waitFor("the world table's items", () => data(page, "world").then((v) => v === "on"), 20000);
      const { installabilityErrors } = await (await page.createCDPSession()).send("Page.getInstallabilityErrors");
      check(installabilityErrors.length === 0, "not installable: " + JSON.stringify(installabilityErrors));
      const rows = await worldRows(page);
      check(rows.length === 1 && /^1\.\s+Secure Player\s/.test(rows[0]), `the table: ${JSON.stringify(rows)}`);
    } finally {
      await server.stop();
    }
  }, [tls.trust]],
  ["the World Table opens from the keyboard and says what it is", ENGINES, async (browser) => {
    const server = await startServer(join(work, "keys-" + Math.random().toString(36).slice(2)));
    try {
      const page = await openWorld(browser, server.url);
      await worldByKeys(page);
      const found = await axeViolations(page);
      check(found.length === 0, "axe-core found:\n  " + found.join("\n  "));
      await page.keyboard.press("Escape");
      await waitFor("the World Table to close", async () => !(await shown(page, "#worldRuns")));
    } finally {
      await server.stop();
    }
  }],
  ["the day's table beside the classic one, from the keyboard: its days, a day's runs, and Race", ENGINES, async (browser) => {
    const data = join(work, "days");
    challengeTable ??= fileChallengeRuns(data);
    await challengeTable;
    const server = await startServer(data);
    try {
      const page = await openWorld(browser, server.url);
      check(ghostPixels(await page.shot("#screen")) === 0, "the ghost's colour before any ghost");
      await worldByKeys(page);
      await page.keyboard.down("Shift");
      await page.keyboard.press("Tab");  // from the classic runs back to their tab
      await page.keyboard.up("Shift");
      check((await keyboardFocus(page)) === "worldClassicTab", `the focus: ${await keyboardFocus(page)}`);
      await page.keyboard.press("ArrowRight");
      await waitFor("the day's table", () => shown(page, "#worldDayRuns"));
      const today = new Date().toISOString().slice(0, 10);
      await waitFor("the days", async () => (await options(page, "#worldDays")).length === 3);
      const days = (await options(page, "#worldDays")).map((t) => t.replace(/\s+/g, " "));
      check(JSON.stringify(days) === JSON.stringify([`${today} today`, "2026-12-31 1 player", "2025-03-14 1 player"]),
            `the days: ${JSON.stringify(days)}`);
      await waitFor("today's note", () => page.evaluate(() => document.querySelector("#worldDayNote").textContent)
        .then((t) => t === "No runs of this day yet."));
      const found = await axeViolations(page);
      check(found.length === 0, "axe-core found:\n  " + found.join("\n  "));
      await page.keyboard.press("Tab");  // the days
      check((await keyboardFocus(page)) === "worldDays", `the focus: ${await keyboardFocus(page)}`);
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      await waitFor("the day's runs", async () => /^1\.\s+March Player\s+\d+\s+\d{4}-\d\d-\d\d$/.test(
        (await options(page, "#worldDayRuns")).join("|")));
      // What the game is handed, seen on its way in.
      await page.evaluate(() => {
        const game = globalThis._kx_race_ghost;
        globalThis._kx_race_ghost = (at, size, day) => {
          globalThis.kxRaced = { bytes: Array.from(HEAPU8.subarray(at, at + size)), day };
          game(at, size, day);
        };
      });
      for (let i = 0; i < 4 && (await keyboardFocus(page)) !== "Race"; ++i) await page.keyboard.press("Tab");
      check((await keyboardFocus(page)) === "Race", `the focus: ${await keyboardFocus(page)}`);
      await page.keyboard.press("Enter");
      await waitFor("the race handed to the game", () => page.evaluate(() => !!globalThis.kxRaced), 20000);
      const raced = await page.evaluate(() => globalThis.kxRaced);
      check(Buffer.from(raced.bytes).equals(readFileSync(join(corpus, "race-2025-03-14.kxr"))) &&
            raced.day === Date.UTC(2025, 2, 14) / 86400000, `raced: day ${raced.day}, ${raced.bytes.length} bytes`);
      check(!(await shown(page, "#worldRuns")), "the box stays");
      await waitFor("the ghost in the picture", async () => ghostPixels(await page.shot("#screen")) > 40, 30000);
      check(!(await shown(page, "#message")), "the race refused");
    } finally {
      await server.stop();
    }
  }],
  // The site as the runner serves it, from a plain host.
  ["a page without a world table offers none", ["chromium"], async (browser, url) => {
    const page = await open(browser, url);
    await answer(page);
    await waitFor("the page's start", () => page.evaluate(() => KX.stat("Frames") > 20));
    check(!(await itemShown(page, "WorldTable")) && !(await itemShown(page, "SendToWorld")),
          "world table items on a plain host");
  }],
];
// Runs signed by their players (world_signed.mjs).
tests.push(...signedTests({ work, startServer, openWorld, gameOver, send, worldRows, data, axeViolations }));

await runInEngines(site, tests.map(([name, where, body, chromiumArgs]) =>
  ({ name, body, options: { engines: where, chromiumArgs } })), engines, work);
