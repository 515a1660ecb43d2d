// Kestrix: start-up in the game's order. The main window first (it builds the
// world), then the hidden About box, then the hidden high-score dialog whose
// load makes the current table; then the window is shown and the game runs.
#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "aboutbox.h"
#include "appstyle.h"
#include "challenge.h"
#include "filestore.h"
#include "hiscorebox.h"
#include "mainwindow.h"
#include "playerkey.h"
#include "replayfile.h"
#include "sessionbus.h"
#include "worldclient.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: kestrix [--record FILE | --watch FILE | --verify FILE] [--world URL]\n"
               "               [--challenge [YYYY-MM-DD] [--ghost FILE]]\n"
               "       kestrix --submit FILE --world URL --name NAME\n"
               "       kestrix --verify-signature RUN.json RUN.kxr\n"
               "  --record FILE  also write each game's replay to FILE when the game ends\n"
               "  --watch FILE   show the game a replay holds, then end\n"
               "  --verify FILE  play a replay without a window and check every second\n"
               "  --challenge [YYYY-MM-DD]\n"
               "                 start with the daily challenge of that day (UTC), today's\n"
               "                 by default: the same world and targets for every player\n"
               "  --ghost FILE   race that day's challenge beside the run of the replay in\n"
               "                 FILE, a run of the same day (today's without --challenge)\n"
               "  --world URL    the world table at URL: File \"World Table...\" and\n"
               "                 \"Send to World Table...\"\n"
               "  --submit FILE  send a replay to the world table under NAME and print its\n"
               "                 rank or the reason it was refused (exit 0 ranked,\n"
               "                 1 refused, 2 not sent), signed by the player's key\n"
               "  --verify-signature RUN.json RUN.kxr\n"
               "                 check that a run from the world table (GET /api/runs/ID)\n"
               "                 was signed by its player over this replay and name\n"
               "                 (exit 0 it was, 1 it was not, 2 unreadable or unsigned)\n");
}

// kestrix --verify-signature: the table's word checked without the table.
int VerifySignature(const char* runPath, const char* replayPath) {
  QFile run(QFile::decodeName(runPath)), replay(QFile::decodeName(replayPath));
  if (!run.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "Cannot read %s\n", runPath);
    return 2;
  }
  if (!replay.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "Cannot read %s\n", replayPath);
    return 2;
  }
  const QJsonObject o = QJsonDocument::fromJson(run.readAll()).object();
  const QString name = o.value("name").toString(), player = o.value("player").toString(),
                signature = o.value("signature").toString();
  if (name.isEmpty() || player.isEmpty() || signature.isEmpty()) {
    std::fprintf(stderr, "%s holds no signed run (name, player, signature)\n", runPath);
    return 2;
  }
  if (!kestrix::SignatureHolds(player, signature, kestrix::RunMessage(name, replay.readAll()))) {
    std::printf("The signature does not match\n");
    return 1;
  }
  std::printf("The signature is the player's: %s\n", qPrintable(player));
  return 0;
}

// kestrix --submit: no window, no display.
int Submit(int argc, char** argv, const std::string& file, const std::string& world,
           const std::string& name) {
  if (world.empty() || name.empty()) {
    Usage();
    return 2;
  }
  QCoreApplication app(argc, argv);
  std::vector<uint8_t> bytes;
  if (const std::string error = kestrix::ReadReplayFile(file, bytes); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  kestrix::TWorldClient client(QUrl(QString::fromStdString(world)));
  QString error;
  const auto run = client.Sign(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
      QString::fromStdString(name), &error);
  if (!run) {
    std::printf("not sent: %s\n", qPrintable(error));
    return 2;
  }
  const kestrix::TWorldAnswer a = client.Send(*run);
  switch (a.Kind) {
    case kestrix::TWorldAnswer::TKind::Accepted:
      std::printf("rank %d, score %d\n", a.Rank, a.Score);
      return 0;
    case kestrix::TWorldAnswer::TKind::Refused:
      std::printf("refused: %s\n", qPrintable(a.Message));
      return 1;
    case kestrix::TWorldAnswer::TKind::NotSent:
      break;
  }
  std::printf("not sent: %s\n", qPrintable(a.Message));
  return 2;
}

// The command line, before Qt sees it.
struct TOptions {
  std::string Record, Watch, World, Submit, Name, Ghost;
  bool Challenge = false;
  int32_t ChallengeDay = kestrix::NoChallenge;
};

// Takes `taken` words at argv[i] out of the command line, so that Qt never
// reads a file name as one of its own arguments.
void TakeArguments(int& argc, char** argv, int i, int taken) {
  for (int k = i; k + taken <= argc; ++k) argv[k] = argv[k + taken];
  argc -= taken;
}

// Reads the game's options out of the command line; an exit status when the
// command is done with it (help, a verification, a mistake), none to go on.
std::optional<int> ReadOptions(int& argc, char** argv, TOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--challenge") {
      o.Challenge = true;
      // The day is optional: a word that is no option must be one.
      int taken = 1;
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        if (!kestrix::ParseChallengeDay(argv[i + 1], o.ChallengeDay)) {
          std::fprintf(stderr, "kestrix: %s is no day (YYYY-MM-DD, from 1970-01-01)\n",
                       argv[i + 1]);
          return 2;
        }
        taken = 2;
      }
      TakeArguments(argc, argv, i--, taken);
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    }
    if (arg == "--verify-signature") {
      if (i + 2 >= argc) {
        Usage();
        return 2;
      }
      return VerifySignature(argv[i + 1], argv[i + 2]);
    }
    std::string* value = arg == "--record" ? &o.Record
                         : arg == "--watch" ? &o.Watch
                         : arg == "--world" ? &o.World
                         : arg == "--submit" ? &o.Submit
                         : arg == "--name" ? &o.Name
                         : arg == "--ghost" ? &o.Ghost
                         : nullptr;
    if (!value && arg != "--verify") continue;
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const std::string file = argv[i + 1];
    if (arg == "--verify") return kestrix::VerifyReplayFile(file, stdout, stderr);
    *value = file;
    TakeArguments(argc, argv, i--, 2);
  }
  return std::nullopt;
}

// The window and its game, until the player quits.
int Play(int argc, char** argv, const TOptions& o) {
  // Before the font thread starts: it may set an environment variable.
  kestrix::SkipHopelessSessionBusLaunch();

  // Reading the font configuration is the slowest single step before the
  // first frame, and it needs nothing from Qt: the second core does it while
  // Qt loads its platform plugin and connects to the display. Fontconfig is
  // thread-safe, and Qt's own first use finds the configuration built.
  std::thread fontConfiguration(FcInit);

  QApplication app(argc, argv);
  QApplication::setStyle(new kestrix::TAppStyle);
  QApplication::setApplicationName(QStringLiteral("Kestrix"));
  // No display name: Qt would append it to every caption ("HI SCORES — Kestrix").
  // Wayland finds the window's icon through its desktop entry.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrix.Kestrix"));
  // The window is closed while a game runs; the game still ends properly.
  QApplication::setQuitOnLastWindowClosed(false);

  // All the game is given from outside, in one place: the window is its
  // platform, and hiscore.txt in the working folder its table's file.
  // Watching plays no game of its own: the window shows the replay and closes.
  kestrix::TFileStore hiScoreFile;
  kestrix::TMainWindow Form1(hiScoreFile, o.Watch.empty());
  Form1.Replays.RecordPath = QString::fromStdString(o.Record);
  if (!o.World.empty()) Form1.SetWorld(QUrl(QString::fromStdString(o.World)));
  // A ghost is raced in the day's challenge: --ghost alone is today's.
  Form1.StartWithChallenge = (o.Challenge || !o.Ghost.empty()) && o.Watch.empty();
  Form1.StartGhost = QString::fromStdString(o.Ghost);
  Form1.NextChallengeDay = o.ChallengeDay;
  kestrix::TAboutBox AboutBox;
  // Never shown: its load is the current table.
  kestrix::THiScoreBox HiScoreBox(hiScoreFile, Form1.Form1.HiScores);
  Form1.show();
  if (!o.Watch.empty()) {
    QTimer::singleShot(0, &Form1, [&Form1, watch = o.Watch] {
      Form1.Replays.WatchFile(QString::fromStdString(watch));
      QCoreApplication::quit();
    });
  }
  const int code = QApplication::exec();
  fontConfiguration.join();  // long finished; joined while Qt still holds the configuration
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // The options first: --verify needs no display.
  TOptions options;
  if (const std::optional<int> done = ReadOptions(argc, argv, options)) return *done;
  if (!options.Submit.empty())
    return Submit(argc, argv, options.Submit, options.World, options.Name);
  return Play(argc, argv, options);
}
