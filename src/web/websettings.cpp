// What the page remembers between visits (the core's TSettings, kept as text
// in the browser's localStorage), the Keys box, and the game's sounds through
// Web Audio, which the browser lets start only from the player's own key or
// touch. A browser without storage or without audio plays on regardless.
#include <emscripten.h>

#include <array>
#include <string>

#include "keychooser.h"
#include "pagebindings.h"
#include "webplatform.h"

namespace kestrix {

namespace {

constexpr size_t SettingsMaxText = 64 * 1024;

// The text kept, as UTF-8 into `out`; its length, 0 for none or too long.
EM_JS(int, kx_settings_load, (char* out, int capacity), {
  let text = null;
  try { text = localStorage.getItem("kestrix-settings"); } catch (e) {}
  if (!text) return 0;
  const bytes = new TextEncoder().encode(text);
  if (bytes.length > capacity) return 0;
  HEAPU8.set(bytes, out);
  return bytes.length;
});
EM_JS(void, kx_settings_save, (const char* text, int length), {
  try {
    localStorage.setItem("kestrix-settings", new TextDecoder().decode(HEAPU8.subarray(text, text + length)));
  } catch (e) {}
});

EM_JS(void, kx_sound_check, (int on), { KX.soundCheck(on); });
EM_JS(void, kx_preset_key, (int preset, const char* name, int length),
      { KX.presetKey(preset, new TextDecoder().decode(HEAPU8.subarray(name, name + length))); });

// The name box of HI SCORES: filled with the last name, read as UTF-8.
EM_JS(void, kx_name_default, (const char* name, int length), {
  const box = document.getElementById("hsEdit");
  box.value = new TextDecoder().decode(HEAPU8.subarray(name, name + length));
  box.select();
});
EM_JS(int, kx_name_typed, (char* out, int capacity), {
  const bytes = new TextEncoder().encode(document.getElementById("hsEdit").value);
  if (bytes.length > capacity) return -1;
  HEAPU8.set(bytes, out);
  return bytes.length;
});

// The Keys box (keys.js).
EM_JS(void, kx_keys_open, (), { KX.keysOpen(); });
EM_JS(void, kx_keys_row, (int control, const char* name, int nameLength, const char* first, int firstLength,
                          const char* second, int secondLength), {
  const text = (p, n) => new TextDecoder().decode(HEAPU8.subarray(p, p + n));
  KX.keysRow(control, text(name, nameLength), text(first, firstLength), text(second, secondLength));
});
EM_JS(void, kx_keys_message, (const char* text, int length),
      { KX.keysMessage(new TextDecoder().decode(HEAPU8.subarray(text, text + length))); });
// Whether a slot waits, taking every key.
EM_JS(void, kx_keys_waiting, (int on), { KX.keysWaiting(on); });
EM_ASYNC_JS(int, kx_keys_next, (), { return await KX.keysNext(); });
// The key pressed for the waiting slot: its `code` and `key` as the browser
// named them.
EM_JS(void, kx_keys_event, (char* code, char* key, int capacity), {
  const put = (s, out) => {
    const bytes = new TextEncoder().encode(s || "").subarray(0, capacity - 1);
    HEAPU8.set(bytes, out);
    HEAPU8[out + bytes.length] = 0;
  };
  put(KX.keysEvent.code, code);
  put(KX.keysEvent.key, key);
});
EM_JS(void, kx_keys_close, (), { KX.keysClose(); });

// The Keys box as the chooser has it. The page asks for a key on the waiting
// button alone: its message line shows only why a key was refused.
void ShowKeys(const TKeyChooser& chooser) {
  for (const TControlInfo& c : Controls) {
    const std::string_view first = chooser.SlotText(c.Control, 0);
    const std::string_view second = chooser.SlotText(c.Control, 1);
    kx_keys_row(static_cast<int>(c.Control), c.Name.data(), static_cast<int>(c.Name.size()), first.data(),
                static_cast<int>(first.size()), second.data(), static_cast<int>(second.size()));
  }
  kx_keys_waiting(chooser.Waiting() ? 1 : 0);
  kx_keys_message(chooser.Refusal().data(), static_cast<int>(chooser.Refusal().size()));
}

// The key the page holds for the waiting slot; Clear's none empties the slot.
void TakePageKey(TKeyChooser& chooser) {
  std::array<char, 32> code{}, key{};
  kx_keys_event(code.data(), key.data(), static_cast<int>(code.size()));
  if (code[0] == 0)
    chooser.Clear();
  else
    chooser.TakeKey(VirtualKeyOf(code.data(), key.data()));
}

// The sounds: their samples handed to the page once; played by their marks.
EM_JS(void, kx_sound_samples, (int sound, const int16_t* samples, int count, int rate),
      { KX.soundSamples(sound, HEAP16.subarray(samples >> 1, (samples >> 1) + count), rate); });
EM_JS(void, kx_sound_unlock, (), { KX.soundUnlock(); });
EM_JS(void, kx_sound_play, (int events), { KX.soundPlay(events); });
EM_JS(void, kx_sound_quiet, (), { KX.soundQuiet(); });

}  // namespace

void TWebPlatform::LoadSettings() {
  std::array<char, SettingsMaxText> text;
  const int length = kx_settings_load(text.data(), static_cast<int>(text.size()));
  Settings_ = ParseSettingsText(std::string_view(text.data(), static_cast<size_t>(length)));
  Bindings = Settings_.Keys;
  ShowPresetKeys();
  Form1.DeviceIndependentSpeed = Settings_.DeviceIndependentSpeed;
  SetSpeedCheck(Settings_.DeviceIndependentSpeed);
  kx_sound_check(Settings_.Sound ? 1 : 0);
  // Made once, at start; the page keeps them for the audio it opens later.
  for (size_t s = 0; s < SoundCount; ++s) {
    const std::span<const int16_t> pcm = Sounds_.Samples(static_cast<TSound>(s));
    kx_sound_samples(static_cast<int>(s), pcm.data(), static_cast<int>(pcm.size()), SoundRate);
  }
}

void TWebPlatform::SaveSettings() {
  const std::string text = SettingsText(Settings_);
  kx_settings_save(text.data(), static_cast<int>(text.size()));
}

void TWebPlatform::ShowPresetKeys() {
  const TControl presets[] = {TControl::Camera1, TControl::Camera2, TControl::Camera3, TControl::Camera4};
  for (int i = 0; i < 4; ++i) {
    const auto& keys = Bindings.Keys(presets[i]);
    const std::string_view name = KeyName(keys[0] != 0 ? keys[0] : keys[1]);
    kx_preset_key(i + 1, name.data(), static_cast<int>(name.size()));
  }
}

void TWebPlatform::ControlPressed(TControl control) {
  const TControlInfo& info = InfoOf(control);
  if (info.Kind == TControlKind::Command)
    Command(static_cast<TWebCommand>(info.Command));
  else if (info.Kind == TControlKind::SoundSwitch)
    Command(TWebCommand::Sound);
}

void TWebPlatform::ToggleSound() {
  Settings_.Sound = !Settings_.Sound;
  kx_sound_check(Settings_.Sound ? 1 : 0);
  SaveSettings();
}

void TWebPlatform::RememberSpeed(bool on) {
  if (Settings_.DeviceIndependentSpeed == on) return;
  Settings_.DeviceIndependentSpeed = on;
  SaveSettings();
}

void TWebPlatform::DefaultName() {
  kx_name_default(Settings_.LastName.data(), static_cast<int>(Settings_.LastName.size()));
}

void TWebPlatform::RememberName() {
  std::array<char, SettingsMaxName> name;
  const int length = kx_name_typed(name.data(), static_cast<int>(name.size()));
  if (length < 0) return;  // longer than a name is kept
  const std::string typed(name.data(), static_cast<size_t>(length));
  if (typed == Settings_.LastName) return;
  Settings_.LastName = typed;
  SaveSettings();
}

void TWebPlatform::UnlockSound() {
  if (Settings_.Sound) kx_sound_unlock();
}

void TWebPlatform::PlaySounds(uint32_t events) {
  if (Settings_.Sound) kx_sound_play(static_cast<int>(events));
}

void TWebPlatform::HushSound() {
  kx_sound_quiet();
}

void TWebPlatform::ChooseKeys() {
  InModal([this] {
    TKeyChooser chooser(Bindings);
    kx_keys_open();
    ShowKeys(chooser);
    for (;;) {
      const int action = kx_keys_next();
      if (action == static_cast<int>(TKeysAction::Ok)) {
        if (chooser.Keep(Bindings)) {
          Settings_.Keys = Bindings;
          ShowPresetKeys();
          SaveSettings();
        }
        break;
      }
      if (action == static_cast<int>(TKeysAction::Cancel)) break;
      if (action == static_cast<int>(TKeysAction::Defaults)) {
        chooser.Defaults();
      } else if (action == static_cast<int>(TKeysAction::Key)) {
        TakePageKey(chooser);
      } else if (action >= static_cast<int>(TKeysAction::KeysSlot)) {
        const auto at = static_cast<size_t>(action - static_cast<int>(TKeysAction::KeysSlot));
        if (at / 2 >= ControlCount) continue;
        chooser.Wait(static_cast<TControl>(at / 2), at % 2);
      }
      ShowKeys(chooser);
    }
    kx_keys_close();
  });
}

}  // namespace kestrix
