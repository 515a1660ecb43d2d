// The table as a file, both ways: File, "Save hiscore.txt" downloads the
// stored bytes; "Load hiscore.txt..." hands a picked file's bytes to the game,
// which takes them only if it reads them whole as a table.
import { command } from "./game.js";
import { pageCommands } from "./menu.js";

const picker = document.getElementById("upload");
let upload = null;  // a picked file's bytes, until the game takes them

export function download(ptr, length) {
  const blob = new Blob([HEAPU8.slice(ptr, ptr + length)], { type: "text/plain" });
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = "hiscore.txt";
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}
export function uploadLength() { return upload ? upload.length : -1; }
export function uploadTake(out) { HEAPU8.set(upload, out); upload = null; }

pageCommands.Upload = () => picker.click();
picker.addEventListener("change", async () => {
  const file = picker.files[0];
  picker.value = "";
  if (!file) return;
  upload = new Uint8Array(await file.arrayBuffer());
  command("LoadHiScores");
});
