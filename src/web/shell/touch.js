// The touch screen's controls at the picture's edges, shown once the page is
// touched (or at once on a coarse pointer); each holds its key (a virtual key
// the game reads, named as vk names it) while pressed.
import { touch } from "./game.js";
import { vk } from "./numbers.js";

addEventListener("touchstart", () => document.body.classList.add("touch"), { passive: true });
if (matchMedia("(pointer: coarse)").matches) document.body.classList.add("touch");
for (const b of document.querySelectorAll("#touch button")) {
  const key = vk[b.dataset.key];
  const set = (down) => {
    b.classList.toggle("held", down);
    touch(key, down);
  };
  // Two fingers may share a control: its key stays down until the last lifts.
  const fingers = new Set();
  b.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    b.setPointerCapture(e.pointerId);
    fingers.add(e.pointerId);
    if (fingers.size === 1) set(true);
  });
  for (const end of ["pointerup", "pointercancel", "lostpointercapture"])
    b.addEventListener(end, (e) => { if (fingers.delete(e.pointerId) && fingers.size === 0) set(false); });
  b.addEventListener("contextmenu", (e) => e.preventDefault());
}
