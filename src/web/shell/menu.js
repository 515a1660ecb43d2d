// The menu bar: File, Options, Help, from the pointer and from the keyboard
// (Alt and the access letter, or F10, then the arrows, Enter, Escape and the
// underlined letters). Its items only name their commands.
import { boxKeys, isWatching, menuHeld, onOpen } from "./boxes.js";
import { clearKeys, command } from "./game.js";

const menus = [...document.querySelectorAll(".menu")];
let openMenu = null;   // the .menu shown
let activeItem = null;

// Commands the page answers itself, by name, before the game's.
export const pageCommands = {};

let returnFocus = null;  // what had the focus before the menu took it

function setOpen(element, on) {
  element.classList.toggle("open", on);
  const opener = element.firstElementChild;
  if (opener && opener.hasAttribute("aria-expanded")) opener.setAttribute("aria-expanded", String(on));
}
export function closeMenus() {
  for (const m of document.querySelectorAll(".open")) setOpen(m, false);
  if (activeItem) activeItem.classList.remove("active");
  openMenu = activeItem = null;
  // The focus back where it was, as the menu goes: on nothing where it was
  // on nothing, so that the game's keys go on reaching it.
  if (document.getElementById("menubar").contains(document.activeElement)) {
    if (returnFocus && returnFocus.isConnected && returnFocus !== document.body) returnFocus.focus({ preventScroll: true });
    else document.activeElement.blur();
  }
  returnFocus = null;
}
onOpen(closeMenus);
export function speedCheck(on) {
  const item = document.getElementById("speedItem");
  item.classList.toggle("checked", !!on);
  item.setAttribute("aria-checked", String(!!on));
}

function visibleItems(list) {
  return [...list.children].filter((e) => !e.hidden && (e.classList.contains("item") || e.classList.contains("sub")))
    .map((e) => e.classList.contains("sub") ? e.firstElementChild : e);
}
// The active item has the keyboard's focus too, for a screen reader to say.
function activate(item) {
  if (activeItem) activeItem.classList.remove("active");
  activeItem = item;
  if (item) {
    item.classList.add("active");
    item.focus({ preventScroll: true });
  }
}
function showMenu(menu, first) {
  if (menuHeld()) return;
  const before = returnFocus || document.activeElement;
  closeMenus();
  returnFocus = before;
  clearKeys();  // a menu takes the keyboard: nothing stays held behind it
  openMenu = menu;
  setOpen(menu, true);
  if (first) activate(visibleItems(menu.querySelector(".items"))[0]);
  else menu.firstElementChild.focus({ preventScroll: true });
}
function choose(item) {
  const sub = item.parentElement.classList.contains("sub") ? item.parentElement : null;
  if (sub) { setOpen(sub, true); activate(visibleItems(sub.querySelector(".items"))[0]); return; }
  if (item.classList.contains("disabled")) return;  // Save and Share before a game has ended
  // While a replay plays only its own items act, and they only then.
  if (isWatching() !== item.hasAttribute("data-watch")) return;
  closeMenus();
  const name = item.dataset.command;
  if (pageCommands[name]) pageCommands[name](); else command(name);
}

for (const menu of menus) {
  menu.firstElementChild.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    if (openMenu === menu) closeMenus(); else showMenu(menu, false);
  });
  menu.firstElementChild.addEventListener("pointerenter", () => { if (openMenu && openMenu !== menu) showMenu(menu, false); });
}
for (const item of document.querySelectorAll(".item")) {
  item.addEventListener("pointerenter", () => {
    activate(item);
    const parentList = item.closest(".items");
    for (const s of parentList.querySelectorAll(":scope > .sub.open")) if (s.firstElementChild !== item) setOpen(s, false);
    if (item.parentElement.classList.contains("sub")) setOpen(item.parentElement, true);
  });
  item.addEventListener("click", (e) => { e.stopPropagation(); choose(item); });
}
document.addEventListener("pointerdown", (e) => { if (openMenu && !e.target.closest("#menubar")) closeMenus(); });

// Keys for the page, before the game sees them: everything while a box is
// up, then the menu's access keys and the keys of an open menu.
addEventListener("keydown", (e) => {
  if (boxKeys(e)) return;
  const access = e.altKey && !e.ctrlKey && !e.metaKey && menus.find((m) => m.dataset.access === e.key.toLowerCase());
  if (access || (e.key === "F10" && !e.shiftKey)) {
    e.preventDefault();
    e.stopImmediatePropagation();
    showMenu(access || menus[0], true);
    return;
  }
  if (!openMenu) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  const sub = activeItem && activeItem.closest(".sub.open .items") ? activeItem.closest(".sub") : null;
  const list = sub ? sub.querySelector(".items") : openMenu.querySelector(".items");
  const items = visibleItems(list);
  const at = items.indexOf(activeItem);
  switch (e.key) {
    case "ArrowDown": activate(items[(at + 1) % items.length]); break;
    case "ArrowUp": activate(items[(at - 1 + items.length) % items.length]); break;
    case "ArrowRight":
      if (activeItem && activeItem.parentElement.classList.contains("sub") && !sub) choose(activeItem);
      else showMenu(menus[(menus.indexOf(openMenu) + 1) % menus.length], true);
      break;
    case "ArrowLeft":
      if (sub) { setOpen(sub, false); activate(sub.firstElementChild); }
      else showMenu(menus[(menus.indexOf(openMenu) - 1 + menus.length) % menus.length], true);
      break;
    case "Enter": case " ": if (activeItem) choose(activeItem); break;
    case "Escape": case "Alt": case "F10": closeMenus(); break;
    default: {
      const hit = items.find((i) => { const u = i.querySelector("u"); return u && u.textContent.toLowerCase() === e.key.toLowerCase(); });
      if (hit) choose(hit);
    }
  }
}, true);
addEventListener("keyup", (e) => {
  if (openMenu) e.stopImmediatePropagation();
}, true);
