// The stack of boxes up, the last on top, and what holds the menu meanwhile:
// the game's modal scope around each of its boxes; while a replay is watched
// only the watching's own items act (menu.js). Every box of the page opens and closes through here; the menu
// asks here whether it may open, and is told to close when a box opens.
const $ = (id) => document.getElementById(id);

let isModal = false;   // the game holds a box up (or is opening one)
let watching = false;  // a replay plays: only the items marked data-watch act
const boxes = [];
const openListeners = [];

// Called as anything that takes the menu's place opens.
export function onOpen(listener) { openListeners.push(listener); }
function opening() { for (const f of openListeners) f(); }

// The game's modal scope opens and closes around every box it shows.
export function modal(on) {
  isModal = !!on;
  if (on) opening();
}
export function setWatching(on) {
  watching = !!on;
  document.documentElement.classList.toggle("watching", watching);
  if (on) opening();
}
export function isWatching() { return watching; }
export function anyBox() { return boxes.length > 0; }
// Whether the menu must stay shut.
export function menuHeld() { return isModal || boxes.length > 0; }

function fitWindow(win) {
  win.style.transform = "";
  const s = Math.min(1, (innerWidth - 8) / win.offsetWidth, (innerHeight - 8) / win.offsetHeight);
  if (s < 1) win.style.transform = `scale(${s})`;
}
export function fitOpenBoxes() {
  for (const m of document.querySelectorAll(".modal:not([hidden]) .window")) fitWindow(m);
}

// Only the top box takes the pointer and the focus; each says what Enter
// does where the focus is on none of its buttons, and what Escape does.
export function showModal(id, keys = {}) {
  opening();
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

// A box of the page's own make: a caption with its close button, a client,
// buttons at its foot; its parts, for the module that fills it.
export function makeBox(id, caption) {
  const modal = document.createElement("div");
  modal.className = "modal";
  modal.id = id;
  modal.hidden = true;
  modal.innerHTML = `<div class="window" role="dialog" aria-modal="true" aria-labelledby="${id}Title">` +
    `<div class="caption"><span id="${id}Title"></span>` +
    `<button data-close title="Close" aria-label="Close">&#10005;</button></div>` +
    `<div class="client replayClient"><div class="replayBody"></div><div class="replayButtons"></div></div></div>`;
  modal.querySelector(".caption span").textContent = caption;
  document.body.append(modal);
  return { modal, body: modal.querySelector(".replayBody"), buttons: modal.querySelector(".replayButtons"),
           close: modal.querySelector("[data-close]") };
}
export function pushButton(parent, text) {
  const b = document.createElement("button");
  b.className = "push";
  b.textContent = text;
  parent.append(b);
  return b;
}
// Shows a box made by makeBox and waits for one of its ways out: `actions`
// are [button, value] pairs; Enter presses the first, Escape and the close
// button the last. Resolves to the chosen action's value().
export function ask(b, focus, actions) {
  return new Promise((resolve) => {
    const finish = (value) => {
      for (const [element] of actions) element.onclick = null;
      b.close.onclick = null;
      hideModal(b.modal.id);
      resolve(value);
    };
    for (const [element, value] of actions) element.onclick = () => finish(value());
    b.close.onclick = () => finish(actions[actions.length - 1][1]());
    showModal(b.modal.id, { enter: () => finish(actions[0][1]()), escape: () => b.close.onclick() });
    focus.focus();
  });
}
