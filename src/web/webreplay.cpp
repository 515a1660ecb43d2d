// Replays in the browser: every game is recorded (the platform runs it on
// its recorder), the last one saved as a download or shared as a link that
// carries the replay in the address's fragment, the table's games kept in
// IndexedDB beside the table, and any of them watched on the page. The rules
// are TReplayFrontEnd's (replayfrontend.h); the page's side, which shows
// them, is shell/replays.js, reached through KX.replays.
#include <emscripten.h>

#include <cstdio>
#include <string>
#include <vector>

#include "replay.h"
#include "webplatform.h"

namespace kestrix {

// The page's module loads beside the game; each call waits for it once.
// The bodies are the page's JavaScript, which clang-format would break.
// clang-format off
// The chooser's rows, as the game words them.
EM_JS(void, kx_replay_rows_clear, (), { KX.replayRows = []; });
EM_JS(void, kx_replay_row, (const char* row, int length), {
  KX.replayRows.push(KX.text(row, length));
});
// Save, Share and Send have a game to give.
EM_JS(void, kx_replay_ready, (), { KX.replays.then((r) => r.ready()); });
EM_JS(int, kx_replay_today, (), {
  const d = new Date();
  return d.getFullYear() * 10000 + (d.getMonth() + 1) * 100 + d.getDate();
});
EM_ASYNC_JS(void, kx_replay_download, (const uint8_t* bytes, int length, const char* name), {
  (await KX.replays).download(HEAPU8.slice(bytes, bytes + length), UTF8ToString(name));
});
EM_ASYNC_JS(void, kx_replay_share, (const uint8_t* bytes, int length), {
  await (await KX.replays).share(HEAPU8.slice(bytes, bytes + length));
});
// The index of the row chosen, or -1 for none.
EM_ASYNC_JS(int, kx_replay_choose, (), { return await (await KX.replays).choose(KX.replayRows); });
// The player's file, which comes as a command of its own.
EM_JS(void, kx_replay_pick_file, (), { KX.replays.then((r) => r.pickFile()); });
// The replay a link carries, waiting like a chosen one: its length, or -1.
EM_ASYNC_JS(int, kx_replay_linked, (), { return (await KX.replays).linked(); });
EM_JS(int, kx_replay_waiting, (), { return KX.replayWaiting ? KX.replayWaiting.length : -1; });
// Into `out`, or dropped where it is null.
EM_JS(void, kx_replay_take, (uint8_t* out), {
  if (out) HEAPU8.set(KX.replayWaiting, out);
  KX.replayWaiting = null;
});
EM_JS(void, kx_replay_watching, (int on, const char* hint, int length), {
  KX.replayWatching(on, KX.text(hint, length));
});
// The line beside the picture while a replay plays, and the speed and pause
// the page's items check.
EM_JS(void, kx_replay_status, (const char* line, int length, int speed, int paused), {
  KX.replayStatus(KX.text(line, length), speed, paused);
});
// The world table's boxes (worldtable.js): the table, which returns 1 when a
// run's replay waits to be watched, and a run sent.
EM_ASYNC_JS(int, kx_world_table, (), { return await KX.worldTable(); });
EM_ASYNC_JS(void, kx_world_send, (const uint8_t* bytes, int length), {
  await KX.worldSend(HEAPU8.slice(bytes, bytes + length));
});
// The player's key that signs the runs sent, out as a file and in from one.
EM_ASYNC_JS(void, kx_world_export_key, (), { await KX.worldExportKey(); });
EM_ASYNC_JS(void, kx_world_import_key, (), { await KX.worldImportKey(); });
EM_JS(void, kx_replay_result, (int matched, int stopped, int score, int frames, int seconds,
                               const char* message, int length), {
  KX.replayResult(matched, stopped, score, frames, seconds, KX.text(message, length));
});
// clang-format on

namespace {

// Far beyond any game (a minute takes a few kilobytes) and well inside the
// page's memory, which does not grow.
constexpr int MaxWatched = 2 << 20;

}  // namespace

void TWebPlatform::GameEnded() {
  kx_replay_ready();
  const std::string error = Replays_.GameEnded();
  if (!error.empty()) std::fputs((error + "\n").c_str(), stderr);
}

// A kept replay goes when its entry leaves the table.
void TWebPlatform::PruneReplays() {
  Replays_.TableChanged();
}

void TWebPlatform::SaveReplay() {
  const std::vector<uint8_t>& replay = Recorder.LastReplay();
  if (replay.empty()) return;
  const int today = kx_replay_today();
  const std::string name =
      ReplayFileName(Recorder.LastScore(), today / 10000, today / 100 % 100, today % 100);
  kx_replay_download(replay.data(), static_cast<int>(replay.size()), name.c_str());
}

void TWebPlatform::ShareReplay() {
  const std::vector<uint8_t>& replay = Recorder.LastReplay();
  if (replay.empty()) return;
  InModal([&] { kx_replay_share(replay.data(), static_cast<int>(replay.size())); });
}

void TWebPlatform::ChooseReplay() {
  kx_replay_rows_clear();
  for (const std::string& row : Replays_.ChooserRows())
    kx_replay_row(row.data(), static_cast<int>(row.size()));
  int chosen = -1;
  InModal([&] { chosen = kx_replay_choose(); });
  if (chosen >= 0 && Replays_.Choose(static_cast<size_t>(chosen))) kx_replay_pick_file();
}

void TWebPlatform::ShowWorldTable() {
  int watch = 0;
  InModal([&] { watch = kx_world_table(); });
  if (watch) WatchWaitingReplay();
}

// Only what the player sends goes: the last game's replay.
void TWebPlatform::SendToWorld() {
  const std::vector<uint8_t>& replay = Recorder.LastReplay();
  if (replay.empty()) return;
  InModal([&] { kx_world_send(replay.data(), static_cast<int>(replay.size())); });
}

void TWebPlatform::ExportPlayerKey() {
  InModal([] { kx_world_export_key(); });
}

void TWebPlatform::ImportPlayerKey() {
  InModal([] { kx_world_import_key(); });
}

void TWebPlatform::WatchWaitingReplay() {
  const int length = kx_replay_waiting();
  if (length < 0) return;
  if (length > MaxWatched) {
    kx_replay_take(nullptr);
    ShowMessage("The replay is too large");
    return;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  kx_replay_take(bytes.data());
  Replays_.Watch(bytes);
}

void TWebPlatform::WatchLinkedReplay() {
  if (kx_replay_linked() >= 0) WatchWaitingReplay();
}

void TWebPlatform::ShowWatching(bool on) {
  if (on) {
    ClearKeys();
    const std::string_view hint = TReplayPlayer::WatchingHint();
    kx_replay_watching(1, hint.data(), static_cast<int>(hint.size()));
  } else {
    kx_replay_watching(0, nullptr, 0);
    ClearKeys();
  }
}

void TWebPlatform::ShowWatchingStatus(std::string_view line, const TReplayStatus& status) {
  kx_replay_status(line.data(), static_cast<int>(line.size()), static_cast<int>(status.Speed),
                   status.Paused);
}

void TWebPlatform::Watched(const TReplayResult& r) {
  kx_replay_result(r.Matched, r.Stopped, r.Score, static_cast<int>(r.Frames),
                   static_cast<int>(r.Seconds), r.Message.data(),
                   static_cast<int>(r.Message.size()));
}

}  // namespace kestrix
