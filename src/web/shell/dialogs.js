// The boxes the game shows: messages and questions, About, HI SCORES. Each is
// awaited by the game, which holds its loop meanwhile, as the desktop's modal
// dialogs do; the stack they go up on (boxes.js) gives them the keys.
import { hideModal, showModal } from "./boxes.js";
import { cp1252Byte } from "./cp1252.js";
import { THiScoreAction } from "./numbers.js";

const $ = (id) => document.getElementById(id);
export const trace = new URLSearchParams(location.search).has("trace");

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
