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

TWorldRun RunOf(const QJsonObject& o) {
  TWorldRun r;
  r.Id = o.value("id").toInteger();
  r.Rank = o.value("rank").toInt();
  r.Name = o.value("name").toString();
  r.Score = o.value("score").toInt();
  r.Seconds = o.value("seconds").toInt();
  r.Submitted = o.value("submitted").toString();
  return r;
}

}  // namespace

TWorldClient::TWorldClient(QUrl base, QString outbox)
    : Base_(std::move(base)), Outbox_(std::move(outbox)), Net_(new QNetworkAccessManager) {
  if (!Base_.path().endsWith('/')) Base_.setPath(Base_.path() + '/');
}

TWorldClient::~TWorldClient() { delete Net_; }

TWorldClient::TReply TWorldClient::Call(const QString& method, const QString& path,
                                        const QByteArray& body, const QString& query) {
  QUrl url = Base_.resolved(QUrl(path));
  if (!query.isEmpty()) url.setQuery(query, QUrl::StrictMode);
  QNetworkRequest request(url);
  request.setTransferTimeout(TimeoutMs);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply;
  if (method == "POST") {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    reply = Net_->post(request, body);
  } else {
    reply = Net_->get(request);
  }
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  TReply out;
  out.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.Body = reply->readAll();
  if (out.Status == 0) out.Error = reply->errorString();
  reply->deleteLater();
  return out;
}

bool TWorldClient::Answers() { return Call("GET", QStringLiteral("api/health")).Status == 200; }

std::optional<std::vector<TWorldRun>> TWorldClient::Runs(int limit) {
  const TReply r = Call("GET", QStringLiteral("api/runs"), {}, QStringLiteral("limit=%1").arg(limit));
  if (r.Status != 200) return std::nullopt;
  std::vector<TWorldRun> runs;
  for (const QJsonValue& v : QJsonDocument::fromJson(r.Body).object().value("runs").toArray())
    runs.push_back(RunOf(v.toObject()));
  return runs;
}

std::optional<QByteArray> TWorldClient::Replay(qint64 id) {
  const TReply r = Call("GET", QStringLiteral("api/runs/%1.kxr").arg(id));
  if (r.Status != 200) return std::nullopt;
  return r.Body;
}

TWorldAnswer TWorldClient::Send(const QByteArray& replay, const QString& name) {
  const QString query = QStringLiteral("name=") + QString::fromLatin1(QUrl::toPercentEncoding(name));
  const TReply r = Call("POST", QStringLiteral("api/runs"), replay, query);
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
  if (a.Message.isEmpty()) a.Message = QStringLiteral("The world table refused the run (%1)").arg(r.Status);
  return a;
}

// ------------------------------------------------------------------ outbox

// Each run as two files named by the time it was put there: its replay
// (.kxr) and the name it goes under (.name, UTF-8); the replay is written
// last, so a run is waiting only once both are whole.
QString TWorldClient::Wait(const QByteArray& replay, const QString& name) {
  if (!QDir().mkpath(Outbox_)) return QStringLiteral("Cannot make the folder ") + Outbox_;
  const QString stem = Outbox_ + '/' + QString::number(QDateTime::currentMSecsSinceEpoch());
  for (const auto& [suffix, bytes] : {std::pair{QStringLiteral(".name"), name.toUtf8()},
                                      std::pair{QStringLiteral(".kxr"), replay}}) {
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
  for (const QString& entry : dir.entryList({QStringLiteral("*.kxr")}, QDir::Files, QDir::Name)) {
    QFile replay(dir.filePath(entry));
    QFile name(dir.filePath(entry.chopped(4) + QStringLiteral(".name")));
    if (!replay.open(QIODevice::ReadOnly) || !name.open(QIODevice::ReadOnly)) continue;
    const TWorldAnswer a = Send(replay.readAll(), QString::fromUtf8(name.readAll()));
    replay.close();
    name.close();
    if (a.Kind == TWorldAnswer::TKind::NotSent) break;
    if (a.Kind == TWorldAnswer::TKind::Refused)
      std::fprintf(stderr, "The world table refused a waiting run: %s\n", qPrintable(a.Message));
    replay.remove();
    name.remove();
    ++sent;
  }
  return sent;
}

}  // namespace kestrix
