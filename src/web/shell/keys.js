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

// -------------------------------------------------------------- sounds
// The audio runs only while an effect sounds: a running context keeps the
// browser's audio service mixing silence. It is suspended a second after the
// last effect ends, at once when the game waits for the player or the sound
// is switched off, and resumed by the next effect, which starts once it runs.
const sound = {
  samples: [],
  audio: null,
  buffers: [],
  playing: [],
  sounding: 0,  // effects started and not ended
  hushed: false,  // nothing comes before the player does something
  busy: null,  // a suspend or a resume under way
  asked: 0,  // effects waiting for the audio to run, and since when
  askedAt: 0,
  idle: 0,  // the timer that suspends it
  ran: false,  // it has run once
};
// Effects that waited longer than this for the audio (a browser that held
// its resume back) would come too late to mean anything: they are dropped.
const LATE = 500;

function startEffects(events) {
  const { audio, buffers, playing } = sound;
  buffers.forEach((buffer, i) => {
    if (!(events & (1 << i))) return;
    // A sound asked for again starts again.
    if (playing[i]) try { playing[i].stop(); } catch (e) {}
    const source = audio.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.destination);
    source.onended = () => {
      if (playing[i] === source) playing[i] = null;
      --sound.sounding;
      settle();
    };
    source.start();
    playing[i] = source;
    ++sound.sounding;
  });
}

// The effects asked for while it was not running start once it runs.
function resume() {
  if (sound.busy) return;
  sound.busy = sound.audio.resume().then(() => {
    sound.busy = null;
    const events = sound.asked;
    sound.asked = 0;
    if (sound.audio.state === "running" && performance.now() - sound.askedAt <= LATE) startEffects(events);
    settle();
  }, () => { sound.busy = null; sound.asked = 0; });
}

// Quiet: suspended after a second, or at once when hushed.
function settle() {
  clearTimeout(sound.idle);
  const { audio } = sound;
  if (!audio || sound.sounding || sound.busy || sound.asked || audio.state !== "running") return;
  sound.idle = setTimeout(() => {
    if (sound.sounding || sound.busy || sound.asked) return;
    sound.busy = audio.suspend().catch(() => {}).then(() => {
      sound.busy = null;
      if (sound.asked) resume();
    });
  }, sound.hushed ? 0 : 1000);
}

function makeAudio() {
  const Context = globalThis.AudioContext || globalThis.webkitAudioContext;
  if (!Context) return;
  let audio;
  try { audio = new Context(); } catch (e) { return; }
  sound.audio = audio;
  sound.samples.forEach((s, i) => {
    sound.buffers[i] = audio.createBuffer(1, s.pcm.length, s.rate);
    sound.buffers[i].getChannelData(0).set(s.pcm);
  });
  // Its quiet begins once it runs.
  audio.onstatechange = () => {
    sound.ran ||= audio.state === "running";
    settle();
  };
  audio.onstatechange();
}

function installSound(KX) {
  KX.soundSamples = (n, pcm, rate) => { sound.samples[n] = { pcm: Float32Array.from(pcm, (v) => v / 32768), rate }; };
  // The player's key or touch: the browser lets the audio start now, which
  // some do only within one, until it has run once.
  KX.soundUnlock = () => {
    if (!sound.audio) makeAudio();
    const { audio } = sound;
    if (audio && !sound.ran && audio.state !== "running") audio.resume().catch(() => {});
  };
  KX.soundPlay = (events) => {
    const { audio } = sound;
    if (!audio) return;
    sound.hushed = false;
    if (audio.state === "running" && !sound.busy) {
      startEffects(events);
      return settle();
    }
    if (!sound.asked) sound.askedAt = performance.now();
    sound.asked |= events;
    resume();
  };
  // The game waits for the player: no effect comes before the next event.
  KX.soundQuiet = () => {
    sound.hushed = true;
    settle();
  };
  KX.soundState = () => sound.audio ? sound.audio.state : "none";
}

export function install(KX) {
  installBox(KX);
  installSound(KX);

  // The menu's marks; with the sound switched off the audio stops once what
  // plays has ended.
  KX.soundCheck = (on) => {
    $("soundItem").classList.toggle("checked", !!on);
    $("soundItem").setAttribute("aria-checked", String(!!on));
    if (!on) KX.soundQuiet();
  };
  KX.presetKey = (preset, name) => {
    const item = document.querySelector(`[data-command="Camera${preset}"] .key`);
    if (item) item.textContent = name;
  };
}
