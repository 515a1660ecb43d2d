// The boxes the game shows in the page: messages and questions, HI SCORES
// (whose rules are the core's THiScoreDialog) and About. Each is awaited, so
// it holds the frame loop as a desktop dialog does.
#include <emscripten.h>

#include <array>
#include <string>

#include "gameobjects.h"
#include "hiscoredialog.h"
#include "pagebindings.h"
#include "webplatform.h"

namespace kestrix {

namespace {

EM_JS(void, kx_modal, (int on), { KX.modal(on); });
// A message box: OK, or Yes and No for a question; true for OK or Yes.
EM_ASYNC_JS(int, kx_message, (const char* text, int length, int question),
            { return await KX.message(KX.text(text, length), question); });
EM_ASYNC_JS(void, kx_about, (const uint32_t* rgba, int width, int height),
            { await KX.about(rgba, width, height); });

EM_JS(void, kx_hiscore_open, (int entry), { KX.hiscoreOpen(entry); });
EM_JS(void, kx_hiscore_row, (int rank, const char* name, int length, int score),
      { KX.hiscoreRow(rank, KX.text(name, length), score); });
EM_JS(void, kx_hiscore_entered, (), { KX.hiscoreEntered(); });
// What the player did next, a THiScoreAction.
EM_ASYNC_JS(int, kx_hiscore_next, (), { return await KX.hiscoreNext(); });
// The name box's text in the file's character set; its length.
EM_JS(int, kx_hiscore_name, (char* out, int capacity), { return KX.hiscoreName(out, capacity); });
EM_JS(void, kx_hiscore_close, (), { KX.hiscoreClose(); });

}  // namespace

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
  // "Reset Hi Scores" empties the table, and its kept replays go with it.
  PruneReplays();
}

void TWebPlatform::InModal(const std::function<void()>& show) {
  Modal(show);
}

void TWebPlatform::ShowHiScores(bool entry, int32_t newScore) {
  using TThen = THiScoreDialog::TCloseOutcome::TThen;
  THiScoreDialog dialog(Form1.Store(), Form1.HiScores);
  const std::string loaded = dialog.Create();
  if (!loaded.empty()) ShowMessage(loaded);
  if (entry) dialog.Table.NewScore = newScore;
  kx_hiscore_open(entry ? 1 : 0);
  if (entry) DefaultName();
  const auto showRows = [&] {
    for (int i = 1; i <= 10; ++i) {
      const std::string& name = dialog.Table.Names()[static_cast<size_t>(i)];
      kx_hiscore_row(i, name.data(), static_cast<int>(name.size()),
                     dialog.Table.Scores()[static_cast<size_t>(i)]);
    }
  };
  showRows();
  for (bool open = true; open;) {
    switch (static_cast<THiScoreAction>(kx_hiscore_next())) {
      case THiScoreAction::Ok: {
        std::array<char, 256> name;
        const int length = kx_hiscore_name(name.data(), static_cast<int>(name.size()));
        const std::string_view entered(name.data(), static_cast<size_t>(length));
        if (entry) {
          // The replay of the game that took the entry is kept under its name.
          Recorder.NameEntered(entered);
          RememberName();
        }
        dialog.Enter(entered);
        kx_hiscore_entered();
        showRows();
        break;
      }
      case THiScoreAction::Reset: {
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

}  // namespace kestrix
