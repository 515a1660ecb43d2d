// The table's character set, Windows-1252, both ways: names come from the
// game as its bytes and go back as them.
const decoder = new TextDecoder("windows-1252");
// The characters Windows-1252 holds in 0x80 to 0x9F, for the way back.
const HIGH = "\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039" +
  "\u0152\u008D\u017D\u008F\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161" +
  "\u203A\u0153\u009D\u017E\u0178";

// The game's bytes at ptr as text.
export function text(ptr, length) { return decoder.decode(HEAPU8.subarray(ptr, ptr + length)); }

// A name's character as its byte, or -1 where the file cannot hold it (control
// characters, and what Windows-1252 has no byte for).
export function cp1252Byte(ch) {
  const c = ch.codePointAt(0);
  if (c < 0x20 || c === 0x7F) return -1;
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  const at = HIGH.indexOf(ch);
  return at >= 0 && c >= 0x100 ? 0x80 + at : -1;
}
