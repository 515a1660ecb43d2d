// Runs signed by their players, on the page kestrix-server serves
// (world_test.mjs runs these beside its own). In each engine: a game sent
// from the page goes signed by a key the browser made for it, and the
// signature checks with openssl alone from what the table publishes; the
// Send box shows the run and says what it is. In Chromium: the box offers
// the name of HI SCORES first, then the names the key holds, the last sent
// first; a run that waited for the table goes as it was signed; the table
// marks the player's own run; the key, exported, moves its names to a
// second browser (which asks before it replaces a key of its own, naming
// that key's names) and a file that is no key is refused; on a phone the
// new boxes take a finger; and over plain HTTP away from this computer
// nothing is signed or sent.
import { spawnSync } from "node:child_process";
import { createHash, createPrivateKey, createPublicKey } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { ENGINES, launch } from "./engines.mjs";
import { answer, open, visible } from "./page.mjs";
import { check, waitFor } from "./wait.mjs";

const INSECURE = "Runs can be signed and sent only over HTTPS (or from this computer)";
const NOT_A_KEY = "This is not a Kestrix player key";
const fromB64u = (text) => Buffer.from(text, "base64url");
const ED25519_SPKI = Buffer.from("302a300506032b6570032100", "hex");
const ED25519_PKCS8 = Buffer.from("302e020100300506032b657004220420", "hex");

// What the page's key is, as its public key in base64url, or null.
const pageKey = (page) => page.evaluate(async () => {
  const db = await new Promise((resolve, reject) => {
    const r = indexedDB.open("kestrix-player", 1);
    r.onupgradeneeded = () => r.result.createObjectStore("keys");
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
  const pair = await new Promise((resolve) => {
    const get = db.transaction("keys").objectStore("keys").get("player");
    get.onsuccess = () => resolve(get.result);
  });
  db.close();
  return pair ? (await crypto.subtle.exportKey("jwk", pair.publicKey)).x : null;
});

// The signature of `run` (as GET /api/runs/ID gives it) checked by openssl
// from the table's own answers, no Kestrix code between: true when it holds.
async function opensslVerifies(dir, url, run, name = run.name) {
  mkdirSync(dir, { recursive: true });
  const replay = Buffer.from(await (await fetch(`${url}api/runs/${run.id}.kxr`)).arrayBuffer());
  const message = join(dir, "message"), der = join(dir, "player.der"), sig = join(dir, "signature");
  writeFileSync(message, `kestrix run 1\n${name}\n${createHash("sha256").update(replay).digest("hex")}`);
  writeFileSync(der, Buffer.concat([ED25519_SPKI, fromB64u(run.player)]));
  writeFileSync(sig, fromB64u(run.signature));
  const r = spawnSync("openssl", ["pkeyutl", "-verify", "-pubin", "-inkey", der, "-keyform", "DER", "-rawin",
                                  "-in", message, "-sigfile", sig], { encoding: "utf8" });
  return r.status === 0 && /Signature Verified Successfully/.test(r.stdout);
}

const json = async (url) => (await fetch(url)).json();
const text = (page, sel) => page.evaluate((s) => document.querySelector(s).textContent, sel);

export function signedTests({ work, startServer, openWorld, gameOver, send, worldRows, data, axeViolations }) {
  const shown = (page, sel) => visible(page, sel);
  const fileItem = async (page, command) => {
    await page.click('.menu[data-access="f"] > button');
    await page.click(`[data-command="${command}"]`);
  };
  // The Send box up, with what it shows.
  const sendBox = async (page) => {
    await fileItem(page, "SendToWorld");
    await waitFor("the Send box", () => shown(page, "#worldName"));
    return page.evaluate(() => ({
      run: document.querySelector("#worldRun").textContent,
      name: document.querySelector("#worldName").value,
      offered: [...document.querySelectorAll("#worldNames option")].map((o) => o.value),
    }));
  };
  const said = async (page) => {
    await waitFor("the World Table's answer", () => shown(page, "#worldResultText"), 30000);
    const t = await text(page, "#worldResultText");
    await page.keyboard.press("Enter");
    await waitFor("the answer to close", async () => !(await shown(page, "#worldResultText")));
    return t;
  };
  const nextGame = async (page) => {
    const ended = Number(await data(page, "gamesEnded"));
    await fileItem(page, "NewGame");
    await gameOver(page, ended + 1);
  };
  // The page with a HI SCORES name kept, as the game keeps it.
  const openWithName = async (browser, url, name) => {
    const page = await openWorld(browser, url);
    await page.evaluate((n) => localStorage.setItem("kestrix-settings", `last_name=${n}\n`), name);
    await page.reload();
    await answer(page);  // no table kept yet: "File not found." again
    await waitFor("the world table's items", () => data(page, "world").then((v) => v === "on"), 20000);
    return page;
  };

  return [
    ["a run sent from the page is signed by the player's key, and openssl checks it from the table", ENGINES, async (browser) => {
      const server = await startServer(join(work, "signed-" + Math.random().toString(36).slice(2)));
      try {
        const page = await openWorld(browser, server.url);
        check((await pageKey(page)) === null, "a key before any run was sent");
        await gameOver(page, 1);
        const box = await sendBox(page);
        check(/^The run of 0 points, \d{4}-\d\d-\d\d\.$/.test(box.run), `the Send box shows: "${box.run}"`);
        const found = await axeViolations(page);
        check(found.length === 0, "axe-core found, in the Send box:\n  " + found.join("\n  "));
        await page.keyboard.press("Escape");
        await waitFor("the Send box to close", async () => !(await shown(page, "#worldName")));

        const answerText = await send(page, "Signed Player");
        check(/ranked 1 on the World Table/.test(answerText), `the answer: "${answerText}" (${await data(page, "playerKeyError")})`);
        const key = await pageKey(page);
        check(key && fromB64u(key).length === 32, `the page's key: ${key}`);
        const { runs } = await json(server.url + "api/runs");
        const run = await json(`${server.url}api/runs/${runs[0].id}`);
        check(run.name === "Signed Player" && run.player === key && /^[A-Za-z0-9_-]{86}$/.test(run.signature),
              `the run: ${JSON.stringify(run)}`);
        const dir = join(work, "openssl-" + Math.random().toString(36).slice(2));
        check(await opensslVerifies(dir, server.url, run), "openssl does not verify the signature");
        check(!(await opensslVerifies(dir, server.url, run, "Signed Player2")), "openssl verifies another name");
        const player = await json(`${server.url}api/players/${key}`);
        check(JSON.stringify(player.names) === '["Signed Player"]', `the key's names: ${JSON.stringify(player)}`);
      } finally {
        await server.stop();
      }
    }],
    ["the names a key holds: offered, marked on the table, and moved to another browser by the key's file", ["chromium"], async (browser) => {
      let server = await startServer(join(work, "names"));
      const downloads = join(work, "downloads");
      let second;
      try {
        const page = await openWithName(browser, server.url, "Hiscore Name");
        await gameOver(page, 1);
        let box = await sendBox(page);
        check(box.name === "Hiscore Name" && box.offered.length === 0, `a first Send box: ${JSON.stringify(box)}`);
        await page.evaluate(() => { document.querySelector("#worldName").value = "  Alpha "; });
        await page.keyboard.press("Enter");
        check(/ranked 1/.test(await said(page)), "Alpha not ranked");
        // Sent while the table is away, a run waits as it was signed, and
        // goes so at the next visit.
        const port = server.port;
        await server.stop();
        await nextGame(page);
        check(/waits/.test(await send(page, "Beta")), "Beta does not wait");
        server = await startServer(join(work, "names"), port);
        await page.reload();
        await waitFor("the waiting run to go", () => data(page, "worldWaiting").then((v) => v === "0"), 30000);
        await answer(page);  // no table kept yet: "File not found." again
        await gameOver(page, 1);
        box = await sendBox(page);
        check(box.name === "Beta" && box.offered.join() === "Beta,Alpha", `the Send box after two runs: ${JSON.stringify(box)}`);
        await page.keyboard.press("Escape");
        const key = await pageKey(page);
        const held = await json(`${server.url}api/players/${key}`);
        check(JSON.stringify(held.names.sort()) === '["Alpha","Beta"]', `the key's names: ${JSON.stringify(held)}`);
        const beta = held.runs.find((r) => r.name === "Beta");
        check(beta && beta.player === key && (await opensslVerifies(join(work, "openssl-beta"), server.url, beta)),
              `the run that waited: ${JSON.stringify(beta)}`);

        // The table: headings, and the player's run marked as such.
        const rows = await worldRows(page);
        const marks = await page.evaluate(() => [document.querySelector("#worldColumns").textContent.split(/\s+/).join(),
                                                 [...document.querySelectorAll("#worldRuns option.mine")].length]);
        check(marks[0] === "Rank,Name,Score,Date" && marks[1] === rows.length && rows.every((r) => /\(yours\)$/.test(r)),
              `the table: ${JSON.stringify(rows)}, ${JSON.stringify(marks)}`);
        const found = await axeViolations(page);
        check(found.length === 0, "axe-core found, in the World Table:\n  " + found.join("\n  "));
        await page.keyboard.press("Escape");

        // Exported: the desktop's format, the seed giving the public key.
        mkdirSync(downloads, { recursive: true });
        await (await page.createCDPSession()).send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
        await fileItem(page, "ExportPlayerKey");
        const file = join(downloads, "kestrix-player.key");
        await waitFor("the key's file", () => existsSync(file) && readFileSync(file, "utf8").endsWith("\n"));
        const lines = readFileSync(file, "utf8").split("\n");
        check(lines[0].startsWith("# Kestrix player key.") && lines[1] === `public: ${key}` &&
              /^secret: [A-Za-z0-9_-]{43}$/.test(lines[2]) && lines.length === 4, `the key's file: ${lines}`);
        const seed = fromB64u(lines[2].slice(8));
        const secret = createPrivateKey({ key: Buffer.concat([ED25519_PKCS8, seed]), format: "der", type: "pkcs8" });
        const derived = createPublicKey(secret).export({ format: "jwk" }).x;
        check(derived === key, "the file's seed gives another key");

        // A second browser with a key of its own takes the file: it asks
        // first, naming the names its own key holds, and then sends as the
        // first, under the first's name.
        second = await launch("chromium", join(work, "chromium-second"));
        const other = await openWorld(second, server.url);
        await gameOver(other, 1);
        check(/ranked/.test(await send(other, "Gamma")), "Gamma not ranked");
        const bad = join(work, "bad.key");
        writeFileSync(bad, lines.slice(0, 2).join("\n") + `\nsecret: ${Buffer.alloc(32, 7).toString("base64url")}\n`);
        const pick = async (path) => {
          const [chooser] = await Promise.all([other.waitForFileChooser(), fileItem(other, "ImportPlayerKey")]);
          await chooser.accept([path]);
        };
        await pick(bad);
        check((await said(other)) === NOT_A_KEY, "a seed of another key taken");
        await pick(file);
        await waitFor("the question", () => shown(other, "#playerReplaceText"), 30000);
        const question = await text(other, "#playerReplaceText");
        check(/Gamma/.test(question) && !/Alpha/.test(question), `the question: "${question}"`);
        const asked = await axeViolations(other);
        check(asked.length === 0, "axe-core found, in the question:\n  " + asked.join("\n  "));
        await other.click("#playerReplace .replayButtons button");  // Replace
        const took = await said(other);
        check(/Alpha/.test(took) && /Beta/.test(took), `the import says: "${took}"`);
        check((await pageKey(other)) === key, "the second browser's key is not the file's");
        await nextGame(other);
        box = await sendBox(other);
        check(box.offered.sort().join() === "Alpha,Beta", `the second browser offers: ${JSON.stringify(box)}`);
        await other.evaluate(() => { document.querySelector("#worldName").value = "Alpha"; });
        await other.keyboard.press("Enter");
        check(/ranked/.test(await said(other)), "Alpha refused from the second browser");
      } finally {
        if (second) await second.close().catch(() => {});
        await server.stop();
      }
    }],
    ["on a phone, the Send box and the World Table take a finger and say what they are", ["chromium"], async (browser) => {
      const server = await startServer(join(work, "phone"));
      try {
        const page = await browser.newPage();
        await page.setViewport({ width: 393, height: 851, deviceScaleFactor: 2.75, isMobile: true, hasTouch: true });
        await page.goto(server.url);
        await answer(page);
        await waitFor("the world table's items", () => data(page, "world").then((v) => v === "on"), 20000);
        await gameOver(page, 1);
        // The controls a finger might aim at, the table's rows among them,
        // narrower or shorter than 44 CSS pixels as shown.
        const small = () => page.evaluate(() => {
          const controls = document.querySelectorAll("button, input, select, [role^=menuitem], #worldRuns option");
          return [...controls].map((e) => [e, e.getBoundingClientRect()])
            .filter(([e, r]) => r.width > 0 && r.height > 0 && !e.closest("[hidden], [inert]") && (r.width < 44 || r.height < 44))
            .map(([e, r]) => `${e.id || e.textContent.trim()} ${Math.round(r.width)}x${Math.round(r.height)}`);
        });
        check(await page.evaluate(() => document.body.classList.contains("touch")), "no touch page");
        await page.click('.menu[data-access="f"] > button');
        await waitFor("the File menu", () => shown(page, '[data-command="ImportPlayerKey"]'));
        const inMenu = await small();
        check(inMenu.length === 0, "too small for a finger, in the File menu: " + inMenu.join(", "));
        await page.click('[data-command="SendToWorld"]');
        await waitFor("the Send box", () => shown(page, "#worldName"));
        const inSend = [...(await small()), ...(await axeViolations(page))];
        check(inSend.length === 0, "in the Send box: " + inSend.join(", "));
        await page.click("#worldSend .replayButtons button:last-child");  // Cancel
        await waitFor("the Send box to close", async () => !(await shown(page, "#worldName")));
        check(/ranked/.test(await send(page, "Phone Player")), "not ranked");
        await worldRows(page);
        const inTable = [...(await small()), ...(await axeViolations(page))];
        check(inTable.length === 0, "in the World Table: " + inTable.join(", "));
      } finally {
        await server.stop();
      }
    }],
    ["over plain HTTP away from this computer nothing is signed or sent", ["chromium"], async (browser) => {
      const server = await startServer(join(work, "plain-http"));
      try {
        // A name only this browser resolves, to this machine: no loopback
        // address, so no secure context.
        const page = await openWorld(browser, `http://kestrix.test:${server.port}/`);
        check(!(await page.evaluate(() => isSecureContext)), "a secure context");
        await gameOver(page, 1);
        await fileItem(page, "SendToWorld");
        check((await said(page)) === INSECURE, "the Send item does not refuse");
        await fileItem(page, "ExportPlayerKey");
        check((await said(page)) === INSECURE, "the Export item does not refuse");
        check((await json(server.url + "api/runs")).total === 0 && (await data(page, "worldSent")) === "insecure",
              "a run was sent");
      } finally {
        await server.stop();
      }
    }, ["--host-resolver-rules=MAP kestrix.test 127.0.0.1"]],
  ];
}
