// The player's key: signatures any Ed25519 tool accepts, its text format read
// back whole or refused, and its file kept for the player alone.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "playerkey.h"

using namespace kestrix;

namespace {

// The hex must give at most 32 bytes, since the copy does not check the array's end; fewer would
// leave zeros behind them.
std::array<uint8_t, 32> Seed(const char* hex) {
  const QByteArray bytes = QByteArray::fromHex(hex);
  std::array<uint8_t, 32> seed{};
  std::copy(bytes.begin(), bytes.end(), seed.begin());
  return seed;
}

mode_t ModeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  // Drops the file type bits that stat puts in the same field, so a regular file made private
  // compares equal to plain 0600.
  return st.st_mode & 07777;
}

QByteArray Hex(const QByteArray& bytes) {
  return bytes.toHex();
}

// RFC 8032's first Ed25519 case: the seed is what the key file and a
// browser's JWK "d" hold.
constexpr const char* RfcSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* RfcPublic =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* RfcSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd"
    "25bf5f0595bbe24655141438e7a100b";

}  // namespace

TEST(PlayerKey, SignsAsEd25519FromItsSeed) {
  const TPlayerKey rfc = TPlayerKey::FromSeed(Seed(RfcSeed));
  EXPECT_EQ(Hex(*FromBase64Url(rfc.Public(), 32)), QByteArray(RfcPublic));
  // This RFC case signs the empty message. Ed25519 signatures are deterministic, so the bytes can
  // be compared whole.
  EXPECT_EQ(Hex(rfc.Sign({})), QByteArray(RfcSignature));

  // A new key's signature of a run, checked by libsodium itself.
  const TPlayerKey key = TPlayerKey::Make();
  // Two keys made in a row must differ, or players would share one identity.
  EXPECT_NE(key.Public(), TPlayerKey::Make().Public());
  const QByteArray message = RunMessage(QStringLiteral("Zoë"), QByteArray("a replay"));
  const QByteArray signature = key.Sign(message);
  // Stops the test here on a wrong size, because libsodium reads 64 bytes from the pointer
  // whatever the array holds.
  ASSERT_EQ(signature.size(), 64);
  const QByteArray publicKey = *FromBase64Url(key.Public(), 32);
  EXPECT_EQ(
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                  reinterpret_cast<const unsigned char*>(message.constData()),
                                  static_cast<unsigned long long>(message.size()),
                                  reinterpret_cast<const unsigned char*>(publicKey.constData())),
      0);
  EXPECT_TRUE(SignatureHolds(key.Public(), Base64Url(signature), message));
  // One letter of the name differs, so the signature binds the run to the name as well as to the
  // replay.
  EXPECT_FALSE(SignatureHolds(key.Public(), Base64Url(signature),
                              RunMessage(QStringLiteral("Zoe"), QByteArray("a replay"))));
  // The right message and signature under another player's public key must fail too.
  EXPECT_FALSE(SignatureHolds(rfc.Public(), Base64Url(signature), message));
  // 64 bytes take 86 base64url characters; an 87th gives room for a 65th byte, and the longer text
  // must be refused rather than cut to fit.
  EXPECT_FALSE(SignatureHolds(key.Public(), Base64Url(signature) + "A", message));
}

// The name's UTF-8 and the replay's SHA-256 in lower-case hex, no newline
// at the end: "abc" has the FIPS 180-2 example's hash.
TEST(PlayerKey, RunMessageIsTheContractsBytes) {
  EXPECT_EQ(RunMessage(QStringLiteral("Zoë"), QByteArray("abc")),
            QByteArray("kestrix run 1\nZo\xc3\xab\n"
                       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(PlayerKey, TextRoundTrip) {
  const TPlayerKey rfc = TPlayerKey::FromSeed(Seed(RfcSeed));
  const QByteArray text = rfc.Text();
  EXPECT_EQ(
      text,
      QByteArray("# Kestrix player key. Keep this file private: whoever holds it can send runs "
                 "under your names.\n"
                 "public: 11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo\n"
                 "secret: nWHpie_2HxA0iMn8kzhmeDTCpLt3RoaEzRlyMlhzx1H\n"));
  const auto back = TPlayerKey::Read(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Public(), rfc.Public());
  // Equal signatures show that the secret half came back too, which comparing the public keys
  // alone would not.
  EXPECT_EQ(back->Sign("x"), rfc.Sign("x"));
  // What another editor or a person's hand may make of it.
  const auto loose = TPlayerKey::Read(
      "\r\n# mine\r\nsecret:   nWHpie_2HxA0iMn8kzhmeDTCpLt3RoaEzRlyMlhzx1H  \r\n\r\n"
      "public: 11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");
  // Accepted here: CRLF line ends, blank lines, another comment, the fields in the other order,
  // spaces around a value and no newline at the end.
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->Public(), rfc.Public());
}

TEST(PlayerKey, DamagedTextRefused) {
  const QByteArray pub = "public: 11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo\n";
  const QByteArray sec = "secret: nWHpie_2HxA0iMn8kzhmeDTCpLt3RoaEzRlyMlhzx1H\n";
  const QByteArray other = "public: " + TPlayerKey::Make().Public().toLatin1() + "\n";
  // Each case spoils the valid pair `pub + sec` in one way. In "stray bits", 43 characters carry
  // 258 bits for a 256-bit seed, so the last one's two low bits must be zero: 'A' is 0, while 'B'
  // sets one. "cut short" keeps 80 bytes: the 52 of the public line and 28 of the secret's, which
  // leaves only 20 characters of its value.
  const std::pair<const char*, QByteArray> cases[] = {
      {"empty", ""},
      {"only comments", "# Kestrix player key\n\n"},
      {"no secret", pub},
      {"no public", sec},
      {"a public line another seed gives", other + sec},
      {"padded", pub + "secret: nWZcob_1ElC0aHk3mnvscJUEwLj0FzeKlBoyFbprn2A=\n"},
      {"plain base64", pub + "secret: nWSoux/7AwI3kUk3hinbuRVEtIq9SegIoFbuGrcba2J\n"},
      {"a byte short", pub + "secret: nWAofg_5TaR3yBj7vhbgcNLNzVb5TtqCuEqiWpzto5\n"},
      {"stray bits", pub + "secret: nWTegt_1PzT2xLk4mexqgAVOwWi9XhbKzWmfCrwtq0H\n"},
      {"twice a field", pub + sec + other},
      {"a line of something else", pub + sec + "private: yes\n"},
      {"a line without a field", pub + sec + "nWGxne\n"},
      {"cut short", (pub + sec).left(80)},
      {"huge", pub + sec + "# " + QByteArray(10000, 'x') + "\n"},
  };
  for (const auto& [what, text] : cases) {
    // Fresh for each case, so a message left by the one before cannot pass for this one's.
    QString error;
    EXPECT_FALSE(TPlayerKey::Read(text, &error)) << what;
    EXPECT_EQ(error, QString("This is not a Kestrix player key")) << what;
  }
}

TEST(PlayerKey, PathFollowsXdgDataHome) {
  // Null when the variable was not set, in which case the end of the test leaves it unset;
  // otherwise the old value is put back for the tests that follow.
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  const QString home = QDir::homePath() + "/.local/share/kestrix/player.key";
  // Only an absolute path is followed; a relative or an empty one falls back to the folder under
  // the player's home.
  const std::pair<const char*, QString> cases[] = {
      {"/srv/data", "/srv/data/kestrix/player.key"},
      {"relative/data", home},
      {"", home},
  };
  for (const auto& [value, path] : cases) {
    qputenv("XDG_DATA_HOME", value);
    EXPECT_EQ(PlayerKeyPath(), path) << value;
  }
  // Not set at all is a separate case from set but empty, and must give the same fallback.
  qunsetenv("XDG_DATA_HOME");
  EXPECT_EQ(PlayerKeyPath(), home);
  if (!saved.isNull()) qputenv("XDG_DATA_HOME", saved);
}

// Made on first use, it and its folders the player's alone even under a
// umask that gives all; found again the same; refused once others may read it.
TEST(PlayerKey, FileMadeOnceForThePlayerAlone) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("data/kestrix/player.key");
  TKeyLoad none = LoadPlayerKey(path);
  EXPECT_FALSE(none.Key);
  // A missing file gives no key but no error either, which tells a first use from a file that is
  // damaged or refused.
  EXPECT_EQ(none.Error, QString());

  // With nothing masked, the modes checked below are the ones the code itself asks for. The old
  // mask returns before any assertion can leave the test, as it belongs to the whole process.
  const mode_t umask = ::umask(0);
  const TKeyLoad made = LoadOrMakePlayerKey(path);
  ::umask(umask);
  ASSERT_TRUE(made.Key) << made.Error.toStdString();
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(dir.filePath("data/kestrix")), 0700u);
  EXPECT_EQ(ModeOf(dir.filePath("data")), 0700u);
  // Hidden files are listed too, so a temporary file left behind by the writing would show up
  // here.
  EXPECT_EQ(QDir(dir.filePath("data/kestrix")).entryList(QDir::Files | QDir::Hidden),
            QStringList{"player.key"});
  EXPECT_EQ(LoadOrMakePlayerKey(path).Key->Public(), made.Key->Public());
  EXPECT_EQ(LoadPlayerKey(path).Key->Public(), made.Key->Public());

  // Another key written without `replace` leaves the player's alone.
  EXPECT_NE(WritePlayerKey(path, TPlayerKey::Make(), false), QString());
  EXPECT_EQ(LoadPlayerKey(path).Key->Public(), made.Key->Public());

  // Read for group and others, for the group alone, for others alone, then read and write for the
  // group: each is enough to refuse the key.
  for (const mode_t mode : {0644, 0640, 0604, 0660}) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    // The call that may make a key must refuse here as well, not quietly replace the player's key
    // with a new one.
    const TKeyLoad refused = LoadOrMakePlayerKey(path);
    EXPECT_FALSE(refused.Key) << mode;
    EXPECT_EQ(refused.Error,
              QString("Your player key %1 can be read by others: make it yours alone "
                      "(chmod 600)")
                  .arg(path))
        << mode;
  }
  // Private again, since the steps below load this file and would otherwise be refused for its
  // mode.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);

  // Replaced whole, still 0600.
  const TPlayerKey other = TPlayerKey::Make();
  EXPECT_EQ(WritePlayerKey(path, other, true), QString());
  EXPECT_EQ(LoadPlayerKey(path).Key->Public(), other.Public());
  EXPECT_EQ(ModeOf(path), 0600u);

  // Truncating an existing file keeps its 0600 mode, so the refusal below comes from the text and
  // not from the permissions.
  QFile damaged(path);
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
  damaged.write("public: x\n");
  // Closing flushes the buffered write, so the load below reads the damaged text and not an empty
  // file.
  damaged.close();
  const TKeyLoad bad = LoadOrMakePlayerKey(path);
  EXPECT_FALSE(bad.Key);
  // Loading from a file adds its path to the message that reading the text alone gives.
  EXPECT_EQ(bad.Error, "This is not a Kestrix player key: " + path);
}
