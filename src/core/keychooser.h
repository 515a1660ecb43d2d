// The Keys dialog's rules, apart from any window: which slot waits for a
// key, what the next key pressed does to it, and what each button and the
// message line read. Each front-end lays out the rows and buttons, hands
// over the clicks and the keys, and shows what these say.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "keybindings.h"

namespace kestrix {

class TKeyChooser {
 public:
  explicit TKeyChooser(const TKeyBindings& bindings) : Bindings(bindings) {}

  // The keys the dialog shows now, the player's once OK keeps them.
  TKeyBindings Bindings;

  struct TSlot {
    TControl Control;
    size_t Slot;
  };
  // The slot waiting for a key, if any.
  const std::optional<TSlot>& Waiting() const { return Waiting_; }

  // A slot's button: the slot waits for the next key, and no other does.
  void Wait(TControl control, size_t slot);
  // A key pressed: false when no slot waits (the key is the dialog's own,
  // Escape closing it). Otherwise the key is the slot's: Escape leaves the
  // slot as it was; a key that cannot be bound, or that another slot has, is
  // refused and the slot waits on; any other key is set and the slot done.
  bool TakeKey(int key);
  // Clear: the waiting slot has no key.
  void Clear();
  // Defaults: the keys of a first start.
  void Defaults();
  // OK: the dialog's keys become `kept`. True when that changed them, and
  // only then are they the front-end's to show and save.
  bool Keep(TKeyBindings& kept) const;

  // A slot's button: its key's name, or what waits or is missing.
  std::string_view SlotText(TControl control, size_t slot) const;
  // Why the last key was refused, empty once a key is taken or the slot left.
  const std::string& Refusal() const { return Refusal_; }
  // The message line: the refusal, else what the waiting slot asks for.
  std::string Message() const;

 private:
  void Leave();

  std::optional<TSlot> Waiting_;
  std::string Refusal_;
};

}  // namespace kestrix
