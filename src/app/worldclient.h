// The world table's server, as the desktop speaks to it: its table, the
// daily challenge's tables, a run's replay, a player's names, and a run sent
// signed by the player's key (kestrix-server's HTTP interface). Calls wait
// for their answer, up to a timeout, running the event loop meanwhile;
// nothing is ever sent unless the player sends it. Runs that cannot be sent
// now wait in an outbox, a folder beside "hiscore.txt" ("outbox/"), with
// their signatures, and go when the server answers again.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <vector>

#include "challenge.h"
#include "playerkey.h"

class QNetworkAccessManager;

namespace kestrix {

struct TWorldRun {
  qint64 Id = 0;
  int Rank = 0;
  QString Name;
  int Score = 0;
  int Seconds = 0;
  QString Submitted;  // UTC, ISO 8601
  QString Player;     // the key that signed it; empty for a run from before keys
  int32_t Challenge = NoChallenge;  // a daily challenge's run: its day
};

// A day of the daily challenge the table holds runs of: how many players
// raced it, and the best of them.
struct TWorldDay {
  int32_t Day = NoChallenge;
  int Players = 0;
  TWorldRun Leader;
};

// What a player's key holds on the table: its names, as first sent, and its
// runs, best first.
struct TWorldPlayer {
  QStringList Names;
  std::vector<TWorldRun> Runs;
};

// A run as its player signed it: it goes exactly so, now or from the outbox.
struct TSignedRun {
  QByteArray Replay;
  QString Name;       // trimmed, as the table shows it
  QString Player;     // base64url public key
  QString Signature;  // base64url, over RunMessage(Name, Replay)
};
TSignedRun SignRun(const TPlayerKey& key, const QByteArray& replay, const QString& name);

struct TWorldAnswer {
  enum class TKind { Accepted, Refused, NotSent } Kind = TKind::NotSent;
  int Rank = 0;
  int Score = 0;
  QString Message;  // the server's reason, or why nothing was sent
};

class TWorldClient {
 public:
  // `base` is the server's address (http://host:port/ or below a path);
  // `keyPath` the player's key, made there when a run is first signed.
  explicit TWorldClient(QUrl base, QString outbox = QStringLiteral("outbox"),
                        QString keyPath = PlayerKeyPath());
  ~TWorldClient();

  bool Answers();
  // The best `limit` runs, best first; none when the server does not answer.
  std::optional<std::vector<TWorldRun>> Runs(int limit);
  // The days of the daily challenge with runs on the table, the newest first.
  std::optional<std::vector<TWorldDay>> Days(int limit);
  // Each player's best run of `day`'s challenge, best first.
  std::optional<std::vector<TWorldRun>> DayRuns(int32_t day, int limit);
  std::optional<QByteArray> Replay(qint64 id);
  // What `player` (base64url) holds; nothing when the server does not answer.
  std::optional<TWorldPlayer> Player(const QString& player);

  const QString& KeyPath() const { return KeyPath_; }
  // The player's key, made on its first use.
  TKeyLoad Key() const { return LoadOrMakePlayerKey(KeyPath_); }
  // The run signed by the player's key (its name trimmed); nothing, and the
  // reason in `error`, when the key cannot be used.
  std::optional<TSignedRun> Sign(const QByteArray& replay, const QString& name, QString* error);
  // The server's refusals, a missing signature (401) or a name another
  // player holds (409) among them, are Refused; NotSent is only for a
  // server that is away or busy.
  TWorldAnswer Send(const TSignedRun& run);

  // A run the server could not take now, kept to go later as it was signed.
  QString Wait(const TSignedRun& run);
  int Waiting() const;
  // Sends what waits, oldest first, while the server answers; a run it
  // accepts or refuses leaves the outbox. One kept before runs were signed
  // is signed now. Returns how many left it.
  int SendWaiting();

 private:
  struct TReply {
    int Status = 0;  // 0: no answer
    QByteArray Body;
    QString Error;
  };
  TReply Call(const QString& method, const QString& path, const QByteArray& body = {},
              const QString& query = {}, const TSignedRun* signedBy = nullptr);

  QUrl Base_;
  QString Outbox_;
  QString KeyPath_;
  QNetworkAccessManager* Net_;
};

}  // namespace kestrix
