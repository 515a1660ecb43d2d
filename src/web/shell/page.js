// The page around the game: the picture, the menu, the dialogs, the touch
// controls and the table's storage. The game itself (kestrix.js and its
// WebAssembly) calls in through KX and waits on its promises; the page calls
// the game through the few functions it exports.
"use strict";

const $ = (id) => document.getElementById(id);
const cp1252 = new TextDecoder("windows-1252");
// The characters Windows-1252 holds in 0x80 to 0x9F, for the way back.
const CP1252_HIGH = "\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039" +
  "\u0152\u008D\u017D\u008F\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161" +
  "\u203A\u0153\u009D\u017E\u0178";
// A name's character as its byte, or -1 where the file cannot hold it (control
// characters, and what Windows-1252 has no byte for).
function cp1252Byte(ch) {
  const c = ch.codePointAt(0);
  if (c < 0x20 || c === 0x7F) return -1;
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  const at = CP1252_HIGH.indexOf(ch);
  return at >= 0 && c >= 0x100 ? 0x80 + at : -1;
}

const STORE = { None: 0, NotFound: 1, InvalidName: 2, AccessDenied: 3, TooManyFiles: 4, Busy: 5, Io: 6 };
const STORE_CHANGED = -1;  // not an error: the file changed since it was read
function sameBytes(a, b) {
  if (a === null || b === null) return a === b;
  if (a.byteLength !== b.byteLength) return false;
  const x = new Uint8Array(a), y = new Uint8Array(b);
  return x.every((v, i) => v === y[i]);
}

const KX = {
  trace: new URLSearchParams(location.search).has("trace"),
  wake: null,
  storeBytes: null,
  upload: null,
  isModal: false,

  text(ptr, length) { return cp1252.decode(HEAPU8.subarray(ptr, ptr + length)); },

  // ------------------------------------------------------------ the picture
  screen: $("screen"),
  ctx: $("screen").getContext("2d", { alpha: false }),
  image: null,
  present(ptr, first, count) {
    if (!this.image || this.image.data.buffer !== HEAPU8.buffer || this.imagePtr !== ptr) {
      this.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, ptr, 640 * 480 * 4), 640, 480);
      this.imagePtr = ptr;
    }
    this.show(this.image, first, count);
    if (!this.firstFrameAt) this.firstFrameAt = performance.now();  // for bench/perf.sh
  },
  // Rows of a 640 by 480 frame onto the canvas, shrunk where the screen has
  // fewer pixels than the frame.
  show(image, first, count) {
    if (this.shrink) this.shrinkRows(image.data, first, count);
    else this.ctx.putImageData(image, 0, 0, 0, first, 640, count);
  },

  // Below one screen pixel a frame pixel, the browsers' own smoothing drops
  // some of the wireframe's one-pixel lines (WebKit samples too few pixels),
  // and square pixels drop whole rows of them. So the canvas takes the
  // screen's own pixels, each the average of the frame's pixels it covers:
  // every line stays, dimmed by at most its share of the pixel it falls in.
  shrink: null,
  shrinkTo(width, height) {
    const spans = (from, to) => {
      const scale = to / from, at = new Int32Array(from), weight = new Float32Array(from);
      for (let i = 0; i < from; ++i) {
        at[i] = Math.min(to - 1, Math.floor(i * scale));
        // The rest of the pixel's share, if any, goes to the next one.
        weight[i] = at[i] + 1 >= to ? scale : Math.min(at[i] + 1, (i + 1) * scale) - i * scale;
      }
      return { scale, at, weight };
    };
    const out = new ImageData(width, height);
    this.shrink = { width, height, x: spans(640, width), y: spans(480, height), out,
                    out32: new Uint32Array(out.data.buffer), frame32: null,
                    line: new Float32Array(width * 3 + 3), sum: new Float32Array(width * height * 3 + 3) };
  },
  // A pixel a 32-bit word, read and written whole: R in the low byte.
  shrinkRows(data, first, count) {
    const s = this.shrink, { width, line, sum, out32 } = s;
    if (!s.frame32 || s.frame32.buffer !== data.buffer || s.frame32.byteOffset !== data.byteOffset)
      s.frame32 = new Uint32Array(data.buffer, data.byteOffset, 640 * 480);
    const frame = s.frame32;
    const xAt = s.x.at, xWeight = s.x.weight, xScale = s.x.scale;
    const yAt = s.y.at, yWeight = s.y.weight, yScale = s.y.scale;
    const top = yAt[first], end = Math.min(s.height, yAt[first + count - 1] + 2);
    sum.fill(0, top * width * 3, end * width * 3);
    for (let j = Math.floor(top / yScale), last = Math.min(480, Math.ceil(end / yScale)); j < last; ++j) {
      // Most of the picture is black: only what lies between a row's first
      // and last lit pixels is added up.
      let low = -1, high = -1;
      for (let i = 0, p = j * 640; i < 640; ++i, ++p) {
        const pixel = frame[p];
        if ((pixel & 0xFFFFFF) === 0) continue;
        const r = pixel & 255, g = (pixel >> 8) & 255, b = (pixel >> 16) & 255;
        const x = xAt[i] * 3, w = xWeight[i], v = xScale - w;
        line[x] += r * w; line[x + 1] += g * w; line[x + 2] += b * w;
        line[x + 3] += r * v; line[x + 4] += g * v; line[x + 5] += b * v;
        if (low < 0) low = x;
        high = x + 6;
      }
      if (low < 0) continue;
      for (let n = 0; n < 2; ++n) {
        const row = yAt[j] + n, weight = n === 0 ? yWeight[j] : yScale - yWeight[j];
        if (row < top || row >= end || weight <= 0) continue;
        for (let k = low, at = row * width * 3; k < high; ++k) sum[at + k] += line[k] * weight;
      }
      line.fill(0, low, high);
    }
    for (let k = top * width * 3, p = top * width; k < end * width * 3; k += 3, ++p)
      out32[p] = (0xFF000000 | ((sum[k + 2] + 0.5) << 16) | ((sum[k + 1] + 0.5) << 8) | (sum[k] + 0.5)) >>> 0;
    this.ctx.putImageData(s.out, 0, 0, 0, top, width, end - top);
  },

  windowText(x, y, text) {
    const c = this.ctx;
    // Drawn at the frame's coordinates whatever the canvas's size.
    if (this.shrink) c.setTransform(this.shrink.width / 640, 0, 0, this.shrink.height / 480, 0, 0);
    c.font = "19px sans-serif";
    const m = c.measureText(text);
    const ascent = Math.ceil(m.fontBoundingBoxAscent || 18);
    const height = ascent + Math.ceil(m.fontBoundingBoxDescent || 5);
    c.fillStyle = "#000";
    c.fillRect(x, y, Math.ceil(m.width), height);
    c.fillStyle = "#fff";
    c.fillText(text, x, y + ascent);
    c.setTransform(1, 0, 0, 1, 0, 0);
  },
  invalidate() { this.ctx.fillStyle = "#000"; this.ctx.fillRect(0, 0, this.screen.width, this.screen.height); },
  closed() { closeMenus(); $("ended").hidden = false; },
  speedCheck(on) { $("speedItem").classList.toggle("checked", !!on); },
  modal(on) { this.isModal = !!on; if (on) closeMenus(); },

  // ---------------------------------------------------------------- waiting
  channel: null,
  yieldNow() {
    if (!this.channel) this.channel = new MessageChannel();
    return new Promise((resolve) => {
      this.channel.port1.onmessage = () => resolve();
      this.channel.port2.postMessage(0);
    });
  },
  waitEvent(pollMs) {
    return new Promise((resolve) => {
      let timer = 0;
      this.wake = () => { clearTimeout(timer); this.wake = null; resolve(); };
      if (pollMs > 0) timer = setTimeout(this.wake, pollMs);
    });
  },
  wakeUp() { if (this.wake) this.wake(); },

  // ------------------------------------------------------------- messages
  message(text, question) {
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
      if (this.trace) console.log("message=" + text);
    });
  },

  about(ptr, width, height) {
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
  },

  // --------------------------------------------------------- HI SCORES box
  hsActions: [],
  hsWaiting: null,
  hiscoreOpen(entry) {
    const client = $("hiscores").querySelector(".client");
    client.querySelectorAll(".cell").forEach((e) => e.remove());
    this.hsCells = [];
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
    for (let i = 1; i <= 10; ++i) this.hsCells[i] = { name: cell(100, 23 * i + 30, "") };
    for (let i = 1; i <= 10; ++i) this.hsCells[i].score = cell(300, 23 * i + 30, "");
    this.hsActions = [];
    $("hsLabel").hidden = !entry;
    $("hsEdit").hidden = !entry;
    $("hsEdit").value = "";
    $("hsOk").disabled = !entry;
    showModal("hiscores");
    (entry ? $("hsEdit") : $("hsClose")).focus();
  },
  hiscoreRow(rank, name, score) {
    this.hsCells[rank].name.textContent = name;
    this.hsCells[rank].score.textContent = String(score);
  },
  hiscoreEntered() { $("hsOk").disabled = true; $("hsClose").focus(); },
  hiscoreAction(action) {
    if (this.hsWaiting) { const w = this.hsWaiting; this.hsWaiting = null; w(action); }
    else this.hsActions.push(action);
  },
  hiscoreNext() {
    if (this.hsActions.length) return Promise.resolve(this.hsActions.shift());
    return new Promise((resolve) => { this.hsWaiting = resolve; });
  },
  hiscoreName(out, capacity) {
    let n = 0;
    for (const ch of $("hsEdit").value) {
      const b = cp1252Byte(ch);
      if (b >= 0 && n < capacity) HEAPU8[out + n++] = b;
    }
    return n;
  },
  hiscoreClose() { hideModal("hiscores"); },

  // ------------------------------------------------ the table as a file
  download(ptr, length) {
    const blob = new Blob([HEAPU8.slice(ptr, ptr + length)], { type: "text/plain" });
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = "hiscore.txt";
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  },
  uploadLength() { return this.upload ? this.upload.length : -1; },
  uploadTake(out) { HEAPU8.set(this.upload, out); this.upload = null; },

  // ------------------------------------------------------------ storage
  // One object store, "files", holding hiscore.txt's bytes under its name.
  database: null,
  open() {
    if (!this.database) {
      this.database = new Promise((resolve, reject) => {
        const request = indexedDB.open("kestrix", 1);
        request.onupgradeneeded = () => request.result.createObjectStore("files");
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
        request.onblocked = () => reject(new DOMException("blocked", "InvalidStateError"));
      });
      this.database.catch(() => { this.database = null; });
    }
    return this.database;
  },
  storeError(e) {
    const name = e && e.name;
    if (name === "QuotaExceededError") return STORE.Io | (28 << 4);  // no space left
    if (name === "SecurityError" || name === "InvalidStateError" || name === "UnknownError" ||
        typeof indexedDB === "undefined") return STORE.AccessDenied;
    return STORE.Io | (5 << 4);  // an input/output error
  },
  // What the last read found, whole: the bytes, null where there was no file,
  // undefined where the read failed.
  seen: undefined,
  async storeRead() {
    this.storeBytes = null;
    this.seen = undefined;
    try {
      const db = await this.open();
      const value = await new Promise((resolve, reject) => {
        const get = db.transaction("files").objectStore("files").get("hiscore.txt");
        get.onsuccess = () => resolve(get.result);
        get.onerror = () => reject(get.error);
      });
      this.seen = value === undefined ? null : value;
      if (value === undefined) return STORE.NotFound;
      this.storeBytes = new Uint8Array(value);
      return STORE.None;
    } catch (e) {
      return this.storeError(e);
    }
  },
  // Puts the bytes; given what the file was expected to hold (see `seen`),
  // only if it still holds that, in the same transaction: else nothing is
  // written and the answer is STORE_CHANGED, for the update to start again
  // from what another tab wrote.
  async storeWrite(bytes, expected) {
    try {
      const db = await this.open();
      return await new Promise((resolve, reject) => {
        // Strict: on disk before the save is reported done.
        const tx = db.transaction("files", "readwrite", { durability: "strict" });
        const files = tx.objectStore("files");
        let changed = false;
        if (expected === undefined) {
          files.put(bytes.buffer, "hiscore.txt");
        } else {
          const get = files.get("hiscore.txt");
          get.onsuccess = () => {
            changed = !sameBytes(get.result === undefined ? null : get.result, expected);
            if (!changed) files.put(bytes.buffer, "hiscore.txt");
          };
        }
        tx.oncomplete = () => resolve(changed ? STORE_CHANGED : STORE.None);
        tx.onerror = tx.onabort = () => reject(tx.error);
      });
    } catch (e) {
      return this.storeError(e);
    }
  },
  // An update's write: against what its read found.
  storeSwap(bytes) { return this.storeWrite(bytes, this.seen); },
  // The table's lock across tabs: read, merge and write under it, as the
  // desktop's games hold their folder's lock. Where the page has no Web Locks
  // (plain http away from this machine is no secure context) the writes
  // against what was read keep the tabs' entries instead.
  release: null,
  storeLock(ms) {
    if (!navigator.locks) return Promise.resolve(STORE.None);
    return new Promise((resolve) => {
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), ms);
      navigator.locks.request("kestrix-hiscore.txt", { signal: abort.signal }, () => {
        clearTimeout(timer);
        resolve(STORE.None);
        return new Promise((release) => { this.release = release; });
      }).catch((e) => {
        clearTimeout(timer);
        resolve(e && e.name === "AbortError" ? STORE.Busy : STORE.None);
      });
    });
  },
  storeUnlock() { if (this.release) { this.release(); this.release = null; } },
};

// ---------------------------------------------------------------- the game
const COMMAND = { Upload: 11 };
function command(n) {
  closeMenus();
  if (n === "upload") { $("upload").click(); return; }
  if (typeof _kx_command === "function") _kx_command(Number(n));
}

$("upload").addEventListener("change", async () => {
  const file = $("upload").files[0];
  $("upload").value = "";
  if (!file) return;
  KX.upload = new Uint8Array(await file.arrayBuffer());
  command(COMMAND.Upload);
});

function clearKeys() { if (typeof _kx_clear_keys === "function") _kx_clear_keys(); }

// The picture as large as the page allows, its shape kept, its pixels
// square and sharp.
function fit() {
  const stage = $("stage");
  const scale = Math.min(stage.clientWidth / 640, stage.clientHeight / 480);
  const width = Math.floor(640 * scale), height = Math.floor(480 * scale);
  KX.screen.style.width = width + "px";
  KX.screen.style.height = height + "px";
  const screenWidth = Math.round(width * devicePixelRatio), screenHeight = Math.round(height * devicePixelRatio);
  const shrink = screenWidth < 640 || screenHeight < 480;
  const s = KX.shrink;
  if (shrink ? !s || s.width !== screenWidth || s.height !== screenHeight : s) {
    if (shrink) KX.shrinkTo(screenWidth, screenHeight); else KX.shrink = null;
    KX.screen.width = shrink ? screenWidth : 640;  // which clears it: the last frame again
    KX.screen.height = shrink ? screenHeight : 480;
    KX.invalidate();
    if (KX.image && KX.image.data.buffer === HEAPU8.buffer) KX.show(KX.image, 0, 480);
  }
  // Square pixels from one screen pixel a frame pixel up; shrunk, the canvas
  // is already at the screen's pixels, give or take the rounding.
  KX.screen.style.imageRendering = shrink ? "auto" : "pixelated";
  for (const m of document.querySelectorAll(".modal:not([hidden]) .window")) fitWindow(m);
}
function fitWindow(win) {
  win.style.transform = "";
  const s = Math.min(1, (innerWidth - 8) / win.offsetWidth, (innerHeight - 8) / win.offsetHeight);
  if (s < 1) win.style.transform = `scale(${s})`;
}
// The boxes up, the last on top. Only the top one takes the pointer and the
// focus; each says what Enter does where the focus is on none of its
// buttons, and what Escape does.
const boxes = [];
function showModal(id, keys = {}) {
  closeMenus();
  const m = $(id);
  if (boxes.length) boxes[boxes.length - 1].element.inert = true;
  boxes.push({ element: m, focus: document.activeElement, ...keys });
  $("app").inert = true;
  m.inert = false;
  m.hidden = false;
  fitWindow(m.querySelector(".window"));
}
function hideModal(id) {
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
addEventListener("resize", fit);

// ---------------------------------------------------------------- dialogs
$("hsOk").onclick = () => KX.hiscoreAction(1);
$("hsClose").onclick = () => KX.hiscoreAction(2);
$("hiscores").querySelector("[data-close]").onclick = () => KX.hiscoreAction(2);
$("hsReset").onclick = () => KX.hiscoreAction(3);
// The focus moves to Close as the entry is taken: the same Enter must not
// press it as well. An Enter that ends an input method's composition belongs
// to the composition.
$("hsEdit").addEventListener("keydown", (e) => {
  if (e.key === "Enter" && !e.isComposing && e.keyCode !== 229) {
    e.preventDefault();
    KX.hiscoreAction(1);
  }
});
// Typing refuses what a name cannot hold.
$("hsEdit").addEventListener("input", () => {
  const e = $("hsEdit");
  const kept = [...e.value].filter((ch) => cp1252Byte(ch) >= 0).join("");
  if (kept !== e.value) e.value = kept;
});
$("again").onclick = () => location.reload();

// ------------------------------------------------------------------ menus
const menus = [...document.querySelectorAll(".menu")];
let openMenu = null;   // the .menu shown
let activeItem = null;

function closeMenus() {
  for (const m of document.querySelectorAll(".open")) m.classList.remove("open");
  if (activeItem) activeItem.classList.remove("active");
  openMenu = activeItem = null;
}
function visibleItems(list) {
  return [...list.children].filter((e) => e.classList.contains("item") || e.classList.contains("sub"))
    .map((e) => e.classList.contains("sub") ? e.firstElementChild : e);
}
function activate(item) {
  if (activeItem) activeItem.classList.remove("active");
  activeItem = item;
  if (item) item.classList.add("active");
}
function showMenu(menu, first) {
  if (KX.isModal || boxes.length) return;
  closeMenus();
  clearKeys();  // a menu takes the keyboard: nothing stays held behind it
  openMenu = menu;
  menu.classList.add("open");
  if (first) activate(visibleItems(menu.querySelector(".items"))[0]);
}
function choose(item) {
  const sub = item.parentElement.classList.contains("sub") ? item.parentElement : null;
  if (sub) { sub.classList.add("open"); activate(visibleItems(sub.querySelector(".items"))[0]); return; }
  command(item.dataset.command);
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
    for (const s of parentList.querySelectorAll(":scope > .sub.open")) if (s.firstElementChild !== item) s.classList.remove("open");
    if (item.parentElement.classList.contains("sub")) item.parentElement.classList.add("open");
  });
  item.addEventListener("click", (e) => { e.stopPropagation(); choose(item); });
}
document.addEventListener("pointerdown", (e) => { if (openMenu && !e.target.closest("#menubar")) closeMenus(); });

// Keys for the page, before the game sees them: the menu's access keys, and
// everything while a menu or a dialog is up.
addEventListener("keydown", (e) => {
  if (KX.isModal || boxes.length || !$("ended").hidden) {
    // The box's own controls take the keys: Enter and Space press the
    // focused button, the browser's way. The game, which has let go of every
    // key, ignores them, and the menu never sees them.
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
    return;
  }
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
      if (sub) { sub.classList.remove("open"); activate(sub.firstElementChild); }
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
addEventListener('keyup', (e) => {
  if (openMenu) e.stopImmediatePropagation();
}, true);

// ------------------------------------------------------------ touch screen
// Shown once the page is touched; each control holds its key while pressed.
addEventListener("touchstart", () => { if (!document.body.classList.contains("touch")) { document.body.classList.add("touch"); } }, { passive: true });
if (matchMedia("(pointer: coarse)").matches) document.body.classList.add("touch");
for (const b of document.querySelectorAll("#touch button")) {
  const vk = Number(b.dataset.vk);
  const set = (down) => {
    b.classList.toggle("held", down);
    if (typeof _kx_touch === "function") _kx_touch(vk, down ? 1 : 0);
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

// --------------------------------------------------------------- start-up
var Module = {
  print: (text) => console.log(text),
  printErr: (text) => console.error(text),
};
fit();
KX.invalidate();
if ("serviceWorker" in navigator && location.protocol !== "file:")
  navigator.serviceWorker.register("sw.js").catch(() => {});
