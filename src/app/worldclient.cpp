/*
 * Asks the world table's server for its runs, days, players and replays over HTTP, and turns the
 * JSON answers into plain structs. Requests go through Call, which blocks its caller until the
 * reply ends and gives status 0 when no HTTP answer came. A run is signed first and then sent; one
 * the server cannot take now is written to the outbox folder by Wait, and SendWaiting later offers
 * it again with the same signature. The outbox's state lives in its files alone, so it lasts from
 * one session to the next.
 */
#include "worldclient.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

namespace kestrix {

namespace {

// A check of a long run takes a fraction of a second; a server that has not
// answered in this long is taken for away.
constexpr int TimeoutMs = 15000;

// A day as the table writes it ("2025-03-14"); NoChallenge for anything else.
int32_t DayOf(const QJsonValue& v) {
  // A value that is missing or is not a string reads as empty text here.
  const QByteArray text = v.toString().toLatin1();
  int32_t day = NoChallenge;
  return ParseChallengeDay(std::string_view(text.data(), static_cast<size_t>(text.size())), day)
             ? day
             : NoChallenge;
}

// Missing or mistyped fields become 0 or empty text rather than an error, so an incomplete object
// still yields a run.
TWorldRun RunOf(const QJsonObject& o) {
  TWorldRun r;
  r.Id = o.value("id").toInteger();
  r.Rank = o.value("rank").toInt();
  r.Name = o.value("name").toString();
  r.Score = o.value("score").toInt();
  r.Seconds = o.value("seconds").toInt();
  r.Submitted = o.value("submitted").toString();
  r.Player = o.value("player").toString();
  r.Challenge = DayOf(o.value("challenge"));
  return r;
}

QString DayText(int32_t day) {
  const std::array<char, 10> text = ChallengeDayText(day);
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// A body that is not the expected JSON gives an empty list, not a failure; callers check the
// status first to tell the two apart.
std::vector<TWorldRun> RunsOf(const QByteArray& body) {
  std::vector<TWorldRun> runs;
  for (const QJsonValue& v : QJsonDocument::fromJson(body).object().value("runs").toArray())
    runs.push_back(RunOf(v.toObject()));
  return runs;
}

// The outbox's third file of a run: the key and the signature it goes with.
QByteArray SignatureText(const TSignedRun& run) {
  return "public: " + run.Player.toLatin1() + "\nsignature: " + run.Signature.toLatin1() + "\n";
}

// Takes back what SignatureText wrote: 8 and 11 are the lengths of "public: " and "signature: ".
// Both values must be there, else the result is false and SendWaiting signs the run anew. Other
// lines are ignored.
bool ReadSignatureText(const QByteArray& text, TSignedRun& run) {
  for (const QByteArray& line : text.split('\n')) {
    if (line.startsWith("public: ")) run.Player = QString::fromLatin1(line.mid(8));
    if (line.startsWith("signature: ")) run.Signature = QString::fromLatin1(line.mid(11));
  }
  return !run.Player.isEmpty() && !run.Signature.isEmpty();
}

}  // namespace

TSignedRun SignRun(const TPlayerKey& key, const QByteArray& replay, const QString& name) {
  TSignedRun run{replay, name.trimmed(), key.Public(), {}};
  // The signature covers the trimmed name held in the run, the same text Send puts in the query;
  // signing the name as typed would leave the two different whenever it had spaces at its ends.
  run.Signature = Base64Url(key.Sign(RunMessage(run.Name, replay)));
  return run;
}

TWorldClient::TWorldClient(QUrl base, QString outbox, QString keyPath)
    : Base_(std::move(base)),
      Outbox_(std::move(outbox)),
      KeyPath_(std::move(keyPath)),
      Net_(new QNetworkAccessManager) {
  if (!Base_.path().endsWith('/')) Base_.setPath(Base_.path() + '/');
}

TWorldClient::~TWorldClient() { delete Net_; }

// Sends one request and runs a local event loop until it finishes. "POST" sends the body as raw
// bytes; any other method is sent as a GET and its body is ignored. The signature travels in two
// headers, and only when signedBy is given.
TWorldClient::TReply TWorldClient::Call(const QString& method, const QString& path,
                                        const QByteArray& body, const QString& query,
                                        const TSignedRun* signedBy) {
  QUrl url = Base_.resolved(QUrl(path));
  // The query must come already percent-encoded, as Send does with the name; strict mode takes it
  // as it stands and does not repair it.
  if (!query.isEmpty()) url.setQuery(query, QUrl::StrictMode);
  QNetworkRequest request(url);
  request.setTransferTimeout(TimeoutMs);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  if (signedBy) {
    request.setRawHeader("Kestrix-Key", signedBy->Player.toLatin1());
    request.setRawHeader("Kestrix-Signature", signedBy->Signature.toLatin1());
  }
  QNetworkReply* reply;
  if (method == "POST") {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    reply = Net_->post(request, body);
  } else {
    reply = Net_->get(request);
  }
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // A reply that has already finished will not signal again, so entering the loop then would never
  // return. User input is held back during the wait, so a click cannot start a second call inside
  // this one; timers and network events still run.
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  TReply out;
  out.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.Body = reply->readAll();
  // Once there is an HTTP status, the reason for a failure is looked for in the body instead, so
  // Error is filled only without one.
  if (out.Status == 0) out.Error = reply->errorString();
  reply->deleteLater();
  return out;
}

bool TWorldClient::Answers() { return Call("GET", QStringLiteral("api/health")).Status == 200; }

// An empty list means the server answered and holds no runs; nullopt means it gave no usable
// answer. Days and DayRuns keep the same distinction.
std::optional<std::vector<TWorldRun>> TWorldClient::Runs(int limit) {
  const TReply r = Call("GET", QStringLiteral("api/runs"), {}, QStringLiteral("limit=%1").arg(limit));
  if (r.Status != 200) return std::nullopt;
  return RunsOf(r.Body);
}

std::optional<std::vector<TWorldDay>> TWorldClient::Days(int limit) {
  const TReply r =
      Call("GET", QStringLiteral("api/challenges"), {}, QStringLiteral("limit=%1").arg(limit));
  if (r.Status != 200) return std::nullopt;
  std::vector<TWorldDay> days;
  for (const QJsonValue& v : QJsonDocument::fromJson(r.Body).object().value("days").toArray()) {
    const QJsonObject o = v.toObject();
    TWorldDay d;
    d.Day = DayOf(o.value("day"));
    // A day this build cannot name is one it cannot race either.
    if (d.Day == NoChallenge) continue;
    d.Players = o.value("players").toInt();
    d.Leader = RunOf(o.value("leader").toObject());
    days.push_back(d);
  }
  return days;
}

std::optional<std::vector<TWorldRun>> TWorldClient::DayRuns(int32_t day, int limit) {
  const TReply r = Call("GET", QStringLiteral("api/challenges/%1/runs").arg(DayText(day)), {},
                        QStringLiteral("limit=%1").arg(limit));
  if (r.Status != 200) return std::nullopt;
  return RunsOf(r.Body);
}

std::optional<QByteArray> TWorldClient::Replay(qint64 id) {
  const TReply r = Call("GET", QStringLiteral("api/runs/%1.kxr").arg(id));
  if (r.Status != 200) return std::nullopt;
  return r.Body;
}

std::optional<TWorldPlayer> TWorldClient::Player(const QString& player) {
  const TReply r = Call(
      "GET", QStringLiteral("api/players/") + QString::fromLatin1(QUrl::toPercentEncoding(player)));
  if (r.Status != 200) return std::nullopt;
  const QJsonObject o = QJsonDocument::fromJson(r.Body).object();
  TWorldPlayer out;
  for (const QJsonValue& v : o.value("names").toArray()) out.Names << v.toString();
  for (const QJsonValue& v : o.value("runs").toArray()) out.Runs.push_back(RunOf(v.toObject()));
  return out;
}

std::optional<TSignedRun> TWorldClient::Sign(const QByteArray& replay, const QString& name,
                                             QString* error) {
  // Key() makes the key file if there is none yet, so the first signing is what creates it.
  const TKeyLoad key = Key();
  if (!key.Key) {
    if (error) *error = key.Error;
    return std::nullopt;
  }
  return SignRun(*key.Key, replay, name);
}

// Sorts the server's answers into three kinds. 200 and 201 are accepted; 503, 429 or no answer
// leave the default NotSent, so the run may be tried again; anything else, such as 409, is a
// refusal that sending again would not change.
TWorldAnswer TWorldClient::Send(const TSignedRun& run) {
  const QString query =
      QStringLiteral("name=") + QString::fromLatin1(QUrl::toPercentEncoding(run.Name));
  const TReply r = Call("POST", QStringLiteral("api/runs"), run.Replay, query, &run);
  const QJsonObject o = QJsonDocument::fromJson(r.Body).object();
  TWorldAnswer a;
  if (r.Status == 200 || r.Status == 201) {
    a.Kind = TWorldAnswer::TKind::Accepted;
    a.Rank = o.value("rank").toInt();
    a.Score = o.value("score").toInt();
    return a;
  }
  // Too many at once, a busy server, or none at all: the run is fine, and
  // goes later.
  if (r.Status == 0 || r.Status == 429 || r.Status >= 500) {
    a.Message = r.Status == 0 ? r.Error : o.value("error").toString();
    return a;
  }
  a.Kind = TWorldAnswer::TKind::Refused;
  a.Message = o.value("error").toString();
  // A refusal without a readable reason still needs something to show, so the status code stands
  // in.
  if (a.Message.isEmpty()) a.Message = QStringLiteral("The world table refused the run (%1)").arg(r.Status);
  return a;
}

// ------------------------------------------------------------------ outbox

// Each run as three files named by the time it was put there: the name it
// goes under (.name, UTF-8), its key and signature (.sig) and its replay
// (.kxr); the replay is written last, so a run is waiting only once all are
// whole. Runs kept before runs were signed have no .sig.
QString TWorldClient::Wait(const TSignedRun& run) {
  // The result is the error text, and empty text means the run was kept.
  if (!QDir().mkpath(Outbox_)) return QStringLiteral("Cannot make the folder ") + Outbox_;
  const QString stem = Outbox_ + '/' + QString::number(QDateTime::currentMSecsSinceEpoch());
  for (const auto& [suffix, bytes] : {std::pair{QStringLiteral(".name"), run.Name.toUtf8()},
                                      std::pair{QStringLiteral(".sig"), SignatureText(run)},
                                      std::pair{QStringLiteral(".kxr"), run.Replay}}) {
    // QSaveFile puts the file under its final name only at commit, so a write that breaks off
    // never leaves half a file there. If an earlier file fails, the replay is never written and
    // Waiting does not count the run.
    QSaveFile file(stem + suffix);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
      return QStringLiteral("Cannot keep the run to send later: ") + file.errorString();
  }
  return {};
}

int TWorldClient::Waiting() const {
  return static_cast<int>(QDir(Outbox_).entryList({QStringLiteral("*.kxr")}, QDir::Files).size());
}

int TWorldClient::SendWaiting() {
  QDir dir(Outbox_);
  int sent = 0;
  // The names are millisecond times with the same number of digits, so sorting by name gives the
  // oldest first.
  for (const QString& entry : dir.entryList({QStringLiteral("*.kxr")}, QDir::Files, QDir::Name)) {
    QFile replay(dir.filePath(entry));
    QFile name(dir.filePath(entry.chopped(4) + QStringLiteral(".name")));
    QFile signature(dir.filePath(entry.chopped(4) + QStringLiteral(".sig")));
    // A run whose files cannot be read is passed over and stays, and the ones after it still get
    // their turn.
    if (!replay.open(QIODevice::ReadOnly) || !name.open(QIODevice::ReadOnly)) continue;
    TSignedRun run{replay.readAll(), QString::fromUtf8(name.readAll()), {}, {}};
    replay.close();
    name.close();
    if (!signature.open(QIODevice::ReadOnly) || !ReadSignatureText(signature.readAll(), run)) {
      QString error;
      const auto signedNow = Sign(run.Replay, run.Name, &error);
      if (!signedNow) {
        // It waits on, for a key that can be used.
        std::fprintf(stderr, "A waiting run cannot be signed: %s\n", qPrintable(error));
        break;
      }
      run = *signedNow;
    }
    signature.close();
    const TWorldAnswer a = Send(run);
    // With the server away or busy, going on would only cost another wait for each remaining run;
    // this one and the rest stay for next time.
    if (a.Kind == TWorldAnswer::TKind::NotSent) break;
    if (a.Kind == TWorldAnswer::TKind::Refused)
      std::fprintf(stderr, "The world table refused a waiting run: %s\n", qPrintable(a.Message));
    // The replay goes first, since its file is what makes a run count as waiting: if the removal
    // is cut short, the leftovers are not sent again. Refused runs are removed and counted too, or
    // they would be offered again each time.
    replay.remove();
    signature.remove();
    name.remove();
    ++sent;
  }
  return sent;
}

}  // namespace kestrix
