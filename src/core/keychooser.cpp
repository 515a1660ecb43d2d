/*
 * Edits a copy of the bindings, one slot at a time. Wait marks the slot, then TakeKey or Clear
 * changes it and Leave ends the wait. The caller's bindings change only through Keep.
 */
#include "keychooser.h"

namespace kestrix {

namespace {
constexpr std::string_view WaitingText = "Press a key...";
constexpr std::string_view NoKeyText = "(none)";
constexpr std::string_view UnusableKey = "That key cannot be used.";
constexpr std::string_view TryAnother = " Press another, or Escape.";
}  // namespace

void TKeyChooser::Wait(TControl control, size_t slot) {
  Leave();
  Waiting_ = TSlot{control, slot};
}

bool TKeyChooser::TakeKey(int key) {
  if (!Waiting_) return false;
  TControl holder{};
  // Tested first: Escape has no name to bind, so the next test would refuse it and keep the slot
  // waiting.
  if (key == vk::Escape) {
    Leave();
  } else if (!Bindable(key)) {
    Refusal_ = std::string(UnusableKey) + std::string(TryAnother);
  } else if (Bindings.Holder(key, Waiting_->Control, Waiting_->Slot, holder)) {
    Refusal_ = Bindings.ClashMessage(key, holder) + std::string(TryAnother);
  } else {
    // Both reasons for Set to refuse are ruled out above; the slot's present key passes too, since
    // Holder skips that slot.
    Bindings.Set(Waiting_->Control, Waiting_->Slot, key);
    Leave();
  }
  return true;
}

void TKeyChooser::Clear() {
  if (Waiting_) Bindings.Set(Waiting_->Control, Waiting_->Slot, 0);
  Leave();
}

void TKeyChooser::Defaults() {
  Bindings = TKeyBindings{};
  Leave();
}

bool TKeyChooser::Keep(TKeyBindings& kept) const {
  if (Bindings == kept) return false;
  kept = Bindings;
  return true;
}

std::string_view TKeyChooser::SlotText(TControl control, size_t slot) const {
  if (Waiting_ && Waiting_->Control == control && Waiting_->Slot == slot) return WaitingText;
  const int key = Bindings.Key(control, slot);
  return key == 0 ? NoKeyText : KeyName(key);
}

std::string TKeyChooser::Message() const {
  // A refusal exists only while a slot waits, so with none waiting this is empty.
  if (!Refusal_.empty() || !Waiting_) return Refusal_;
  return "Press the key for " + std::string(InfoOf(Waiting_->Control).Name) +
         ", or Escape to leave it.";
}

void TKeyChooser::Leave() {
  Waiting_.reset();
  Refusal_.clear();
}

}  // namespace kestrix
