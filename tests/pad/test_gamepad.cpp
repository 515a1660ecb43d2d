// Game controllers through SDL2's virtual joystick, in process and without
// hardware: the table of controls, the dead zones, Start pausing and resuming
// a whole game, pads plugged in and pulled out mid-game, and controls that
// must be pressed anew after the focus left.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "../core/alloc_counter.h"
#include "../core/fake_platform.h"
#include "../core/pad_keys_of.h"
#include "gamepad.h"

using namespace kestrix;
using kestrix::testing::KeysOf;
using kestrix::testing::TFakePlatform;

namespace {

// A pad of the standard layout, plugged in for the test's length.
class TVirtualPad {
 public:
  TVirtualPad() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Kestrix test pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    Joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    Id = SDL_JoystickInstanceID(Joystick);
    // Triggers rest at the bottom of their travel.
    Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  }
  ~TVirtualPad() { Unplug(); }
  void Button(int b, bool down) { SDL_JoystickSetVirtualButton(Joystick, b, down ? 1 : 0); }
  void Axis(int a, int16_t raw) { SDL_JoystickSetVirtualAxis(Joystick, a, raw); }
  void Unplug() {
    if (!Joystick) return;
    SDL_JoystickClose(Joystick);
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == Id) SDL_JoystickDetachVirtual(i);
    Joystick = nullptr;
  }
  SDL_Joystick* Joystick;
  SDL_JoystickID Id;
};

class GamepadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Pads.Ready()) << SDL_GetError();
    Pad.emplace();
    ASSERT_NE(Pad->Joystick, nullptr) << SDL_GetError();
    Pads.Poll();  // takes the new pad in
  }
  TGamepads Pads;
  std::optional<TVirtualPad> Pad;
};

constexpr int Kp(int n) {
  return vk::Numpad0 + n;
}

TEST_F(GamepadTest, ControlsToKeys) {
  struct Row {
    const char* name;
    bool button;
    int index;
    int16_t value;  // a button's: 1; an axis's raw position
    std::vector<int> keys;
  };
  const Row rows[] = {
      {"d-pad left", true, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1, {vk::Left}},
      {"d-pad right", true, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1, {vk::Right}},
      {"d-pad up", true, SDL_CONTROLLER_BUTTON_DPAD_UP, 1, {vk::Up}},
      {"d-pad down", true, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1, {vk::Down}},
      {"A is the nitro", true, SDL_CONTROLLER_BUTTON_A, 1, {vk::Control}},
      {"B is Space", true, SDL_CONTROLLER_BUTTON_B, 1, {vk::Space}},
      {"Start in a running game is P", true, SDL_CONTROLLER_BUTTON_START, 1, {vk::P}},
      {"left shoulder zooms in", true, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1, {Kp(3)}},
      {"right shoulder zooms out", true, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1, {Kp(6)}},
      {"Back holds nothing", true, SDL_CONTROLLER_BUTTON_BACK, 1, {}},
      {"left stick left", false, SDL_CONTROLLER_AXIS_LEFTX, -32768, {vk::Left}},
      {"left stick right", false, SDL_CONTROLLER_AXIS_LEFTX, 32767, {vk::Right}},
      {"left stick up", false, SDL_CONTROLLER_AXIS_LEFTY, -32768, {vk::Up}},
      {"left stick down", false, SDL_CONTROLLER_AXIS_LEFTY, 32767, {vk::Down}},
      {"inside the dead zone", false, SDL_CONTROLLER_AXIS_LEFTX, -8000, {}},
      {"just past the dead zone", false, SDL_CONTROLLER_AXIS_LEFTX, -8300, {vk::Left}},
      {"right stick left turns", false, SDL_CONTROLLER_AXIS_RIGHTX, -32768, {Kp(7)}},
      {"right stick right turns", false, SDL_CONTROLLER_AXIS_RIGHTX, 32767, {Kp(8)}},
      {"right stick up tilts", false, SDL_CONTROLLER_AXIS_RIGHTY, -32768, {Kp(4)}},
      {"right stick down tilts", false, SDL_CONTROLLER_AXIS_RIGHTY, 32767, {Kp(1)}},
      // A trigger's raw travel -32768..32767 is its 0..32767.
      {"right trigger pressed", false, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, {vk::Up}},
      {"right trigger under half", false, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -2000, {}},
      {"right trigger past half", false, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 2000, {vk::Up}},
      {"left trigger pressed", false, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, {vk::Down}},
  };
  // Each control moved and put back: a trigger rests at the bottom.
  const auto move = [&](const Row& r, bool on) {
    if (r.button) return Pad->Button(r.index, on);
    const bool trigger = r.index >= SDL_CONTROLLER_AXIS_TRIGGERLEFT;
    Pad->Axis(r.index, on ? r.value : trigger ? int16_t{-32768} : int16_t{0});
  };
  for (const Row& r : rows) {
    move(r, true);
    EXPECT_EQ(KeysOf(Pads.Poll()), r.keys) << r.name;
    move(r, false);
    EXPECT_EQ(Pads.Poll(), 0u) << r.name << " let go";
  }
}

// A whole game on the fake platform, its keyboard untouched, the pad's keys
// merged in at every snapshot as the window does.
class TPadPlatform : public TFakePlatform {
 public:
  explicit TPadPlatform(TGamepads& pads) : Pads_(pads) {}
  void GetKeyboardState(TKeyboardState& keys) override {
    TFakePlatform::GetKeyboardState(keys);
    PadKeys.Merge(Pads_.Poll(), Form->Paused, keys);
  }
  TPadKeys PadKeys;

 private:
  TGamepads& Pads_;
};

TEST_F(GamepadTest, StartPausesAndResumesAGame) {
  TPadPlatform platform(Pads);
  TNoStore store;
  TForm1 form(platform, store);
  platform.Form = &form;
  form.FormCreate();
  std::vector<bool> paused;  // at each pump
  platform.OnPump = [&](TFakePlatform& p) {
    paused.push_back(form.Paused);
    // Start down for 20 pumps at 100, up, down again at 200, up at 220.
    if (p.Pumps == 100 || p.Pumps == 200) Pad->Button(SDL_CONTROLLER_BUTTON_START, true);
    if (p.Pumps == 120 || p.Pumps == 220) Pad->Button(SDL_CONTROLLER_BUTTON_START, false);
    if (p.Pumps == 400) form.Quit1Click();
  };
  form.FormActivate();
  ASSERT_GE(paused.size(), 400u);
  EXPECT_FALSE(paused[99]);
  EXPECT_TRUE(paused[102]) << "Start paused the game";
  EXPECT_TRUE(paused[150] && paused[199]) << "held and let go, Start keeps the pause";
  EXPECT_FALSE(paused[203]) << "pressed again, Start resumed it";
  EXPECT_FALSE(paused[300]) << "and its release does not pause it again";
}

TEST_F(GamepadTest, PadsComeAndGoMidGame) {
  TPadPlatform platform(Pads);
  TNoStore store;
  TForm1 form(platform, store);
  platform.Form = &form;
  form.FormCreate();
  int32_t nitrosWhileHeld = -1;
  size_t allocations = 0;
  SDL_JoystickID unplugged = -1;
  platform.OnPump = [&](TFakePlatform& p) {
    if (p.Pumps == 50) Pad->Unplug();
    if (p.Pumps == 60) {
      Pad.emplace();  // plugged in again, with A held: the nitro
      Pad->Button(SDL_CONTROLLER_BUTTON_A, true);
    }
    if (p.Pumps == 100) {
      nitrosWhileHeld = form.Nitros;
      EXPECT_EQ(Pads.Connected(), 1) << "plugged in again, after one pulled out";
    }
    if (p.Pumps == 200) allocations = kestrix::testing::AllocationCount();
    if (p.Pumps == 300) allocations = kestrix::testing::AllocationCount() - allocations;
    if (p.Pumps == 310) {
      unplugged = Pad->Id;
      Pad->Unplug();
    }
    if (p.Pumps == 320) {
      EXPECT_EQ(Pads.Poll(), 0u) << "an unplugged pad holds nothing";
      EXPECT_EQ(Pads.Connected(), 0);
      EXPECT_EQ(SDL_GameControllerFromInstanceID(unplugged), nullptr) << "and is closed";
    }
    if (p.Pumps == 400) form.Quit1Click();
  };
  form.FormActivate();
  EXPECT_LT(nitrosWhileHeld, 10) << "the pad plugged in mid-game fired the nitro";
  EXPECT_EQ(allocations, 0u) << "frames with a pad held allocate nothing in the game's code";
}

// The pads' thread as the window runs it: a game paused from the keyboard
// waits for its next event, and a pad's Start must be that event.
class TWaitingPlatform : public TFakePlatform {
 public:
  explicit TWaitingPlatform(TGamepadThread& pads, TVirtualPad& pad) : Pads_(pads), Pad_(pad) {}
  void GetKeyboardState(TKeyboardState& keys) override {
    TFakePlatform::GetKeyboardState(keys);
    PadKeys.Merge(Pads_.Held(), Form->Paused, keys);
  }
  void WaitForEvent() override {
    if (++EventWaits == 1) Pad_.Button(SDL_CONTROLLER_BUTTON_START, true);
    std::unique_lock lock(Mutex_);
    // Generous: a busy machine is slow, not wrong.
    WokenByPad = Wake_.wait_for(lock, std::chrono::seconds(60), [this] { return Woken_; });
    Woken_ = false;
  }
  void Wake() {
    {
      std::lock_guard lock(Mutex_);
      Woken_ = true;
    }
    Wake_.notify_one();
  }
  TPadKeys PadKeys;
  bool WokenByPad = false;

 private:
  TGamepadThread& Pads_;
  TVirtualPad& Pad_;
  std::mutex Mutex_;
  std::condition_variable Wake_;
  bool Woken_ = false;
};

TEST(GamepadThread, StartWakesAPausedGame) {
  ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  TGamepadThread pads;  // outlives the pad: its end quits SDL
  TVirtualPad pad;
  ASSERT_NE(pad.Joystick, nullptr) << SDL_GetError();
  TWaitingPlatform platform(pads, pad);
  TNoStore store;
  TForm1 form(platform, store);
  platform.Form = &form;
  form.FormCreate();
  pads.Start([&platform] { platform.Wake(); });
  bool resumed = false;
  platform.OnPump = [&](TFakePlatform& p) {
    if (p.Pumps == 50) p.Press(vk::P);
    if (p.Pumps == 51) p.Release(vk::P);
    if (p.EventWaits > 0 && !form.Paused && !resumed) {
      resumed = true;
      pad.Button(SDL_CONTROLLER_BUTTON_START, false);
      form.Quit1Click();
    }
  };
  form.FormActivate();
  EXPECT_TRUE(platform.WokenByPad) << "the pads' thread woke the waiting loop";
  EXPECT_TRUE(resumed) << "Start resumed the game";
  EXPECT_EQ(platform.EventWaits, 1) << "one wait, ended by the pad";
}

// Held when the focus left (or a menu or dialog took the keys), a control
// counts again only once let go and pressed anew; Start keeps the meaning it
// took when it went down.
TEST(PadKeys, SuspendedUntilPressedAnew) {
  const TPadControls up = 1u << 2;  // the d-pad's up, third row of the table
  ASSERT_EQ(KeysOf(up), std::vector<int>{vk::Up});
  TPadKeys padKeys;
  TKeyboardState keys{};
  padKeys.Suspend(up);
  padKeys.Merge(up, false, keys);
  EXPECT_EQ(keys[vk::Up], 0) << "still held from before the focus left";
  padKeys.Merge(0, false, keys);
  padKeys.Merge(up, false, keys);
  EXPECT_EQ(keys[vk::Up], 0x80) << "pressed anew";

  EXPECT_EQ(KeysOf(1u << 12, true), std::vector<int>{vk::Return}) << "Start in a pause";
}

}  // namespace
