// What the world table's server and its two front-ends agree on. Numbers
// only, so that the desktop includes them without the server; the page reads
// them from here when it is built (src/web/numbers.mjs).
#pragma once

namespace kestrix {

namespace WorldTableLimits {
// A name on the table, in characters (not bytes).
inline constexpr int MaxName = 24;
// The runs the World Table box asks for and shows, best first.
inline constexpr int Best = 100;
// A player key's file: the key's text is under 200 bytes, and anything much
// longer is something else.
inline constexpr int MaxKeyFile = 4096;
}  // namespace WorldTableLimits

}  // namespace kestrix
