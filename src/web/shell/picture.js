// The picture: the game's frames on the canvas, as large as the page allows
// with their shape kept, and the window's own text ("GAME OVER").
import { fitOpenBoxes } from "./boxes.js";

const $ = (id) => document.getElementById(id);
export const screen = $("screen");
// Nothing is drawn on the canvas but the game's pixels, a band of rows at a
// time: a canvas kept in memory takes them without a trip to the graphics
// card. On the GPU, WebKitGTK's canvas (Skia's resource cache) crashes the
// tab's process within seconds of steady frames, as a watched replay has.
export const ctx = screen.getContext("2d", { alpha: false, willReadFrequently: true });
let image = null;  // the game's RGBA frame, over its memory
let imagePtr = 0;
export let firstFrameAt = 0;  // for bench/perf.sh

export function present(ptr, first, count) {
  if (!image || image.data.buffer !== HEAPU8.buffer || imagePtr !== ptr) {
    image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, ptr, 640 * 480 * 4), 640, 480);
    imagePtr = ptr;
  }
  show(image, first, count);
  if (!firstFrameAt) firstFrameAt = performance.now();
}

// Rows of a 640 by 480 frame onto the canvas, shrunk where the screen has
// fewer pixels than the frame.
export function show(frame, first, count) {
  if (shrink) shrinkRows(frame.data, first, count);
  else ctx.putImageData(frame, 0, 0, 0, first, 640, count);
}

// Below one screen pixel a frame pixel, the browsers' own smoothing drops
// some of the wireframe's one-pixel lines (WebKit samples too few pixels),
// and square pixels drop whole rows of them. So the canvas takes the
// screen's own pixels, each the average of the frame's pixels it covers:
// every line stays, dimmed by at most its share of the pixel it falls in.
let shrink = null;
function shrinkTo(width, height) {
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
  shrink = { width, height, x: spans(640, width), y: spans(480, height), out,
             out32: new Uint32Array(out.data.buffer), frame32: null,
             line: new Float32Array(width * 3 + 3), sum: new Float32Array(width * height * 3 + 3) };
}
// A pixel a 32-bit word, read and written whole: R in the low byte.
function shrinkRows(data, first, count) {
  const s = shrink, { width, line, sum, out32 } = s;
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
  ctx.putImageData(s.out, 0, 0, 0, top, width, end - top);
}

export function windowText(x, y, text) {
  // Drawn at the frame's coordinates whatever the canvas's size.
  if (shrink) ctx.setTransform(shrink.width / 640, 0, 0, shrink.height / 480, 0, 0);
  ctx.font = "19px sans-serif";
  const m = ctx.measureText(text);
  const ascent = Math.ceil(m.fontBoundingBoxAscent || 18);
  const height = ascent + Math.ceil(m.fontBoundingBoxDescent || 5);
  ctx.fillStyle = "#000";
  ctx.fillRect(x, y, Math.ceil(m.width), height);
  ctx.fillStyle = "#fff";
  ctx.fillText(text, x, y + ascent);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
}

export function invalidate() {
  ctx.fillStyle = "#000";
  ctx.fillRect(0, 0, screen.width, screen.height);
}

// The picture as large as the page allows, its shape kept, its pixels
// square and sharp.
export function fit() {
  const stage = $("stage");
  const scale = Math.min(stage.clientWidth / 640, stage.clientHeight / 480);
  const width = Math.floor(640 * scale), height = Math.floor(480 * scale);
  screen.style.width = width + "px";
  screen.style.height = height + "px";
  const screenWidth = Math.round(width * devicePixelRatio), screenHeight = Math.round(height * devicePixelRatio);
  const shrunk = screenWidth < 640 || screenHeight < 480;
  const s = shrink;
  if (shrunk ? !s || s.width !== screenWidth || s.height !== screenHeight : s) {
    if (shrunk) shrinkTo(screenWidth, screenHeight); else shrink = null;
    screen.width = shrunk ? screenWidth : 640;  // which clears it: the last frame again
    screen.height = shrunk ? screenHeight : 480;
    invalidate();
    if (image && image.data.buffer === HEAPU8.buffer) show(image, 0, 480);
  }
  // Square pixels from one screen pixel a frame pixel up; shrunk, the canvas
  // is already at the screen's pixels, give or take the rounding.
  screen.style.imageRendering = shrunk ? "auto" : "pixelated";
  fitOpenBoxes();
}
addEventListener("resize", fit);
