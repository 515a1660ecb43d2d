// The table as a file, both ways: its stored bytes downloaded as
// hiscore.txt, and a picked file taken as the table only when the game reads
// all of it as one.
#include <emscripten.h>

#include <string>

#include "hiscoreunit.h"
#include "webplatform.h"

namespace kestrix {

namespace {

EM_JS(void, kx_download, (const char* bytes, int length), { KX.download(bytes, length); });
EM_JS(int, kx_upload_length, (), { return KX.uploadLength(); });
EM_JS(void, kx_upload_take, (char* out), { KX.uploadTake(out); });

}  // namespace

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
  PruneReplays();
}

}  // namespace kestrix
