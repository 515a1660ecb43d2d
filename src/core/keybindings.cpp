/*
 * Maps keyboard keys to game controls, two key slots to a control, and converts keys to and from
 * their names. Keys_ holds the bindings by control, and Owner_ is the reverse lookup by key, so
 * Index must run after each change to Keys_. Set and FromKeys refuse a key bound twice, which lets
 * Owner_ name a single holder. Apply handles the held controls from a keyboard snapshot, while
 * PressedControl answers for the others one key at a time.
 */
#include "keybindings.h"

namespace kestrix {

namespace {

// Names of the keys beyond letters, digits, the keypad's digits and F1-F12.
struct TNamedKey {
  uint8_t Key;
  std::string_view Name;
};
constexpr std::array<TNamedKey, 32> NamedKeys{{
    {vk::Backspace, "Backspace"},  {vk::Tab, "Tab"},
    {vk::Return, "Enter"},         {vk::Shift, "Shift"},
    {vk::Control, "Ctrl"},         {vk::Space, "Space"},
    {vk::PageUp, "Page Up"},       {vk::PageDown, "Page Down"},
    {vk::End, "End"},              {vk::Home, "Home"},
    {vk::Left, "Left"},            {vk::Up, "Up"},
    {vk::Right, "Right"},          {vk::Down, "Down"},
    {vk::Insert, "Insert"},        {vk::Delete, "Delete"},
    {vk::NumpadMultiply, "Num *"}, {vk::NumpadAdd, "Num +"},
    {vk::NumpadSubtract, "Num -"}, {vk::NumpadDecimal, "Num ."},
    {vk::NumpadDivide, "Num /"},   {vk::Semicolon, ";"},
    {vk::Equals, "="},             {vk::Comma, ","},
    {vk::Minus, "-"},              {vk::Period, "."},
    {vk::Slash, "/"},              {vk::Backquote, "`"},
    {vk::BracketLeft, "["},        {vk::Backslash, "\\"},
    {vk::BracketRight, "]"},       {vk::Quote, "'"},
}};

// Names made from a prefix and a number, kept whole for string_views.
constexpr std::array<std::string_view, 10> Digits{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr std::array<std::string_view, 26> Letters{"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                   "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                                   "S", "T", "U", "V", "W", "X", "Y", "Z"};
constexpr std::array<std::string_view, 10> Keypad{"Num 0", "Num 1", "Num 2", "Num 3", "Num 4",
                                                  "Num 5", "Num 6", "Num 7", "Num 8", "Num 9"};
constexpr std::array<std::string_view, 12> Functions{"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                     "F7", "F8", "F9", "F10", "F11", "F12"};

// Packs control and slot into one byte, leaving 0 to mean no owner. Control 3, slot 1 gives 8, and
// (8 - 1) / 2 recovers control 3.
constexpr uint8_t Slot(size_t control, size_t slot) { return static_cast<uint8_t>(1 + 2 * control + slot); }

}  // namespace

// The views refer to string literals, so they stay valid for the whole run. A key without a name
// gives an empty view.
std::string_view KeyName(int key) {
  if (key >= '0' && key <= '9') return Digits[static_cast<size_t>(key - '0')];
  if (key >= 'A' && key <= 'Z') return Letters[static_cast<size_t>(key - 'A')];
  if (key >= vk::Numpad0 && key <= vk::Numpad0 + 9) return Keypad[static_cast<size_t>(key - vk::Numpad0)];
  if (key >= vk::F1 && key <= vk::F1 + 11) return Functions[static_cast<size_t>(key - vk::F1)];
  for (const TNamedKey& k : NamedKeys)
    if (k.Key == key) return k.Name;
  return {};
}

int KeyOfName(std::string_view name) {
  // Without this check an empty name would match the first unnamed key, since KeyName returns an
  // empty view for it.
  if (name.empty()) return 0;
  for (int key = 1; key < 256; ++key)
    if (KeyName(key) == name) return key;
  return 0;
}

TKeyBindings::TKeyBindings() {
  for (const TControlInfo& c : Controls) Keys_[static_cast<size_t>(c.Control)] = c.Defaults;
  Index();
}

void TKeyBindings::Index() {
  // Clears first, or a key just replaced would still point at its old slot.
  Owner_.fill(0);
  for (size_t c = 0; c < Keys_.size(); ++c)
    for (size_t s = 0; s < 2; ++s)
      if (Keys_[c][s] != 0) Owner_[Keys_[c][s]] = Slot(c, s);
}

// The slot being edited doesn't count as a clash, but the other slot of the same control does.
// `holder` is written only when the result is true.
bool TKeyBindings::Holder(int key, TControl control, size_t slot, TControl& holder) const {
  if (key <= 0 || key > 255) return false;
  const uint8_t owner = Owner_[static_cast<size_t>(key)];
  if (owner == 0 || owner == Slot(static_cast<size_t>(control), slot)) return false;
  holder = static_cast<TControl>((owner - 1) / 2);
  return true;
}

bool TKeyBindings::Set(TControl control, size_t slot, int key) {
  // Key 0 empties the slot; Holder ignores 0, so several slots may be empty at once.
  if (slot > 1 || key < 0 || key > 255 || (key != 0 && !Bindable(key))) return false;
  TControl holder{};
  if (Holder(key, control, slot, holder)) return false;
  Keys_[static_cast<size_t>(control)][slot] = static_cast<uint8_t>(key);
  Index();
  return true;
}

std::string TKeyBindings::ClashMessage(int key, TControl holder) const {
  return std::string(KeyName(key)) + " is already the key of " + std::string(InfoOf(holder).Name) + ".";
}

void TKeyBindings::Apply(const TKeyboardState& physical, TKeyboardState& game) const {
  // Wipes `game` before `physical` is read, so the two must be separate arrays. Either bound key
  // is then enough to set the control's game key.
  game.fill(0);
  for (const TControlInfo& c : Controls) {
    if (c.Kind != TControlKind::Held) continue;
    for (const uint8_t key : Keys_[static_cast<size_t>(c.Control)])
      if (key != 0 && physical[key] > 1) game[static_cast<size_t>(c.GameKey)] = 0x80;
  }
}

bool TKeyBindings::PressedControl(int key, TControl& control) const {
  if (key <= 0 || key > 255) return false;
  const uint8_t owner = Owner_[static_cast<size_t>(key)];
  if (owner == 0) return false;
  // Written before the kind is checked, so `control` changes even when a held control makes the
  // result false.
  control = static_cast<TControl>((owner - 1) / 2);
  return InfoOf(control).Kind != TControlKind::Held;
}

bool TKeyBindings::FromKeys(const TKeyTable& keys, TKeyBindings& out) {
  std::array<bool, 256> seen{};
  for (const auto& pair : keys)
    for (const uint8_t key : pair) {
      // Empty slots may repeat; only real keys must be unique.
      if (key == 0) continue;
      if (!Bindable(key) || seen[key]) return false;
      seen[key] = true;
    }
  // Reached only once the whole table has passed, so a refused table leaves `out` as it was.
  out.Keys_ = keys;
  out.Index();
  return true;
}

}  // namespace kestrix
