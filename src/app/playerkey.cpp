/*
 * Makes, reads, writes and uses the Ed25519 key a player signs runs with. A key is kept as its
 * 32-byte seed and public half; the longer libsodium secret key is derived when needed and wiped
 * afterwards. On disk it is a short text that is written whole and taken back only if every line
 * checks out, so loading passes through the same strict parser as text from anywhere else.
 * Signatures cover a message built from the player's name and the replay's hash, and signer and
 * checker must build that message byte for byte alike.
 */
#include "playerkey.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <cerrno>
#include <cstring>

#include "worldtable.h"

namespace kestrix {

namespace {

// One line to the parser: the leading # makes it skip this text, and the closing newline keeps
// "public:" on a line of its own.
constexpr const char* Heading =
    "# Kestrix player key. Keep this file private: whoever holds it can send runs under your "
    "names.\n";
constexpr qsizetype MaxKeyText = WorldTableLimits::MaxKeyFile;

// sodium_init returns 1 when it has already run, so only a negative result is a failure; qFatal
// then ends the program, and callers need no check.
void StartSodium() {
  // Thread-safe, and cheap after the first call.
  if (sodium_init() < 0) qFatal("libsodium cannot start");
}

// Reads errno, so it must come right after the call that failed, before another call can change
// it.
QString SystemError(const QString& what, const QString& path) {
  return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Each missing folder of `dir` made for this user alone, as the XDG rules
// ask of the data folder.
bool MakeFolders(const QString& dir) {
  const QByteArray path = QFile::encodeName(QDir::cleanPath(dir));
  // Starts at 1 to pass over a leading slash. For "/a/b" the cuts fall at 2 and 4, making "/a" and
  // then "/a/b".
  for (qsizetype at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const QByteArray part = path.left(at);
    if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir reports when a plain file has the name, so the last part is checked
  // to be a folder.
  return QFileInfo(dir).isDir();
}

// Loops because write may take only part of the bytes. True means fsync has succeeded too, so the
// text has been flushed before the file gets its final name.
bool WriteAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return ::fsync(fd) == 0;
}

}  // namespace

// ------------------------------------------------------------------- the key

TPlayerKey TPlayerKey::Make() {
  StartSodium();
  std::array<uint8_t, 32> seed;
  randombytes_buf(seed.data(), seed.size());
  TPlayerKey key = FromSeed(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

// The same seed gives the same pair each time, which is why the seed alone is enough to store.
TPlayerKey TPlayerKey::FromSeed(const std::array<uint8_t, 32>& seed) {
  StartSodium();
  TPlayerKey key;
  key.Seed_ = seed;
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret;
  crypto_sign_seed_keypair(key.Public_.data(), secret.data(), seed.data());
  sodium_memzero(secret.data(), secret.size());
  return key;
}

// The two fields may come in either order, with blank and # lines between them. An unknown field,
// a repeated one, a line without a colon or a missing half refuses the whole text. `error` may be
// null and is left untouched on success.
std::optional<TPlayerKey> TPlayerKey::Read(const QByteArray& text, QString* error) {
  const auto refuse = [error]() -> std::optional<TPlayerKey> {
    if (error) *error = QString::fromLatin1(NotAPlayerKey);
    return std::nullopt;
  };
  if (text.size() > MaxKeyText) return refuse();
  std::optional<QByteArray> publicKey, seed;
  for (QByteArray line : text.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);  // a file that went through another system's editor
    if (line.trimmed().isEmpty() || line.startsWith('#')) continue;
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) return refuse();
    const QByteArray field = line.left(colon).trimmed();
    std::optional<QByteArray>& slot = field == "public" ? publicKey : seed;
    if ((field != "public" && field != "secret") || slot.has_value()) return refuse();
    slot = FromBase64Url(QString::fromLatin1(line.mid(colon + 1).trimmed()), 32);
    if (!slot.has_value()) return refuse();
  }
  if (!publicKey || !seed) return refuse();
  std::array<uint8_t, 32> bytes;
  std::memcpy(bytes.data(), seed->constData(), bytes.size());
  sodium_memzero(seed->data(), static_cast<size_t>(seed->size()));
  TPlayerKey key = FromSeed(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  // A public line that is not the seed's would sign under a name the table
  // then refuses: the file is damaged or pieced together.
  if (std::memcmp(key.Public_.data(), publicKey->constData(), key.Public_.size()) != 0)
    return refuse();
  return key;
}

TPlayerKey::~TPlayerKey() {
  sodium_memzero(Seed_.data(), Seed_.size());
}

QString TPlayerKey::Public() const {
  return Base64Url(QByteArray(reinterpret_cast<const char*>(Public_.data()), Public_.size()));
}

// Derives the secret key anew from the seed and wipes it before returning. The buffer has its full
// size beforehand, since libsodium writes exactly crypto_sign_BYTES into it; hence no length is
// asked for.
QByteArray TPlayerKey::Sign(const QByteArray& message) const {
  StartSodium();
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey;
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret;
  crypto_sign_seed_keypair(publicKey.data(), secret.data(), Seed_.data());
  QByteArray signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.constData()),
                       static_cast<unsigned long long>(message.size()), secret.data());
  sodium_memzero(secret.data(), secret.size());
  return signature;
}

QByteArray TPlayerKey::Text() const {
  return QByteArray(Heading) + "public: " + Public().toLatin1() + "\nsecret: " +
         Base64Url(QByteArray(reinterpret_cast<const char*>(Seed_.data()), Seed_.size()))
             .toLatin1() +
         "\n";
}

// ------------------------------------------------------------------ its file

QString PlayerKeyPath() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  // As the XDG rules say: a relative path is to be ignored.
  if (base.isEmpty() || QDir::isRelativePath(base))
    base = QDir::homePath() + QStringLiteral("/.local/share");
  return base + QStringLiteral("/kestrix/player.key");
}

// Three outcomes: a key, an error, or neither when no file exists. LoadOrMakePlayerKey takes that
// last one as leave to make a key, so an unreadable or damaged file must always set Error.
TKeyLoad LoadPlayerKey(const QString& path) {
  TKeyLoad out;
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT)
      out.Error = SystemError(QStringLiteral("Cannot read your player key"), path);
    return out;
  }
  struct stat st {};
  QByteArray text;
  // The mask picks out the group and other bits: 0600 gives 0 and is read, 0644 gives 044 and is
  // not.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0) {
    // One byte over the limit, so that a file too long arrives too long and Read refuses it,
    // instead of being cut to a length that passes.
    text.resize(MaxKeyText + 1);
    qsizetype got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, static_cast<size_t>(text.size() - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    text.truncate(got);
  }
  ::close(fd);
  if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    out.Error =
        QStringLiteral("Your player key %1 can be read by others: make it yours alone (chmod 600)")
            .arg(path);
    return out;
  }
  QString error;
  out.Key = TPlayerKey::Read(text, &error);
  sodium_memzero(text.data(), static_cast<size_t>(text.size()));
  if (!out.Key) out.Error = error + QStringLiteral(": ") + path;
  return out;
}

TKeyLoad LoadOrMakePlayerKey(const QString& path) {
  TKeyLoad out = LoadPlayerKey(path);
  if (out.Key || !out.Error.isEmpty()) return out;
  const TPlayerKey key = TPlayerKey::Make();
  const QString error = WritePlayerKey(path, key, false);
  // Another start of the game may have made one first: that one is the
  // player's, and this one was never used.
  if (!error.isEmpty() && !QFileInfo::exists(path)) {
    out.Error = error;
    return out;
  }
  // Read back from the file rather than returning `key`, so that two starts racing each other end
  // up with the same one.
  return LoadPlayerKey(path);
}

// The text goes to a file of its own, 0600 from its making (mkstemp), and
// only whole into its place: a key half written is never found.
QString WritePlayerKey(const QString& path, const TPlayerKey& key, bool replace) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!MakeFolders(folder)) return SystemError(QStringLiteral("Cannot make the folder"), folder);
  // Beside the target, because rename and link work only within one file system. mkstemp replaces
  // the X's in place, so `temp` then holds the real name.
  QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return SystemError(QStringLiteral("Cannot write"), path);
  QByteArray text = key.Text();
  const bool written = WriteAll(fd, text);
  sodium_memzero(text.data(), static_cast<size_t>(text.size()));
  QString error;
  if (::close(fd) != 0 || !written) {
    error = SystemError(QStringLiteral("Cannot write"), path);
  } else if (replace) {
    // rename puts the new key over an old one in a single step. The link below fails if the path
    // exists, so without `replace` a key already there survives.
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0)
      error = SystemError(QStringLiteral("Cannot write"), path);
  } else if (::link(temp.constData(), QFile::encodeName(path).constData()) != 0) {
    error = SystemError(QStringLiteral("Cannot write"), path);
  }
  ::unlink(temp.constData());
  return error;
}

// ------------------------------------------------------------- signatures

QString Base64Url(const QByteArray& bytes) {
  return QString::fromLatin1(
      bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Needs exactly `size` bytes. 32 bytes take 43 characters, which carry 258 bits; the 2 spare bits
// must be zero or the text written back differs.
std::optional<QByteArray> FromBase64Url(const QString& text, qsizetype size) {
  const QByteArray latin = text.toLatin1();
  auto decoded = QByteArray::fromBase64Encoding(
      latin, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  // Written back the same: no padding, no stray bits, nothing of another alphabet.
  if (!decoded || decoded.decoded.size() != size || Base64Url(decoded.decoded) != text)
    return std::nullopt;
  return decoded.decoded;
}

// Three lines without a final newline, the last being 64 hex digits. Changing any byte of this
// layout makes earlier signatures fail.
QByteArray RunMessage(const QString& name, const QByteArray& replay) {
  return QByteArrayLiteral("kestrix run 1\n") + name.toUtf8() + '\n' +
         QCryptographicHash::hash(replay, QCryptographicHash::Sha256).toHex();
}

bool SignatureHolds(const QString& player, const QString& signature, const QByteArray& message) {
  StartSodium();
  const auto publicKey = FromBase64Url(player, crypto_sign_PUBLICKEYBYTES);
  const auto bytes = FromBase64Url(signature, crypto_sign_BYTES);
  // Both lengths are settled before libsodium is called, as it reads fixed sizes from the
  // pointers; text that does not decode simply counts as no match.
  return publicKey && bytes &&
         crypto_sign_verify_detached(
             reinterpret_cast<const unsigned char*>(bytes->constData()),
             reinterpret_cast<const unsigned char*>(message.constData()),
             static_cast<unsigned long long>(message.size()),
             reinterpret_cast<const unsigned char*>(publicKey->constData())) == 0;
}

}  // namespace kestrix
