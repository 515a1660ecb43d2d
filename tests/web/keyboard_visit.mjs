// A first visit played from the keyboard alone, in any engine puppeteer
// drives (Chromium over CDP, Firefox over WebDriver BiDi): every step is a
// key through page.keyboard; the page is only read, and its storage set up
// where a step needs a table or a save that fails.
//   await keyboardVisit(page)  — page: the game just opened on a fresh profile
// Every wait is for something the page shows, with a generous deadline.
import { running, speed, stored, visible } from "./page.mjs";
import { check, sleep, waitFor } from "./wait.mjs";

// The focused control by its id, or a message's button by its label.
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e && e !== document.body ? e.id || e.textContent : "";
});
// HI SCORES waits on the player: nothing it was given is still to be done.
const hiScoresWaiting = (page) => page.evaluate(() => !!KX.hsWaiting);

async function gone(page, sel, what) {
  await waitFor(what, async () => !(await visible(page, sel)));
}
async function message(page, text) {
  await waitFor(`the message "${text}"`, () => visible(page, "#message"));
  const shown = await page.$eval("#msgText", (e) => e.textContent);
  check(shown === text, `the message said "${shown}", not "${text}"`);
}
// The menu from its access key, then an item by the arrows or its own key.
async function menu(page, access, ...keys) {
  await page.keyboard.down("Alt");
  await page.keyboard.press(access);
  await page.keyboard.up("Alt");
  for (const k of keys) await page.keyboard.press(k);
}
async function focusOn(page, id) {
  await waitFor(`the focus on ${id}`, async () => (await focused(page)) === id);
}

export async function keyboardVisit(page) {
  // The first visit's message: OK has the focus, Enter presses it.
  await message(page, "File not found.");
  check((await focused(page)) === "OK", `the message's focus is on "${await focused(page)}"`);
  await menu(page, "f");
  check(!(await page.$(".menu.open")), "the menu opened behind the message");
  await page.keyboard.press("Enter");
  await gone(page, "#message", "Enter to close the message");
  await running(page, "the first game");

  // Paused, so that no game ends before the table below is the current one.
  await page.keyboard.press("p");
  const low = Array.from({ length: 10 }, (_, i) => `low${i + 1}\r\n-5\r\n`).join("");
  await page.evaluate(async (t) => KX.storeWrite(new TextEncoder().encode(t)), low);

  // Hi Scores reads it. Escape means nothing there; Enter presses Close.
  await menu(page, "o", "ArrowUp", "Enter");  // the last item
  await waitFor("Hi Scores", () => visible(page, "#hiscores"));
  await focusOn(page, "hsClose");
  await waitFor("Hi Scores to wait for the player", () => hiScoresWaiting(page));
  await page.keyboard.press("Escape");
  check((await visible(page, "#hiscores")) && (await hiScoresWaiting(page)), "Escape closed Hi Scores");
  await page.keyboard.press("Enter");
  await gone(page, "#hiscores", "Enter on Close to close Hi Scores");

  // A new game, resumed with Enter, driven, played to its end.
  await menu(page, "f", "n");
  await page.keyboard.press("Enter");
  await page.keyboard.down("ArrowUp");
  await waitFor("Up to drive the car", async () => (await speed(page)) > 0, 20000);
  await page.keyboard.up("ArrowUp");

  // GAME OVER, the name typed and entered, Close pressed with Space.
  await waitFor("the name box", () => visible(page, "#hsEdit"), 90000);
  await focusOn(page, "hsEdit");
  await page.keyboard.type("Kay Board");
  await page.keyboard.press("Enter");
  await focusOn(page, "hsClose");
  check(await page.$eval("#hsOk", (b) => b.disabled), "the name was not entered");
  await page.keyboard.press("Space");
  await gone(page, "#hiscores", "Space on Close to close the name box");
  check(/^Kay Board\r\n0\r\n/.test(await stored(page)), "the name was not saved first");

  // Hi Scores shows it; Space closes.
  await menu(page, "o", "ArrowUp", "Enter");  // the last item
  await waitFor("Hi Scores", () => visible(page, "#hiscores"));
  const rows = await page.$$eval("#hiscores .cell", (cells) => cells.map((c) => c.textContent));
  check(rows.includes("Kay Board"), "Hi Scores lacks the name: " + rows.join("|"));
  await focusOn(page, "hsClose");
  await page.keyboard.press("Space");
  await gone(page, "#hiscores", "Space on Close to close Hi Scores");

  // About, its title centred over its picture: Escape leaves it open, Enter
  // closes it.
  await menu(page, "h", "Enter");
  await waitFor("About", () => visible(page, "#about"));
  const offCentre = await page.evaluate(() => {
    const text = document.createRange();
    text.selectNodeContents(document.getElementById("aboutTitle"));
    const t = text.getBoundingClientRect();
    const p = document.getElementById("aboutPicture").getBoundingClientRect();
    return (t.left + t.right) / 2 - (p.left + p.right) / 2;
  });
  check(Math.abs(offCentre) <= 1, `the About box's title is ${offCentre} px off its picture's centre`);
  await page.keyboard.press("Escape");
  check(await visible(page, "#about"), "Escape closed the About box");
  await page.keyboard.press("Enter");
  await gone(page, "#about", "Enter to close the About box");

  // Quit in a new game, with the table held by another game so that saves
  // fail: each failure's message, then the question, over HI SCORES, which
  // keeps the keys until it closes.
  await page.evaluate(() => new Promise((held) => {
    navigator.locks.request("kestrix-hiscore.txt", () => {
      held();
      return new Promise((letGo) => { window.letGoOfTable = letGo; });
    });
  }));
  await menu(page, "f", "n");
  await running(page, "the new game");
  await menu(page, "f", "q");
  await waitFor("the name box after Quit", () => visible(page, "#hsEdit"), 90000);
  await focusOn(page, "hsEdit");
  await page.keyboard.type("Quitter");
  await page.keyboard.press("Enter");
  await focusOn(page, "hsClose");
  const busy = "hiscore.txt is being saved by another game.";
  await page.keyboard.press("Enter");
  await message(page, busy);
  await page.keyboard.press("Enter");
  await gone(page, "#message", "Enter to close the message");
  check(await visible(page, "#hiscores"), "HI SCORES closed with its table unsaved");
  await focusOn(page, "hsClose");
  // Escape is the message's OK; on the question it is No.
  await page.keyboard.press("Enter");
  await message(page, busy);
  await page.keyboard.press("Escape");
  await message(page, "The high scores could not be saved. Close without saving?");
  check((await focused(page)) === "Yes", `the question's focus is on "${await focused(page)}"`);
  await page.keyboard.press("Escape");
  await gone(page, "#message", "Escape to answer No");
  check(await visible(page, "#hiscores"), "No closed HI SCORES");
  await focusOn(page, "hsClose");
  await page.keyboard.press("Enter");
  await message(page, busy);
  await page.keyboard.press("Space");
  await message(page, "The high scores could not be saved. Close without saving?");
  await page.keyboard.press("Enter");
  await waitFor("the game to end", () => visible(page, "#ended"));
  await page.evaluate(() => window.letGoOfTable());
  check(!/Quitter/.test(await stored(page)), "a save reported failed was made");
}
