// The world table's server, as the desktop speaks to it: its table, a run's
// replay, and a run sent (kestrix-server's HTTP interface). Calls wait for
// their answer, up to a timeout, running the event loop meanwhile; nothing
// is ever sent unless the player sends it. Runs that cannot be sent now
// wait in an outbox, a folder beside "hiscore.txt" ("outbox/"), and go when
// the server answers again.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace kestrix {

struct TWorldRun {
  qint64 Id = 0;
  int Rank = 0;
  QString Name;
  int Score = 0;
  int Seconds = 0;
  QString Submitted;  // UTC, ISO 8601
};

struct TWorldAnswer {
  enum class TKind { Accepted, Refused, NotSent } Kind = TKind::NotSent;
  int Rank = 0;
  int Score = 0;
  QString Message;  // the server's reason, or why nothing was sent
};

class TWorldClient {
 public:
  // `base` is the server's address (http://host:port/ or below a path).
  explicit TWorldClient(QUrl base, QString outbox = QStringLiteral("outbox"));
  ~TWorldClient();

  bool Answers();
  // The best `limit` runs, best first; none when the server does not answer.
  std::optional<std::vector<TWorldRun>> Runs(int limit = 100);
  std::optional<QByteArray> Replay(qint64 id);
  TWorldAnswer Send(const QByteArray& replay, const QString& name);

  // A run the server could not take now, kept to go later.
  QString Wait(const QByteArray& replay, const QString& name);
  int Waiting() const;
  // Sends what waits, oldest first, while the server answers; a run it
  // accepts or refuses leaves the outbox. Returns how many left it.
  int SendWaiting();

 private:
  struct TReply {
    int Status = 0;  // 0: no answer
    QByteArray Body;
    QString Error;
  };
  TReply Call(const QString& method, const QString& path, const QByteArray& body = {},
              const QString& query = {});

  QUrl Base_;
  QString Outbox_;
  QNetworkAccessManager* Net_;
};

}  // namespace kestrix
