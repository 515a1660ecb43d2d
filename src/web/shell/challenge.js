// A daily challenge's end, and the day's best runs the page keeps: one
// replay a day in the browser's local storage, the rules of which are the
// game's (TDayBests); here only where they are kept and the box that shows
// the score, the day's best, "Race Again" and, where the page's site is a
// world table, "Send to World Table...".
import { ask, makeBox, pushButton } from "./boxes.js";

const PREFIX = "kestrix-day-";
let box = null;

function toBase64(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
function fromBase64(text) {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; ++i) out[i] = s.charCodeAt(i);
  return out;
}
// A storage the browser refuses (a private window's, a full one) keeps nothing.
function storage() {
  try { return globalThis.localStorage ?? null; } catch { return null; }
}

// Resolves to 1 for Race Again, 2 for Send to World Table..., 0 to close.
async function showEnd(text) {
  if (!box) {
    box = makeBox("challengeEnd", "Daily Challenge");
    box.text = document.createElement("div");
    box.text.style.whiteSpace = "pre-line";
    box.body.append(box.text);
    box.race = pushButton(box.buttons, "Race Again");
    box.send = pushButton(box.buttons, "Send to World Table...");
    box.closeButton = pushButton(box.buttons, "Close");
  }
  box.text.textContent = text;
  const world = document.documentElement.dataset.world === "on";
  box.send.hidden = !world;
  const actions = [[box.race, () => 1]];
  if (world) actions.push([box.send, () => 2]);
  actions.push([box.closeButton, () => 0]);
  return ask(box, box.race, actions);
}

export function install(KX) {
  KX.challengeEnd = showEnd;
  KX.dayPut = (day, bytes) => {
    try {
      storage()?.setItem(PREFIX + day, toBase64(bytes));
      return storage() ? 0 : 1;
    } catch (e) {
      console.error("Cannot keep the day's best: " + e);
      return 1;
    }
  };
  KX.dayList = () => {
    const s = storage();
    if (!s) return [];
    const days = [];
    for (let i = 0; i < s.length; ++i) {
      const key = s.key(i);
      if (key && key.startsWith(PREFIX)) days.push(Number(key.slice(PREFIX.length)));
    }
    return days.filter((d) => Number.isInteger(d) && d >= 0);
  };
  KX.dayGet = (day) => {
    const text = storage()?.getItem(PREFIX + day);
    if (!text) return null;
    try { return fromBase64(text); } catch { return null; }
  };
  KX.dayRemove = (day) => storage()?.removeItem(PREFIX + day);
}
