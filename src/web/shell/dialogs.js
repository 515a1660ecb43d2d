// The boxes the game shows: messages and questions, About, HI SCORES. Each is
// awaited by the game, which holds its loop meanwhile, as the desktop's modal
// dialogs do; while any is up, the keys are the box's alone.
import { cp1252Byte } from "./cp1252.js";
import { closeMenus } from "./menu.js";
import { THiScoreAction } from "./numbers.js";

const $ = (id) => document.getElementById(id);
export let isModal = false;  // the game holds a box up (or is opening one)
export const trace = new URLSearchParams(location.search).has("trace");

// The game's modal scope opens and closes around every box it shows.
export function modal(on) {
  isModal = !!on;
  if (on) closeMenus();
}

function fitWindow(win) {
  win.style.transform = "";
  const s = Math.min(1, (innerWidth - 8) / win.offsetWidth, (innerHeight - 8) / win.offsetHeight);
  if (s < 1) win.style.transform = `scale(${s})`;
}
export function fitOpenBoxes() {
  for (const m of document.querySelectorAll(".modal:not([hidden]) .window")) fitWindow(m);
}

// The boxes up, the last on top. Only the top one takes the pointer and the
// focus; each says what Enter does where the focus is on none of its
// buttons, and what Escape does.
const boxes = [];
export function anyBox() { return boxes.length > 0; }
export function showModal(id, keys = {}) {
  closeMenus();
  const m = $(id);
  if (boxes.length) boxes[boxes.length - 1].element.inert = true;
  boxes.push({ element: m, focus: document.activeElement, ...keys });
  $("app").inert = true;
  m.inert = false;
  m.hidden = false;
  fitWindow(m.querySelector(".window"));
}
export function hideModal(id) {
  const at = boxes.findIndex((b) => b.element.id === id);
  if (at < 0) return;
  const [box] = boxes.splice(at, 1);
  box.element.hidden = true;
  const top = boxes[boxes.length - 1];
  if (!top) { $("app").inert = false; return; }
  top.element.inert = false;
  // Back to the control that had the focus in the box below.
  if (top.element.contains(box.focus)) box.focus.focus();
}

// Keys while a box (or the ended page) is up, before anything else sees
// them; true when they were the boxes'. The box's own controls take them:
// Enter and Space press the focused button, the browser's way. The game,
// which has let go of every key, ignores them, and the menu never sees them.
export function boxKeys(e) {
  if (!isModal && !boxes.length && $("ended").hidden) return false;
  const box = boxes[boxes.length - 1];
  const onButton = box && document.activeElement instanceof HTMLButtonElement &&
    box.element.contains(document.activeElement);
  if (e.key === "Escape") {
    e.preventDefault();  // no window-wide meaning
    if (box && box.escape) box.escape();
  } else if (e.key === "Enter" && box && box.enter && !onButton) {
    e.preventDefault();
    box.enter();
  }
  return true;
}

// ------------------------------------------------------------- messages
// OK, or Yes and No for a question; 1 for OK or Yes.
export function message(text, question) {
  return new Promise((resolve) => {
    $("msgText").textContent = text;
    $("msgIcon").textContent = question ? "?" : "\u2715";
    $("msgIcon").className = question ? "question" : "";
    const buttons = $("msgButtons");
    buttons.replaceChildren();
    let answered = false;
    const answer = (value) => {
      if (answered) return;
      answered = true;
      hideModal("message");
      resolve(value);
    };
    for (const [label, value] of question ? [["Yes", 1], ["No", 0]] : [["OK", 1]]) {
      const b = document.createElement("button");
      b.className = "push";
      b.textContent = label;
      b.onclick = () => answer(value);
      buttons.append(b);
    }
    // As the desktop's boxes: OK or Yes is the default, Escape is OK or No.
    showModal("message", { enter: () => answer(1), escape: () => answer(question ? 0 : 1) });
    buttons.firstChild.focus();
    if (trace) console.log("message=" + text);
  });
}

// ---------------------------------------------------------------- About
export function about(ptr, width, height) {
  const bytes = new Uint8ClampedArray(HEAPU8.slice(ptr, ptr + width * height * 4).buffer);
  $("aboutPicture").getContext("2d").putImageData(new ImageData(bytes, width, height), 0, 0);
  return new Promise((resolve) => {
    const done = () => { hideModal("about"); resolve(); };
    $("aboutOk").onclick = done;
    $("about").querySelector("[data-close]").onclick = done;
    // OK is the default button; there is no cancel button, so no Escape.
    showModal("about", { enter: done });
    $("aboutOk").focus();
  });
}

// ------------------------------------------------------------ HI SCORES
// What the player did, queued until the game asks (THiScoreAction's numbers).
let actions = [];
export let hsWaiting = null;
let cells = [];
export function hiscoreOpen(entry) {
  const client = $("hiscores").querySelector(".client");
  client.querySelectorAll(".cell").forEach((e) => e.remove());
  cells = [];
  // In the order they are painted: names first, then the scores over them.
  const cell = (x, y, text) => {
    const e = document.createElement("div");
    e.className = "cell";
    e.style.left = x + "px";
    e.style.top = y + "px";
    e.textContent = text;
    client.insertBefore(e, $("hsLabel"));
    return e;
  };
  cell(150, 10, "HI-SCORES");
  for (let i = 1; i <= 10; ++i) cells[i] = { name: cell(100, 23 * i + 30, "") };
  for (let i = 1; i <= 10; ++i) cells[i].score = cell(300, 23 * i + 30, "");
  actions = [];
  $("hsLabel").hidden = !entry;
  $("hsEdit").hidden = !entry;
  $("hsEdit").value = "";
  $("hsOk").disabled = !entry;
  showModal("hiscores");
  (entry ? $("hsEdit") : $("hsClose")).focus();
}
export function hiscoreRow(rank, name, score) {
  cells[rank].name.textContent = name;
  cells[rank].score.textContent = String(score);
}
export function hiscoreEntered() { $("hsOk").disabled = true; $("hsClose").focus(); }
function hiscoreAction(action) {
  if (hsWaiting) { const w = hsWaiting; hsWaiting = null; w(action); }
  else actions.push(action);
}
export function hiscoreNext() {
  if (actions.length) return Promise.resolve(actions.shift());
  return new Promise((resolve) => { hsWaiting = resolve; });
}
// The name box's text in the file's character set; its length.
export function hiscoreName(out, capacity) {
  let n = 0;
  for (const ch of $("hsEdit").value) {
    const b = cp1252Byte(ch);
    if (b >= 0 && n < capacity) HEAPU8[out + n++] = b;
  }
  return n;
}
export function hiscoreClose() { hideModal("hiscores"); }

$("hsOk").onclick = () => hiscoreAction(THiScoreAction.Ok);
$("hsClose").onclick = () => hiscoreAction(THiScoreAction.Close);
$("hiscores").querySelector("[data-close]").onclick = () => hiscoreAction(THiScoreAction.Close);
$("hsReset").onclick = () => hiscoreAction(THiScoreAction.Reset);
// The focus moves to Close as the entry is taken: the same Enter must not
// press it as well. An Enter that ends an input method's composition belongs
// to the composition.
$("hsEdit").addEventListener("keydown", (e) => {
  if (e.key === "Enter" && !e.isComposing && e.keyCode !== 229) {
    e.preventDefault();
    hiscoreAction(THiScoreAction.Ok);
  }
});
// Typing refuses what a name cannot hold.
$("hsEdit").addEventListener("input", () => {
  const e = $("hsEdit");
  const kept = [...e.value].filter((ch) => cp1252Byte(ch) >= 0).join("");
  if (kept !== e.value) e.value = kept;
});
