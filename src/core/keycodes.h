// The virtual-key codes, Windows' numbering, that the game, the player's
// bindings and the replay viewer read. Every front-end turns its own key
// events into these; the page's script gets the same numbers, generated from
// this list. Letters and the top row's digits are their ASCII capitals and
// digits ('A', '0'), as Windows numbers them.
#pragma once

namespace kestrix::vk {

inline constexpr int Backspace = 8;
inline constexpr int Tab = 9;
inline constexpr int Return = 13;
inline constexpr int Shift = 16;
inline constexpr int Control = 17;
inline constexpr int Alt = 18;
inline constexpr int Escape = 27;
inline constexpr int Space = 32;
inline constexpr int PageUp = 33;
inline constexpr int PageDown = 34;
inline constexpr int End = 35;
inline constexpr int Home = 36;
inline constexpr int Left = 37;
inline constexpr int Up = 38;
inline constexpr int Right = 39;
inline constexpr int Down = 40;
inline constexpr int Insert = 45;
inline constexpr int Delete = 46;
inline constexpr int Digit0 = 48;  // 1 to 9 follow as 49 to 57
inline constexpr int Digit1 = 49;
inline constexpr int A = 65;  // B to Z follow as 66 to 90
inline constexpr int P = 80;
inline constexpr int Numpad0 = 96;  // keypad 1 to 9 follow as 97 to 105
inline constexpr int NumpadMultiply = 106;
inline constexpr int NumpadAdd = 107;
inline constexpr int NumpadSubtract = 109;
inline constexpr int NumpadDecimal = 110;
inline constexpr int NumpadDivide = 111;
inline constexpr int F1 = 112;  // F2 to F12 follow as 113 to 123
inline constexpr int Semicolon = 186;
inline constexpr int Equals = 187;
inline constexpr int Comma = 188;
inline constexpr int Minus = 189;
inline constexpr int Period = 190;
inline constexpr int Slash = 191;
inline constexpr int Backquote = 192;
inline constexpr int BracketLeft = 219;
inline constexpr int Backslash = 220;
inline constexpr int BracketRight = 221;
inline constexpr int Quote = 222;

}  // namespace kestrix::vk
