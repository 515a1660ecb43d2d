// Options "Keys..." and "Sound": the Keys box the game fills and awaits
// (websettings.cpp), the menu's marks for them, and the game's sounds through
// Web Audio. The audio starts at the player's first key or touch, as
// browsers require; a browser without it plays silent.
import { hideModal, showModal } from "./boxes.js";
import { TKeysAction } from "./numbers.js";

const $ = (id) => document.getElementById(id);

// ------------------------------------------------------------------ the box
// The box only shows what the game's chooser says (websettings.cpp): each
// button's text, which slot waits, the message.
let box = null;
let rows = [];
let capturing = false;  // a slot waits for a key, as the game last said
let actions = [];
let waiting = null;
let kx = null;  // the page's KX, as install was given it

function act(action) {
  if (waiting) { const w = waiting; waiting = null; w(action); } else actions.push(action);
}
// A key for the waiting slot, by the browser's names for it; none for Clear.
function key(code, name) {
  kx.keysEvent = { code, key: name };
  act(TKeysAction.Key);
}
function build() {
  box = document.createElement("div");
  box.className = "modal";
  box.id = "keys";
  box.hidden = true;
  box.innerHTML = `<div class="window" role="dialog" aria-modal="true" aria-labelledby="keysCaption"><div class="caption"><span id="keysCaption">Keys</span><button data-close title="Close" aria-label="Close">&#10005;</button></div>
    <div class="client replayClient"><table id="keysTable"><tr><th>Control</th><th>Key</th><th>Second key</th></tr></table>
    <div id="keysMessage" role="status" style="min-height:32px; margin-top:8px"></div>
    <div class="replayButtons"><button class="push" id="keysClear" disabled>Clear</button><button class="push" id="keysDefaults">Defaults</button>
    <button class="push" id="keysOk">OK</button><button class="push" id="keysCancel">Cancel</button></div></div></div>`;
  document.body.append(box);
  $("keysClear").onclick = () => { if (capturing) key("", ""); };
  $("keysDefaults").onclick = () => act(TKeysAction.Defaults);
  $("keysOk").onclick = () => act(TKeysAction.Ok);
  $("keysCancel").onclick = () => act(TKeysAction.Cancel);
  box.querySelector("[data-close]").onclick = $("keysCancel").onclick;
  // While a slot waits, every key is its (Escape excepted: boxes.js hands
  // that to the box's escape).
  addEventListener("keydown", (e) => {
    if (!capturing || box.hidden || e.key === "Escape" || e.repeat) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    key(e.code, e.key);
  }, true);
}

// The box's part of the page's KX: the game opens it, shows it and awaits it.
function installBox(KX) {
  kx = KX;
  KX.keysOpen = () => {
    if (!box) build();
    actions = [];
    capturing = false;
    $("keysMessage").textContent = "";
    showModal("keys", {
      escape: () => { if (capturing) key("Escape", "Escape"); else act(TKeysAction.Cancel); },
      enter: () => { if (!capturing) act(TKeysAction.Ok); },
    });
    box.querySelector(".window").tabIndex = -1;
    $("keysOk").focus();
  };
  KX.keysRow = (control, name, first, second) => {
    if (!rows[control]) {
      const tr = document.createElement("tr");
      tr.innerHTML = "<td></td><td><button class=\"push\"></button></td><td><button class=\"push\"></button></td>";
      tr.firstElementChild.textContent = name;
      rows[control] = [...tr.querySelectorAll("button")];
      rows[control].forEach((b, slot) => {
        b.style.minWidth = "90px";
        b.onclick = () => {
          // Off the button, so that Enter and Space are keys like any other.
          box.querySelector(".window").focus();
          act(TKeysAction.KeysSlot + 2 * control + slot);
        };
      });
      $("keysTable").append(tr);
    }
    rows[control][0].textContent = first;
    rows[control][1].textContent = second;
  };
  KX.keysWaiting = (on) => {
    capturing = !!on;
    $("keysClear").disabled = !capturing;
  };
  KX.keysMessage = (text) => { $("keysMessage").textContent = text; };
  KX.keysNext = () => actions.length ? Promise.resolve(actions.shift()) : new Promise((resolve) => { waiting = resolve; });
  KX.keysClose = () => { capturing = false; hideModal("keys"); };
}

export function install(KX) {
  installBox(KX);

  // The menu's marks.
  KX.soundCheck = (on) => {
    $("soundItem").classList.toggle("checked", !!on);
    $("soundItem").setAttribute("aria-checked", String(!!on));
  };
  KX.presetKey = (preset, name) => {
    const item = document.querySelector(`[data-command="Camera${preset}"] .key`);
    if (item) item.textContent = name;
  };

  // -------------------------------------------------------------- sounds
  const samples = [];
  let audio = null;
  const buffers = [];
  const playing = [];
  KX.soundSamples = (sound, pcm, rate) => { samples[sound] = { pcm: Float32Array.from(pcm, (v) => v / 32768), rate }; };
  KX.soundUnlock = () => {
    if (!audio) {
      const Context = globalThis.AudioContext || globalThis.webkitAudioContext;
      if (!Context) return;
      try { audio = new Context(); } catch (e) { return; }
      samples.forEach((s, i) => {
        buffers[i] = audio.createBuffer(1, s.pcm.length, s.rate);
        buffers[i].getChannelData(0).set(s.pcm);
      });
    }
    if (audio.state === "suspended") audio.resume().catch(() => {});
  };
  KX.soundPlay = (events) => {
    if (!audio || audio.state !== "running") return;
    buffers.forEach((buffer, i) => {
      if (!(events & (1 << i))) return;
      // A sound asked for again starts again.
      if (playing[i]) try { playing[i].stop(); } catch (e) {}
      const source = audio.createBufferSource();
      source.buffer = buffer;
      source.connect(audio.destination);
      source.start();
      playing[i] = source;
    });
  };
  KX.soundState = () => audio ? audio.state : "none";
}
