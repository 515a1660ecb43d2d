#include "webplatform.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "gameobjects.h"
#include "hiscoredialog.h"

namespace kestrix {

// ------------------------------------------------------------- the page's side
// Each of these is a few lines over the page's script, KX (shell/page.js).

EM_JS(void, kx_present, (const uint32_t* rgba, int first, int count),
      { KX.present(rgba, first, count); });
EM_JS(void, kx_window_text, (int x, int y, const char* text, int length),
      { KX.windowText(x, y, KX.text(text, length)); });
EM_JS(void, kx_invalidate, (), { KX.invalidate(); });
EM_JS(void, kx_closed, (), { KX.closed(); });
EM_JS(void, kx_speed_check, (int on), { KX.speedCheck(on); });
EM_JS(void, kx_wake, (), { KX.wakeUp(); });
EM_JS(void, kx_modal, (int on), { KX.modal(on); });
EM_JS(int, kx_trace_on, (), { return KX.trace ? 1 : 0; });
EM_JS(void, kx_trace, (const char* text, int length), { console.log(KX.text(text, length)); });

// A message box: OK, or Yes and No for a question; true for OK or Yes.
EM_ASYNC_JS(int, kx_message, (const char* text, int length, int question),
            { return await KX.message(KX.text(text, length), question); });
EM_ASYNC_JS(void, kx_about, (const uint32_t* rgba, int width, int height),
            { await KX.about(rgba, width, height); });

EM_JS(void, kx_hiscore_open, (int entry), { KX.hiscoreOpen(entry); });
EM_JS(void, kx_hiscore_row, (int rank, const char* name, int length, int score),
      { KX.hiscoreRow(rank, KX.text(name, length), score); });
EM_JS(void, kx_hiscore_entered, (), { KX.hiscoreEntered(); });
// What the player did: 1 OK (or Enter in the name box), 2 Close, 3 Reset.
EM_ASYNC_JS(int, kx_hiscore_next, (), { return await KX.hiscoreNext(); });
// The name box's text in the file's character set; its length.
EM_JS(int, kx_hiscore_name, (char* out, int capacity), { return KX.hiscoreName(out, capacity); });
EM_JS(void, kx_hiscore_close, (), { KX.hiscoreClose(); });

EM_JS(void, kx_download, (const char* bytes, int length), { KX.download(bytes, length); });
EM_JS(int, kx_upload_length, (), { return KX.uploadLength(); });
EM_JS(void, kx_upload_take, (char* out), { KX.uploadTake(out); });

// Hands the tab to the browser for one turn of its event loop, without the
// clamp of a zero timeout.
EM_ASYNC_JS(void, kx_yield, (), { await KX.yieldNow(); });
// Until an event wakes the game, or `pollMs` for a pad to be read.
EM_ASYNC_JS(void, kx_wait_event, (int pollMs), { await KX.waitEvent(pollMs); });

// -------------------------------------------------------------------- the keys

namespace {

TWebPlatform* Self = nullptr;

// The virtual key the game knows a browser key by, or 0. Keys are taken by
// their place (`code`), so a key is released under the code it went down
// with whatever Num Lock and Shift did meanwhile; P by its meaning, as the
// desktop takes it.
int VirtualKey(const EmscriptenKeyboardEvent& e) {
  struct TName {
    const char* Code;
    int Key;
  };
  static constexpr TName Names[] = {
      {"ArrowLeft", vk::Left},      {"ArrowUp", vk::Up},          {"ArrowRight", vk::Right},
      {"ArrowDown", vk::Down},      {"ControlLeft", vk::Control}, {"ControlRight", vk::Control},
      {"Enter", vk::Return},        {"NumpadEnter", vk::Return},  {"Space", vk::Space},
      {"Numpad1", vk::Numpad0 + 1}, {"Numpad2", vk::Numpad0 + 2}, {"Numpad3", vk::Numpad0 + 3},
      {"Numpad4", vk::Numpad0 + 4}, {"Numpad5", vk::Numpad0 + 5}, {"Numpad6", vk::Numpad0 + 6},
      {"Numpad7", vk::Numpad0 + 7}, {"Numpad8", vk::Numpad0 + 8},
  };
  for (const TName& n : Names)
    if (std::strcmp(e.code, n.Code) == 0) return n.Key;
  if ((e.key[0] == 'p' || e.key[0] == 'P') && e.key[1] == 0) return vk::P;
  return 0;
}

// F1 to F4 are the camera presets' short-cuts.
int FunctionKeyCommand(const EmscriptenKeyboardEvent& e) {
  if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return 0;
  static constexpr const char* Keys[] = {"F1", "F2", "F3", "F4"};
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(e.code, Keys[i]) == 0) return static_cast<int>(TMenuCommand::Camera1) + i;
  return 0;
}

EM_BOOL OnKey(int type, const EmscriptenKeyboardEvent* e, void*) {
  if (!Self->TakesKeys()) return EM_FALSE;
  const bool down = type == EMSCRIPTEN_EVENT_KEYDOWN;
  if (const int command = FunctionKeyCommand(*e)) {
    // A held key repeats: one preset a press, not a queue of them.
    if (down && !e->repeat) Self->Command(static_cast<TWebCommand>(command));
    return EM_TRUE;  // not the browser's help, search or address bar
  }
  const int key = VirtualKey(*e);
  if (key == 0) return EM_FALSE;
  Self->Key(key, down);
  // The game's keys neither scroll the page nor press its buttons; with Ctrl
  // the browser keeps its own short-cuts.
  return key == vk::Control || !(e->ctrlKey || e->altKey || e->metaKey) ? EM_TRUE : EM_FALSE;
}

EM_BOOL OnBlur(int, const EmscriptenFocusEvent*, void*) {
  Self->ClearKeys();
  return EM_FALSE;
}

EM_BOOL OnVisibility(int, const EmscriptenVisibilityChangeEvent* e, void*) {
  if (e->hidden) Self->ClearKeys();
  return EM_FALSE;
}

EM_BOOL OnPad(int, const EmscriptenGamepadEvent*, void*) {
  kx_wake();
  return EM_FALSE;
}

// Where a pad keeps a control the game's table names: a button, a stick's
// axis, a trigger's axis (-1 at rest, 1 pulled), or one way of a hat's axis
// (the d-pad of a pad the browser does not map).
enum class TInput : uint8_t { None, Button, Stick, Trigger, HatBelow, HatAbove };
struct TPadInput {
  TInput Kind = TInput::None;
  uint8_t At = 0;
};
struct TPadLayout {
  std::array<TPadInput, 9> Buttons;  // in TPadButton's order
  std::array<TPadInput, 6> Axes;     // in TPadAxis's order
};
constexpr TPadInput Button(uint8_t at) {
  return {TInput::Button, at};
}
constexpr TPadInput Stick(uint8_t at) {
  return {TInput::Stick, at};
}
constexpr TPadInput Trigger(uint8_t at) {
  return {TInput::Trigger, at};
}
constexpr TPadInput HatBelow(uint8_t at) {
  return {TInput::HatBelow, at};
}
constexpr TPadInput HatAbove(uint8_t at) {
  return {TInput::HatAbove, at};
}

// The Gamepad API's standard mapping; its triggers are buttons 6 and 7.
constexpr TPadLayout StandardLayout{{Button(0), Button(1), Button(9), Button(4), Button(5),
                                     Button(12), Button(13), Button(14), Button(15)},
                                    {Stick(0), Stick(1), Stick(2), Stick(3), Button(6), Button(7)}};

// The wired Xbox 360 pad through Linux's joystick devices (Firefox): A B X Y
// LB RB Back Start Guide LS RS; sticks on 0 1 and 3 4, triggers on 2 and 5,
// the d-pad a hat on 6 and 7.
constexpr TPadLayout LinuxXbox360Layout{
    {Button(0), Button(1), Button(7), Button(4), Button(5), HatBelow(7), HatAbove(7), HatBelow(6),
     HatAbove(6)},
    {Stick(0), Stick(1), Stick(3), Stick(4), Trigger(2), Trigger(5)}};

// Pads a browser hands over without a mapping, known by the USB vendor and
// product their id names and by their counts of buttons and axes, which tell
// one driver's layout from another's. Any other such pad is left alone: no
// guessed layout, no wrong buttons.
struct TKnownPad {
  unsigned Vendor;
  unsigned Product;
  int Buttons;
  int Axes;
  const TPadLayout& Layout;
};
constexpr std::array<TKnownPad, 1> KnownPads{{
    {0x045E, 0x028E, 11, 8, LinuxXbox360Layout},
}};

// The USB vendor and product in a pad's id: Chromium ends it with "(Vendor:
// 045e Product: 028e)", Firefox starts it with "45e-28e-".
bool PadVendorProduct(const char* id, unsigned& vendor, unsigned& product) {
  if (const char* at = std::strstr(id, "Vendor: "))
    return std::sscanf(at, "Vendor: %x Product: %x", &vendor, &product) == 2;
  return std::sscanf(id, "%x-%x-", &vendor, &product) == 2;
}

// Pads already reported as left alone, by their place and id, so that each
// is reported once.
std::array<std::array<char, sizeof(EmscriptenGamepadEvent::id)>, 8> Ignored{};

const TPadLayout* LayoutOf(const EmscriptenGamepadEvent& pad) {
  if (std::strcmp(pad.mapping, "standard") == 0) return &StandardLayout;
  unsigned vendor = 0, product = 0;
  if (PadVendorProduct(pad.id, vendor, product))
    for (const TKnownPad& known : KnownPads)
      if (known.Vendor == vendor && known.Product == product && known.Buttons == pad.numButtons &&
          known.Axes == pad.numAxes)
        return &known.Layout;
  if (pad.index < 0 || static_cast<size_t>(pad.index) >= Ignored.size()) return nullptr;
  auto& reported = Ignored[static_cast<size_t>(pad.index)];
  if (std::strcmp(reported.data(), pad.id) == 0) return nullptr;
  std::memcpy(reported.data(), pad.id, reported.size());
  const std::string line = std::string("pad ignored, its layout is not known: ") + pad.id;
  kx_trace(line.data(), static_cast<int>(line.size()));
  return nullptr;
}

int AxisUnits(double value) {
  return static_cast<int>(std::clamp(value, -1.0, 1.0) * 32767.0);
}

// What every pad holds now; the Gamepad API has no events for it.
TPadControls ReadPads(bool& anyPad) {
  anyPad = false;
  if (emscripten_sample_gamepad_data() != EMSCRIPTEN_RESULT_SUCCESS) return 0;
  TPadControls held = 0;
  const int count = emscripten_get_num_gamepads();
  for (int i = 0; i < count; ++i) {
    EmscriptenGamepadEvent pad;
    if (emscripten_get_gamepad_status(i, &pad) != EMSCRIPTEN_RESULT_SUCCESS || !pad.connected)
      continue;
    anyPad = true;
    const TPadLayout* layout = LayoutOf(pad);
    if (layout == nullptr) continue;
    const auto axis = [&](int at) { return at < pad.numAxes ? pad.axis[at] : 0.0; };
    const auto pressed = [&](int at) {
      return at < pad.numButtons && (pad.digitalButton[at] || pad.analogButton[at] > 0.5);
    };
    held |= PadControls(
        [&](TPadButton b) {
          const TPadInput in = layout->Buttons[static_cast<size_t>(b)];
          switch (in.Kind) {
            case TInput::Button:
              return pressed(in.At);
            case TInput::HatBelow:
              return axis(in.At) < -0.5;
            case TInput::HatAbove:
              return axis(in.At) > 0.5;
            default:
              return false;
          }
        },
        [&](TPadAxis a) {
          const TPadInput in = layout->Axes[static_cast<size_t>(a)];
          switch (in.Kind) {
            case TInput::Button:
              return in.At < pad.numButtons ? AxisUnits(pad.analogButton[in.At]) : 0;
            case TInput::Stick:
              return AxisUnits(axis(in.At));
            case TInput::Trigger:
              return AxisUnits((axis(in.At) + 1.0) / 2.0);
            default:
              return 0;
          }
        });
  }
  return held;
}

bool AnyPad = false;

// A 5-6-5 pixel as the canvas's bytes R, G, B, A, the top bits copied into
// the low ones so that full intensity stays full.
uint32_t Rgba(uint32_t p) {
  const uint32_t r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
  return 0xFF000000u | (b << 3 | b >> 2) << 16 | (g << 2 | g >> 4) << 8 | (r << 3 | r >> 2);
}

}  // namespace

// ------------------------------------------------------------------ platform

TWebPlatform::TWebPlatform(THiScoreStore& store) : Form1(*this, store) {
  Self = this;
  const char* window = EMSCRIPTEN_EVENT_TARGET_WINDOW;
  emscripten_set_keydown_callback(window, nullptr, EM_TRUE, OnKey);
  emscripten_set_keyup_callback(window, nullptr, EM_TRUE, OnKey);
  emscripten_set_blur_callback(window, nullptr, EM_TRUE, OnBlur);
  emscripten_set_visibilitychange_callback(nullptr, EM_TRUE, OnVisibility);
  emscripten_set_gamepadconnected_callback(nullptr, EM_TRUE, OnPad);
  emscripten_set_gamepaddisconnected_callback(nullptr, EM_TRUE, OnPad);
}

void TWebPlatform::Run() {
  Form1.FormCreate();
  // The table the game-over check reads, loaded as the desktop's hidden
  // dialog loads it; a failure is reported before the first game.
  THiScoreDialog startUp(Form1.Store(), Form1.HiScores);
  const std::string failure = startUp.Create();
  if (!failure.empty()) ShowMessage(failure);
  Form1.FormActivate();
  // Between games the page's menu still works.
  while (!Closed_) {
    WaitForEvent();
    ProcessMessages();
  }
}

uint32_t TWebPlatform::GetTickCount() {
  return static_cast<uint32_t>(static_cast<uint64_t>(emscripten_get_now()));
}

void TWebPlatform::Sleep(uint32_t ms) {
  emscripten_sleep(ms);
  Yielded_ = true;
}

// A timer fires a millisecond or so after it is due: wake a millisecond early
// and let the loop's own reads of the counter find the tick.
void TWebPlatform::WaitUntil(uint32_t tick) {
  const double now = emscripten_get_now();
  if (WorkStart_ > 0) {
    Stats_.WorkMs += now - WorkStart_;
    WorkStart_ = 0;
  }
  ++Stats_.Frames;
  const uint32_t ahead = tick - static_cast<uint32_t>(static_cast<uint64_t>(now));
  if (ahead == 0 || ahead > 1000) return;  // due already
  if (ahead >= 2) {
    emscripten_sleep(ahead - 1);
    Yielded_ = true;
  }
}

uint64_t TWebPlatform::ClockSeed() {
  return static_cast<uint64_t>(emscripten_date_now() * 1000.0) ^
         static_cast<uint64_t>(emscripten_get_now() * 1000.0);
}

void TWebPlatform::ProcessMessages() {
  // A frame that overran its time still gives the browser its turn.
  if (!Yielded_) Yield();
  Yielded_ = false;
  while (CommandsRead_ != CommandsWritten_) {
    const auto command = static_cast<TWebCommand>(Commands_[CommandsRead_ % Commands_.size()]);
    ++CommandsRead_;
    if (kx_trace_on()) {
      const std::string line = "command=" + std::to_string(static_cast<int>(command));
      kx_trace(line.data(), static_cast<int>(line.size()));
    }
    switch (command) {
      case TWebCommand::DownloadHiScores:
        DownloadHiScores();
        break;
      case TWebCommand::LoadHiScores:
        LoadHiScores();
        break;
      default:
        Form1.Command(static_cast<TMenuCommand>(command));
        break;
    }
    if (Closed_) break;
  }
  WorkStart_ = emscripten_get_now();
}

void TWebPlatform::Yield() {
  kx_yield();
  Yielded_ = true;
}

void TWebPlatform::WaitForEvent() {
  // A pad has no events for its buttons: look at it a few times a frame's
  // worth while one is plugged in.
  kx_wait_event(AnyPad ? 16 : 0);
  Yielded_ = true;
  WorkStart_ = 0;
}

void TWebPlatform::GetKeyboardState(TKeyboardState& keys) {
  for (size_t k = 0; k < keys.size(); ++k) keys[k] = Keys_[k] | Pressed_[k] | TouchKeys_[k];
  Pressed_.fill(0);
  const TPadControls held = ReadPads(AnyPad);
  PadKeys_.Merge(held, Form1.Paused, keys);
}

void TWebPlatform::PresentFrame(const TFrameBuffer& frame) {
  ++Stats_.Presented;
  const uint16_t* src = frame.Data();
  const TRows changed = ConvertChangedRows(src, Previous_.data(), FullFrame_, [&](int y) {
    const size_t at = static_cast<size_t>(y) * FrameWidth;
    for (size_t x = at; x < at + FrameWidth; ++x) Rgba_[x] = Rgba(src[x]);
  });
  FullFrame_ = false;
  if (changed.Count > 0) kx_present(Rgba_.data(), changed.First, changed.Count);
}

void TWebPlatform::DrawWindowText(int x, int y, std::string_view text) {
  kx_window_text(x, y, text.data(), static_cast<int>(text.size()));
  if (kx_trace_on()) {
    const std::string line = "window-text=" + std::string(text);
    kx_trace(line.data(), static_cast<int>(line.size()));
  }
}

void TWebPlatform::Invalidate() {
  kx_invalidate();
  FullFrame_ = true;
}

void TWebPlatform::CloseWindow() {
  Closed_ = true;
  kx_closed();
}

void TWebPlatform::SetSpeedCheck(bool checked) {
  kx_speed_check(checked ? 1 : 0);
}

void TWebPlatform::Command(TWebCommand command) {
  if (CommandsWritten_ - CommandsRead_ < Commands_.size())
    Commands_[CommandsWritten_++ % Commands_.size()] = static_cast<int>(command);
  kx_wake();
}

void TWebPlatform::Key(int virtualKey, bool down) {
  if (ModalDepth_ > 0) return;
  Keys_[static_cast<size_t>(virtualKey)] = down ? 0x80 : 0;
  if (down) Pressed_[static_cast<size_t>(virtualKey)] = 0x80;
  kx_wake();
}

void TWebPlatform::Touch(int virtualKey, bool down) {
  if (ModalDepth_ > 0 || virtualKey <= 0 || virtualKey > 255) return;
  TouchKeys_[static_cast<size_t>(virtualKey)] = down ? 0x80 : 0;
  if (down) Pressed_[static_cast<size_t>(virtualKey)] = 0x80;
  kx_wake();
}

// Nothing stays held behind a menu, a dialog or another tab: keys are let go,
// and pad controls must be let go and pressed anew.
void TWebPlatform::ClearKeys() {
  Keys_.fill(0);
  Pressed_.fill(0);
  TouchKeys_.fill(0);
  bool anyPad = false;
  PadKeys_.Suspend(ReadPads(anyPad));
}

// ------------------------------------------------------------------- dialogs

// Every box the page shows takes the keyboard while it is up: no key stays
// held across it, and its buttons get Enter, Space and Escape. Boxes nest (a
// message over HI SCORES), so the keys go back to the game only as the last
// one closes.
template <typename TShow>
void TWebPlatform::Modal(TShow show) {
  struct TScope {
    TWebPlatform& Self;
    explicit TScope(TWebPlatform& self) : Self(self) {
      if (Self.ModalDepth_++ > 0) return;
      Self.ClearKeys();
      kx_modal(1);
    }
    ~TScope() {
      Self.Yielded_ = true;
      if (--Self.ModalDepth_ > 0) return;
      kx_modal(0);
      Self.ClearKeys();
    }
  } scope(*this);
  show();
}

void TWebPlatform::ShowMessage(std::string_view text) {
  const std::string sentence = std::string(text) + ".";
  Modal([&] { kx_message(sentence.data(), static_cast<int>(sentence.size()), 0); });
}

bool TWebPlatform::Ask(std::string_view question) {
  bool yes = false;
  Modal([&] { yes = kx_message(question.data(), static_cast<int>(question.size()), 1) != 0; });
  return yes;
}

void TWebPlatform::ShowHiScoreEntry(int32_t newScore) {
  Modal([&] { ShowHiScores(true, newScore); });
}
void TWebPlatform::ShowHiScoreView() {
  Modal([&] { ShowHiScores(false, 0); });
}

void TWebPlatform::ShowHiScores(bool entry, int32_t newScore) {
  using TThen = THiScoreDialog::TCloseOutcome::TThen;
  THiScoreDialog dialog(Form1.Store(), Form1.HiScores);
  const std::string loaded = dialog.Create();
  if (!loaded.empty()) ShowMessage(loaded);
  if (entry) dialog.Table.NewScore = newScore;
  kx_hiscore_open(entry ? 1 : 0);
  const auto showRows = [&] {
    for (int i = 1; i <= 10; ++i) {
      const std::string& name = dialog.Table.Names()[static_cast<size_t>(i)];
      kx_hiscore_row(i, name.data(), static_cast<int>(name.size()),
                     dialog.Table.Scores()[static_cast<size_t>(i)]);
    }
  };
  showRows();
  for (bool open = true; open;) {
    switch (kx_hiscore_next()) {
      case 1: {
        std::array<char, 256> name;
        const int length = kx_hiscore_name(name.data(), static_cast<int>(name.size()));
        dialog.Enter(std::string_view(name.data(), static_cast<size_t>(length)));
        kx_hiscore_entered();
        showRows();
        break;
      }
      case 3: {
        const std::string message = dialog.Reset();
        if (message.empty())
          showRows();
        else
          ShowMessage(message);
        break;
      }
      default: {
        const THiScoreDialog::TCloseOutcome outcome = dialog.Close();
        if (!outcome.Message.empty()) ShowMessage(outcome.Message);
        if (outcome.Then == TThen::Ask) {
          open = !Ask(THiScoreDialog::CloseWithoutSavingQuestion);
        } else {
          open = outcome.Then == TThen::StayOpen;
        }
        break;
      }
    }
  }
  kx_hiscore_close();
}

void TWebPlatform::ShowAbout() {
  Modal([] {
    // The game's own picture of itself, the car, cut from a frame of its own.
    static std::array<uint32_t, 100 * 76> picture;
    const std::unique_ptr<TFrameBuffer> car = CarPictureFrame();
    for (int y = 0; y < 76; ++y)
      for (int x = 0; x < 100; ++x)
        picture[static_cast<size_t>(y * 100 + x)] =
            Rgba(car->Pixel(x + (FrameWidth - 100) / 2, y + (FrameHeight - 76) / 2));
    kx_about(picture.data(), 100, 76);
  });
}

// ---------------------------------------------------------- the table as a file

void TWebPlatform::DownloadHiScores() {
  std::string bytes;
  const TStoreStatus status = Form1.Store().Read(bytes, HiScoreReadLimit());
  if (!status.Ok()) {
    ShowMessage(StoreMessage(status));
    return;
  }
  kx_download(bytes.data(), static_cast<int>(bytes.size()));
}

// A file the player picked becomes the table only when the game reads all of
// it as a table; otherwise its message is shown and nothing changes.
void TWebPlatform::LoadHiScores() {
  const int length = kx_upload_length();
  if (length < 0) return;
  std::string bytes(static_cast<size_t>(length), '\0');
  kx_upload_take(bytes.data());
  if (bytes.size() > HiScoreReadLimit()) bytes.resize(HiScoreReadLimit());
  THiScoreTable check;
  try {
    check.LoadFromBytes(bytes);
  } catch (const THiScoreError& e) {
    ShowMessage(e.what());
    return;
  }
  const TStoreStatus status = Form1.Store().Update(
      HiScoreReadLimit(), [&](const std::string&, TStoreStatus) { return bytes; });
  if (!status.Ok()) {
    ShowMessage(StoreMessage(status));
    return;
  }
  Form1.HiScores = check.Scores();
}

}  // namespace kestrix

// ------------------------------------------------------- called by the page

extern "C" {
EMSCRIPTEN_KEEPALIVE void kx_command(int command) {
  if (kestrix::Self) kestrix::Self->Command(static_cast<kestrix::TWebCommand>(command));
}
EMSCRIPTEN_KEEPALIVE void kx_touch(int virtualKey, int down) {
  if (kestrix::Self) kestrix::Self->Touch(virtualKey, down != 0);
}
EMSCRIPTEN_KEEPALIVE void kx_clear_keys() {
  if (kestrix::Self) kestrix::Self->ClearKeys();
}
// For bench/perf.sh and the tests: 0 frames run, 1 frames shown, 2 their
// work in ms, 3 the car's speed.
EMSCRIPTEN_KEEPALIVE double kx_stat(int which) {
  if (!kestrix::Self) return 0;
  const auto& s = kestrix::Self->Stats();
  switch (which) {
    case 0: return s.Frames;
    case 1: return s.Presented;
    case 2: return s.WorkMs;
    default: return kestrix::Self->Form1.Car.Speed;
  }
}
}
