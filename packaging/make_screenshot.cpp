// The game's picture for the README and the software centres: a frame of a
// recorded game, drawn by the game's own renderer (the HUD included), so
// that it always shows today's picture. Plays the replay as a watcher would,
// without waiting, and keeps the frame asked for.
//   make_screenshot REPLAY FRAME OUT.png
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qtrender.h"
#include "replayfile.h"
#include "replayplayer.h"

namespace {

using namespace kestrix;

// A watcher with a clock that runs as fast as it is read, and no keys: it
// keeps the picture of one frame and ends the watching there.
class TPhotographer final : public TPlatform {
 public:
  explicit TPhotographer(int frame) : Wanted_(frame) {}
  TReplayPlayer* Player = nullptr;
  QImage Picture;

  uint32_t GetTickCount() override { return Now_ += 1; }
  void Sleep(uint32_t ms) override { Now_ += ms; }
  void WaitUntil(uint32_t tick) override { Now_ = tick; }
  uint64_t ClockSeed() override { return 0; }
  void ProcessMessages() override {}
  void GetKeyboardState(TKeyboardState& keys) override { keys.fill(0); }
  void PresentFrame(const TFrameBuffer& frame) override {
    if (!Picture.isNull() || Player->Status().Frame < static_cast<uint32_t>(Wanted_)) return;
    Picture = QImage(FrameWidth, FrameHeight, QImage::Format_RGB32);
    ConvertFrame(frame.Data(), Picture);
    Player->Stop();
  }
  void DrawWindowText(int, int, std::string_view) override {}
  void Invalidate() override {}
  void CloseWindow() override {}
  void SetSpeedCheck(bool) override {}
  void ShowHiScoreEntry(int32_t) override {}
  void ShowHiScoreView() override {}
  void ShowAbout() override {}

 private:
  int Wanted_;
  uint32_t Now_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_screenshot REPLAY FRAME OUT.png\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  std::vector<uint8_t> bytes;
  TReplayFile file;
  std::string error = ReadReplayFile(argv[1], bytes);
  if (error.empty()) error = ReadReplay(bytes, file);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  TPhotographer camera(std::atoi(argv[2]));
  TReplayPlayer player(file, &camera);
  camera.Player = &player;
  player.Run();
  if (camera.Picture.isNull()) {
    std::fprintf(stderr, "%s: the replay has no frame %s\n", argv[1], argv[2]);
    return 1;
  }
  if (!camera.Picture.convertToFormat(QImage::Format_RGB888).save(QString::fromLocal8Bit(argv[3]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
